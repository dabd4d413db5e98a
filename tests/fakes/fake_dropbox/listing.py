"""The listing endpoints: list_folder and its cursors, continue, the latest
cursor, and the longpoll that waits on the notify host for a change under
a cursor's folder."""

import time

from rules import BadRequest, RouteError, tagged
from tree import Cursor


def _route(ex):
    return ex.path[3:]


def _listed_folder(ex, path):
    """(path_lower, id) of the folder to list."""
    if path == "/":
        raise BadRequest('Error in call to API function "%s": request body: path: '
                         'Specify the root folder as an empty string rather than as "/".'
                         % _route(ex))
    if path == "":
        return "", ex.account.nodes[""].id
    node = ex.account.lookup(path, "path")
    if node.tag != "folder":
        raise RouteError(tagged("path", "not_folder"))
    return node.path_lower, node.id


def list_folder(ex):
    store = ex.store
    with store.lock:
        acct = ex.account
        folder, folder_id = _listed_folder(ex, ex.arg["path"])
        entries = acct.folder_entries(folder, ex.arg["recursive"])
        cur = Cursor(acct, folder, ex.arg["recursive"], entries, 0,
                     len(acct.journal), ex.arg["limit"], folder_id)
        page, cursor, more = store.page(cur)
    return {"entries": page, "cursor": cursor, "has_more": more}


def list_folder_get_latest_cursor(ex):
    store = ex.store
    with store.lock:
        acct = ex.account
        folder, folder_id = _listed_folder(ex, ex.arg["path"])
        cur = Cursor(acct, folder, ex.arg["recursive"], None, 0, len(acct.journal),
                     ex.arg["limit"], folder_id)
        return {"cursor": store.new_cursor(cur)}


def _find_cursor(ex, value):
    """The cursor's state; 409 reset for a cursor the fake does not hold
    (unknown, made before a reset, another account's)."""
    cur = ex.store.cursors.get(value)
    if cur is None or (ex.account is not None and cur.account is not ex.account):
        raise RouteError(tagged("reset"))
    return cur


def _folder_state(cur):
    """"same", "gone" (nothing, or a file, at the folder's path) or
    "replaced" (another folder there now)."""
    node = cur.account.nodes.get(cur.folder)
    if node is None or node.tag != "folder":
        return "gone"
    if cur.folder_id is not None and node.id != cur.folder_id:
        return "replaced"
    return "same"


def list_folder_continue(ex):
    store = ex.store
    with store.lock:
        cur = _find_cursor(ex, ex.arg["cursor"])
        state = _folder_state(cur)
        if state == "gone":
            raise RouteError(tagged("path", "not_found"))
        if state == "replaced":
            raise RouteError(tagged("reset"))
        page, cursor, more = store.page(cur)
    return {"entries": page, "cursor": cursor, "has_more": more}


def list_folder_longpoll(ex):
    """Waits on the account's condition, which releases the store lock, so
    every other request goes on meanwhile."""
    store = ex.store
    cfg = ex.app.config
    wait = ex.arg["timeout"]
    if cfg.get("longpoll_max_wait") is not None:
        wait = min(wait, cfg["longpoll_max_wait"])
    deadline = time.time() + wait
    with store.lock:
        cur = _find_cursor(ex, ex.arg["cursor"])
        acct = cur.account
        acct.longpolls += 1      # tests wait for a client to be asleep here
        try:
            return _wait(ex, store, cur, acct, deadline, cfg)
        finally:
            acct.longpolls -= 1


def _wait(ex, store, cur, acct, deadline, cfg):
    """With the store lock held: waits until a change, or the deadline."""
    while True:
        # a folder gone or replaced counts as a change: continue tells what
        changes = (cur.entries is not None and cur.offset < len(cur.entries)) or \
            ex.arg["cursor"] not in store.cursors or _folder_state(cur) != "same" or \
            bool(acct.changes_since(cur.folder, cur.recursive, cur.seq))
        left = deadline - time.time()
        if changes or left <= 0:
            break
        # every change notifies; the cap only guards against a missed one
        acct.changed.wait(min(left, 10.0))
    ans = {"changes": changes}
    if cfg.get("longpoll_backoff"):
        ans["backoff"] = cfg["longpoll_backoff"]
    return ans
