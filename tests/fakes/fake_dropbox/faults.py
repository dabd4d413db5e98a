"""Faults a test arms through the control API. A fault is a rule: which
requests (`endpoint`: a path or a shell-style pattern such as
"/2/files/upload_session/*", default "*"; optionally `host` and `account`),
what happens to them (`kind` and its options), and for how long: it lets
`skip` matching requests pass, then hits the next `count` of them (-1:
all), and with `for_seconds` only within that many seconds from when it
was armed (then `count` defaults to all)."""

import fnmatch
import threading
import time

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
    # 401 expired_access_token, whatever the token; with `until_refresh`
    # only for access tokens issued before the fault was armed, so a client
    # that gets a new token goes on
    "expired_token",
    # 409 with the route error `error`: "path/insufficient_space" (tags
    # from the outside in) or the error value itself as an object; the
    # request is not carried out
    "route_error",
    # any answer: `status`, `body` (text), `content_type`, `headers`
    "respond",
    # a download whose body runs `extra_bytes` (default 32 MiB) of zeros
    # past the file's content, declared as `content_length` bytes (default
    # 10**12; null: no length, the body ends with the connection)
    "overlong",
    # a listing that never ends: every page `page_size` (2000) new files
    # and has_more, whatever the cursor
    "endless_listing",
    # listing pages as they are, but the entry at `path` (a path_lower)
    # with an empty path_display
    "blank_display",
}

DROP_POINTS = {"headers", "body", "answer", "mid_answer"}


class FaultError(ValueError):
    pass


class Faults:
    def __init__(self, token_mark=lambda: 0):
        """token_mark: the issue serial of the newest access token."""
        self.lock = threading.Lock()
        self.faults = []
        self.next_id = 1
        self.token_mark = token_mark

    def add(self, wanted):
        if not isinstance(wanted, dict):
            raise FaultError("a fault is an object")
        kind = wanted.get("kind")
        if kind not in KINDS:
            raise FaultError("unknown fault kind %r" % (kind,))
        if kind == "drop" and wanted.get("at", "headers") not in DROP_POINTS:
            raise FaultError("drop: 'at' is one of %s" % sorted(DROP_POINTS))
        if kind == "route_error" and not isinstance(wanted.get("error"), (str, dict)):
            raise FaultError("route_error: 'error' is a tag path or an object")
        fault = dict(wanted)
        fault.setdefault("endpoint", "*")
        window = wanted.get("for_seconds")
        if window is not None:
            fault["until"] = time.time() + float(window)
        unlimited = window is not None or (kind == "expired_token" and wanted.get("until_refresh"))
        fault.setdefault("count", -1 if unlimited else 1)
        fault.setdefault("skip", 0)
        if kind == "expired_token" and wanted.get("until_refresh"):
            fault["token_mark"] = self.token_mark()
        fault["hits"] = 0
        with self.lock:
            fault["id"] = self.next_id
            self.next_id += 1
            self.faults.append(fault)
        return fault

    def take(self, host, endpoint, account_id, token_serial=None):
        """The fault that hits this request, or None."""
        now = time.time()
        with self.lock:
            for f in self.faults:
                if f["count"] == 0 or now > f.get("until", now):
                    continue
                pattern = f["endpoint"]
                if pattern != endpoint and not fnmatch.fnmatchcase(endpoint, pattern):
                    continue
                if f.get("host") not in (None, host):
                    continue
                if f.get("account") not in (None, account_id):
                    continue
                if "token_mark" in f and (token_serial is None or token_serial > f["token_mark"]):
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

    def remove(self, fault_id):
        with self.lock:
            before = len(self.faults)
            self.faults = [f for f in self.faults if f["id"] != fault_id]
            return before != len(self.faults)

    def clear(self):
        with self.lock:
            self.faults = []
