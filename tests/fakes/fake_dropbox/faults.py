"""Faults a test arms through the control API. Each fault matches requests
by endpoint (a path, or "*"), optionally host and account, lets `skip`
matching requests pass, then hits the next `count` of them (-1: all)."""

import threading

KINDS = {
    # accepts the request and never answers (until `seconds` have passed,
    # then the connection is closed)
    "stall",
    # answers after `delay` seconds, and/or sends the answer body at `rate`
    # bytes per second
    "slow",
    # closes the connection: at "headers" (before reading the body), at
    # "body" (after `after_bytes` bytes of the request body, default half),
    # at "answer" (the request is carried out, its answer lost), or at
    # "mid_answer" (after `after_bytes` bytes of the answer body)
    "drop",
    # 429 with Retry-After: `retry_after` (1), `format` "json" or "text",
    # `reason` "too_many_requests" or "too_many_write_operations"
    "rate_limit",
    # an error status (`status`, 500) with a plain-text body
    "server_error",
    # 401 expired_access_token, whatever the token
    "expired_token",
    # any answer: `status`, `body` (text), `content_type`, `headers`
    "respond",
}

DROP_POINTS = {"headers", "body", "answer", "mid_answer"}


class FaultError(ValueError):
    pass


class Faults:
    def __init__(self):
        self.lock = threading.Lock()
        self.faults = []
        self.next_id = 1

    def add(self, wanted):
        if not isinstance(wanted, dict):
            raise FaultError("a fault is an object")
        kind = wanted.get("kind")
        if kind not in KINDS:
            raise FaultError("unknown fault kind %r" % (kind,))
        if kind == "drop" and wanted.get("at", "headers") not in DROP_POINTS:
            raise FaultError("drop: 'at' is one of %s" % sorted(DROP_POINTS))
        fault = dict(wanted)
        fault.setdefault("endpoint", "*")
        fault.setdefault("count", 1)
        fault.setdefault("skip", 0)
        fault["hits"] = 0
        with self.lock:
            fault["id"] = self.next_id
            self.next_id += 1
            self.faults.append(fault)
        return fault

    def take(self, host, endpoint, account_id):
        """The fault that hits this request, or None."""
        with self.lock:
            for f in self.faults:
                if f["count"] == 0:
                    continue
                if f["endpoint"] not in ("*", endpoint):
                    continue
                if f.get("host") not in (None, host):
                    continue
                if f.get("account") not in (None, account_id):
                    continue
                if f["skip"] > 0:
                    f["skip"] -= 1
                    continue
                if f["count"] > 0:
                    f["count"] -= 1
                f["hits"] += 1
                return dict(f)
        return None

    def list(self):
        with self.lock:
            return [dict(f) for f in self.faults]

    def clear(self):
        with self.lock:
            self.faults = []
