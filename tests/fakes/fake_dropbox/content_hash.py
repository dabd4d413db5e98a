"""The service's content hash of a file's bytes."""

import hashlib

BLOCK = 4 * 1024 * 1024


class ContentHasher:
    """The service's content hash: SHA-256 over the SHA-256 digests of the
    4 MiB blocks. Fed in pieces of any size."""

    def __init__(self):
        self.blocks = []
        self.block = hashlib.sha256()
        self.in_block = 0
        self.size = 0

    def update(self, data):
        mv = memoryview(data)
        self.size += len(mv)
        while len(mv):
            take = min(BLOCK - self.in_block, len(mv))
            self.block.update(mv[:take])
            self.in_block += take
            mv = mv[take:]
            if self.in_block == BLOCK:
                self.blocks.append(self.block.digest())
                self.block = hashlib.sha256()
                self.in_block = 0

    def copy(self):
        c = ContentHasher()
        c.blocks = list(self.blocks)
        c.block = self.block.copy()
        c.in_block = self.in_block
        c.size = self.size
        return c

    def hexdigest(self):
        blocks = list(self.blocks)
        if self.in_block:
            blocks.append(self.block.digest())
        return hashlib.sha256(b"".join(blocks)).hexdigest()


def content_hash_of_file(path):
    h = ContentHasher()
    with open(path, "rb") as f:
        while True:
            data = f.read(BLOCK)
            if not data:
                break
            h.update(data)
    return h.hexdigest()
