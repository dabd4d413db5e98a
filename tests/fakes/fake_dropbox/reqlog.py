"""The request log: one record per request the service side received,
kept in memory and appended to requests.jsonl in the state directory.

No record ever holds a secret: the Authorization header is never
recorded, the secret fields of arguments and forms are replaced, and
every string is scrubbed of every token, code and app secret the fake
knows of, wherever it appears."""

import fnmatch
import json
import os
import threading
import time

REDACTED = "<redacted>"
SECRET_FIELDS = {"code", "client_secret", "refresh_token", "access_token",
                 "token", "authorization"}


class RequestLog:
    def __init__(self, path):
        self.lock = threading.Lock()
        self.records = []
        self.secrets = set()
        self.seq = 0
        self.file = open(path, "a", encoding="utf-8") if path else None

    def add_secret(self, value):
        if value:
            with self.lock:
                self.secrets.add(value)

    def _scrub(self, value):
        if isinstance(value, dict):
            return {k: (REDACTED if k.lower() in SECRET_FIELDS and v is not None
                        else self._scrub(v)) for k, v in value.items()}
        if isinstance(value, list):
            return [self._scrub(v) for v in value]
        if isinstance(value, str):
            for s in self.secrets:
                if s in value:
                    value = value.replace(s, REDACTED)
            return value
        return value

    def add(self, record):
        with self.lock:
            self.seq += 1
            record = self._scrub(record)
            record["seq"] = self.seq
            record["time"] = round(time.time(), 3)
            self.records.append(record)
            if self.file:
                self.file.write(json.dumps(record) + "\n")
                self.file.flush()
        return record

    def since(self, seq=0, endpoint=None):
        """Records after seq; endpoint: only those whose endpoint matches
        (a path or a shell-style pattern)."""
        with self.lock:
            return [r for r in self.records if r["seq"] > seq and
                    (endpoint is None or fnmatch.fnmatchcase(r["endpoint"], endpoint))]

    def mark(self):
        """The seq of the last record (records after it come later)."""
        with self.lock:
            return self.seq

    def clear(self):
        with self.lock:
            self.records = []
