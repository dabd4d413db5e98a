"""When the content bytes crossed the wire: for each account and direction,
the bytes read from a request body on the content host ("up") or written
of a download's answer ("down"), by the moment they were, in slots of 10 ms. Answers are written
with a small unsent-data mark on the socket (see httpd), so a write that
returned has put its bytes on the wire, not into a buffer."""

import threading
import time

SLOT = 0.01


class WireLog:
    def __init__(self):
        self.lock = threading.Lock()
        self.slots = {}        # (account, direction, slot) -> bytes

    def recorder(self, account, direction):
        """A callback that counts n bytes as crossing now."""
        def count(n):
            slot = int(time.time() / SLOT)
            key = (account, direction, slot)
            with self.lock:
                self.slots[key] = self.slots.get(key, 0) + n
        return count

    def samples(self, since=0.0):
        """[[time, direction, account, bytes], ...] in time order: each
        slot's bytes at its end."""
        with self.lock:
            items = list(self.slots.items())
        out = [[round((slot + 1) * SLOT, 3), d, a, n] for (a, d, slot), n in items
               if (slot + 1) * SLOT > since]
        out.sort()
        return out

    def clear(self):
        with self.lock:
            self.slots = {}
