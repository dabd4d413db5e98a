"""Committing an upload session's content: one session at the end of
upload_session/finish, or many at once (upload_session/finish_batch_v2,
each entry succeeding or failing on its own)."""

from rules import BadRequest, RouteError, tagged

MAX_BATCH = 1000


def commit_session(store, account, s, commit, content_hash):
    """With s.lock held: commits what the session holds under the commit's
    path; returns the file's metadata. A refused commit leaves the session
    as it was, so that it can be finished again."""
    chash = s.hasher.hexdigest()
    if content_hash and content_hash != chash:
        raise RouteError(tagged("content_hash_mismatch"))
    c = commit
    with store.lock:
        node, taken = account.commit_file(
            c["path"], c["mode"], c["autorename"], c["client_modified"],
            s.path, s.size, chash, c["strict_conflict"])
        s.finished = True
        store.sessions.pop(s.id, None)
        meta = node.metadata(with_tag=False)
    if not taken:
        store.drop_blob(s.path)
    return meta


def _finish_one(ex, entry):
    store = ex.store
    cursor = entry["cursor"]
    with store.lock:
        s = store.find_session(ex.account, cursor["session_id"], "lookup_failed")
    with s.lock:
        if s.finished:
            raise RouteError(tagged("lookup_failed", "not_found"))
        # a batch carries no bytes: the sessions must be complete and closed
        if not s.closed:
            raise RouteError(tagged("lookup_failed", "not_closed"))
        if cursor["offset"] != s.size:
            raise RouteError(tagged("lookup_failed", "incorrect_offset", correct_offset=s.size))
        return commit_session(store, ex.account, s, entry["commit"], entry["content_hash"])


def finish_batch_v2(ex):
    entries = ex.arg["entries"]
    if len(entries) > MAX_BATCH:
        raise BadRequest('Error in call to API function "%s": request body: entries: '
                         'list has more than %d items' % (ex.path[3:], MAX_BATCH))
    out = []
    for entry in entries:
        try:
            meta = _finish_one(ex, entry)
            out.append(dict({".tag": "success"}, **meta))
        except RouteError as e:
            out.append({".tag": "failure", "failure": e.error})
    return {"entries": out}
