"""Changes to an account's tree as another device of the user would make
them, for the control API. Each goes through the same tree operations and
rules as the service's own endpoints, so it gets new ids and revs, shows
in list_folder/continue and wakes waiting longpolls. Each takes (the
service, the account, the request object) and returns a JSON-able
document; refusals are the service's 409 documents."""

import base64
import os

import relocate
from content_hash import ContentHasher


def _with_blob(node):
    d = node.metadata()
    if node.tag == "file":
        d["blob"] = node.blob
    return d


def put_file(s, acct, req):
    """Creates or replaces a file: "path", the bytes as "content" (text),
    "content_base64" or "source_file" (a file to copy); "mode" (default
    "overwrite", or {".tag": "update", "update": REV}), "autorename",
    "client_modified"."""
    store = s.store
    tmp = store.temp_path()
    hasher = ContentHasher()
    if "source_file" in req:
        with open(req["source_file"], "rb") as src, open(tmp, "wb") as dst:
            while True:
                data = src.read(1 << 20)
                if not data:
                    break
                hasher.update(data)
                dst.write(data)
    else:
        if "content_base64" in req:
            data = base64.b64decode(req["content_base64"])
        else:
            data = req.get("content", "").encode("utf-8")
        hasher.update(data)
        with open(tmp, "wb") as f:
            f.write(data)
    mode = req.get("mode", "overwrite")
    mode = (mode, None) if isinstance(mode, str) else (mode[".tag"], mode.get("update"))
    taken = False
    try:
        with store.lock:
            node, taken = acct.commit_file(req["path"], mode, bool(req.get("autorename")),
                                           req.get("client_modified"), tmp,
                                           hasher.size, hasher.hexdigest(), True)
            return _with_blob(node)
    finally:
        if not taken:
            store.drop_blob(tmp)


def create_folder(s, acct, req):
    with s.store.lock:
        return acct.create_folder(req["path"], bool(req.get("autorename"))).metadata()


def delete(s, acct, req):
    """Deletes a file or a folder with everything in it."""
    with s.store.lock:
        return acct.delete(req["path"])


def move(s, acct, req):
    """Moves or renames a file or a folder with its subtree ("from_path",
    "to_path", "autorename"), keeping ids and revs; a change of letter case
    only is allowed (and listed only when the fake lists such renames)."""
    cfg = s.config
    with s.store.lock:
        node = relocate.move(acct, req["from_path"], req["to_path"],
                             bool(req.get("autorename")), bool(cfg.get("list_case_renames")),
                             cfg.get("move_max_entries"))
        return _with_blob(node)


def rename(s, acct, req):
    """Changes the letter case of one entry's name in place, unseen by
    listings whatever the settings (an entry whose name the service
    reports in another case than it was made)."""
    with s.store.lock:
        node = acct.lookup(req["path"])
        new = req["name"]
        if new.lower() != node.name.lower():
            raise ValueError("only the letter case can be changed")
        parent = node.path_lower.rsplit("/", 1)[0]
        acct.children[parent][new.lower()] = node
        node.name = new
        node.path_display = node.path_display.rsplit("/", 1)[0] + "/" + new
        return node.metadata()


def populate(s, acct, req):
    """Many empty files in one folder, fast (listing benchmarks)."""
    store = s.store
    folder = req.get("folder", "")
    count = int(req["count"])
    prefix = req.get("prefix", "f")
    with store.lock:
        if folder and folder.lower() not in acct.nodes:
            acct.create_folder(folder)
        empty = os.path.join(store.blob_dir, "empty")
        open(empty, "wb").close()
        for i in range(count):
            tmp = store.temp_path()
            os.link(empty, tmp)
            acct.commit_file("%s/%s%06d" % (folder, prefix, i), ("overwrite", None),
                             False, None, tmp, 0, ContentHasher().hexdigest(), False)
    return {"created": count}


EDITS = {
    "files": put_file,
    "folders": create_folder,
    "delete": delete,
    "move": move,
    "rename": rename,
    "populate": populate,
}
