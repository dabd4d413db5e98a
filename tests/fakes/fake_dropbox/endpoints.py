"""The service's endpoints: their argument types and what they do to the
account's tree. Each endpoint takes the exchange (account, argument,
body) and returns a JSON-able document, an Answer, or raises an ApiAnswer."""

import json
import os
import time

from content_hash import ContentHasher
from httpd import Answer, BodyTooLarge
from rules import (BadRequest, RouteError, tagged, Struct, Union, Str, Bool,
                   UInt, Timestamp, Any, List, Void, Nullable, Field, Req, Opt,
                   PATH_PATTERN, PATH_ROOT_PATTERN, WRITE_PATH_PATTERN,
                   DOWNLOAD_PATH_PATTERN)
from listing import (list_folder, list_folder_continue, list_folder_get_latest_cursor,
                     list_folder_longpoll)
from relocate import move
from session_commit import commit_session, finish_batch_v2

MAX_REQUEST_BODY = 150 * 1024 * 1024


def F(type_, default):
    return Field(type_, default=default)


MODE = Union(add=None, overwrite=None, update=Str(r"[0-9a-f]{9,}"))
# What a write commits; the whole-file upload takes the same fields.
COMMIT_FIELDS = dict(
    path=Req(Str(WRITE_PATH_PATTERN)),
    mode=F(MODE, ("add", None)),
    autorename=F(Bool(), False),
    client_modified=Opt(Timestamp()),
    mute=F(Bool(), False),
    property_groups=Opt(List(Any())),
    strict_conflict=F(Bool(), False),
)
COMMIT = Struct(**COMMIT_FIELDS)
SESSION_CURSOR = Struct(session_id=Req(Str()), offset=Req(UInt()))
FINISH = Struct(cursor=Req(SESSION_CURSOR), commit=Req(COMMIT),
                content_hash=Opt(Str(r"[0-9a-f]{64}")))
LIST_FOLDER = Struct(
    path=Req(Str(PATH_ROOT_PATTERN)),
    recursive=F(Bool(), False),
    include_media_info=F(Bool(), False),
    include_deleted=F(Bool(), False),
    include_has_explicit_shared_members=F(Bool(), False),
    include_mounted_folders=F(Bool(), True),
    limit=Opt(UInt(1, 2000)),
    shared_link=Opt(Any()),
    include_property_groups=Opt(Any()),
    include_non_downloadable_files=F(Bool(), True),
)

ARGS = {
    "/2/users/get_current_account": Void(),
    "/2/users/get_space_usage": Void(),
    "/2/auth/token/revoke": Void(),
    "/2/files/get_metadata": Struct(
        path=Req(Str(PATH_PATTERN)),
        include_media_info=F(Bool(), False),
        include_deleted=F(Bool(), False),
        include_has_explicit_shared_members=F(Bool(), False),
        include_property_groups=Opt(Any())),
    "/2/files/list_folder": LIST_FOLDER,
    "/2/files/list_folder/get_latest_cursor": LIST_FOLDER,
    "/2/files/list_folder/continue": Struct(cursor=Req(Str(r".+"))),
    "/2/files/list_folder/longpoll": Struct(cursor=Req(Str(r".+")),
                                            timeout=F(UInt(30, 480), 30)),
    "/2/files/create_folder": Struct(path=Req(Str(WRITE_PATH_PATTERN)),
                                     autorename=F(Bool(), False)),
    "/2/files/create_folder_v2": Struct(path=Req(Str(WRITE_PATH_PATTERN)),
                                        autorename=F(Bool(), False)),
    "/2/files/move_v2": Struct(from_path=Req(Str(WRITE_PATH_PATTERN)),
                               to_path=Req(Str(WRITE_PATH_PATTERN)),
                               allow_shared_folder=F(Bool(), False),
                               autorename=F(Bool(), False),
                               allow_ownership_transfer=F(Bool(), False)),
    "/2/files/delete": Struct(path=Req(Str(WRITE_PATH_PATTERN)), parent_rev=Opt(Str())),
    "/2/files/delete_v2": Struct(path=Req(Str(WRITE_PATH_PATTERN)), parent_rev=Opt(Str())),
    "/2/files/upload": Struct(**COMMIT_FIELDS, content_hash=Opt(Str(r"[0-9a-f]{64}"))),
    "/2/files/upload_session/start": Nullable(Struct(
        close=F(Bool(), False),
        session_type=Opt(Any()),
        content_hash=Opt(Str(r"[0-9a-f]{64}")))),
    "/2/files/upload_session/append": SESSION_CURSOR,
    "/2/files/upload_session/append_v2": Struct(
        cursor=Req(SESSION_CURSOR), close=F(Bool(), False),
        content_hash=Opt(Str(r"[0-9a-f]{64}"))),
    "/2/files/upload_session/finish": FINISH,
    "/2/files/upload_session/finish_batch_v2": Struct(entries=Req(List(FINISH))),
    "/2/files/download": Struct(path=Req(Str(DOWNLOAD_PATH_PATTERN)), rev=Opt(Str())),
}


def _route(ex):
    return ex.path[3:]


def _root_unsupported(ex):
    raise BadRequest('Error in call to API function "%s": request body: path: '
                     'The root folder is unsupported.' % _route(ex))


def _null():
    return Answer(200, b"null")


# --- users and auth -------------------------------------------------------

def get_current_account(ex):
    with ex.store.lock:
        return ex.account.account_document()


def get_space_usage(ex):
    with ex.store.lock:
        return ex.account.space_document()


def token_revoke(ex):
    ex.app.oauth.revoke(ex.token)
    return _null()


# --- metadata and namespace -----------------------------------------------

def get_metadata(ex):
    path = ex.arg["path"]
    if path in ("", "/"):
        _root_unsupported(ex)
    with ex.store.lock:
        node = ex.account.lookup(path, "path")
        if node.path_lower == "":
            _root_unsupported(ex)
        return node.metadata()


def create_folder(ex):
    with ex.store.lock:
        node = ex.account.create_folder(ex.arg["path"], ex.arg["autorename"])
        meta = node.metadata(with_tag=False)
    return {"metadata": meta} if ex.path.endswith("_v2") else meta


def move_v2(ex):
    cfg = ex.app.config
    with ex.store.lock:
        node = move(ex.account, ex.arg["from_path"], ex.arg["to_path"], ex.arg["autorename"],
                    bool(cfg.get("list_case_renames")), cfg.get("move_max_entries", 10000))
        return {"metadata": node.metadata()}


def delete(ex):
    with ex.store.lock:
        meta = ex.account.delete(ex.arg["path"], "path_lookup")
    return {"metadata": meta} if ex.path.endswith("_v2") else meta


# --- content --------------------------------------------------------------

def _too_large(wrap=None):
    if wrap:
        return RouteError(tagged(wrap, "payload_too_large"))
    return RouteError(tagged("payload_too_large"))


def _check_declared(ex, wrap=None):
    if ex.body.length is not None and ex.body.length > MAX_REQUEST_BODY:
        raise _too_large(wrap)


def _receive(ex, path, hasher, mode="wb", wrap=None):
    """Streams the body into a file; returns the byte count. The log
    record keeps when the last byte came ("received"), apart from the
    time the answer was ready."""
    with open(path, mode) as f:
        try:
            n = ex.body.copy_to(f, hasher, MAX_REQUEST_BODY)
        except BodyTooLarge:
            raise _too_large(wrap)
    ex.rec["received"] = round(time.time(), 3)
    return n


def upload(ex):
    _check_declared(ex)
    store = ex.store
    tmp = store.temp_path()
    hasher = ContentHasher()
    taken = False
    try:
        size = _receive(ex, tmp, hasher)
        chash = hasher.hexdigest()
        if ex.arg["content_hash"] and ex.arg["content_hash"] != chash:
            raise RouteError(tagged("content_hash_mismatch"))
        a = ex.arg
        with store.lock:
            try:
                node, taken = ex.account.commit_file(
                    a["path"], a["mode"], a["autorename"], a["client_modified"],
                    tmp, size, chash, a["strict_conflict"])
            except RouteError as e:
                # upload reports write failures with the reason beside the
                # session it kept the content in
                failed = {".tag": "path", "reason": e.error["path"],
                          "upload_session_id": "pid_upload_session:" + os.path.basename(tmp)}
                raise RouteError(failed, e.summary_text)
            return node.metadata(with_tag=False)
    finally:
        if not taken:
            store.drop_blob(tmp)


def upload_session_start(ex):
    _check_declared(ex)
    store = ex.store
    with store.lock:
        s = store.new_session(ex.account)
    with s.lock:
        try:
            s.size = _receive(ex, s.path, s.hasher)
        except BaseException:
            with store.lock:
                store.sessions.pop(s.id, None)
            store.drop_blob(s.path)
            raise
        s.closed = ex.arg["close"]
    return {"session_id": s.id}


def _append_to(ex, s, offset, wrap=None):
    """Offset check and body append, with the session lock held. A body that
    does not arrive whole leaves the session as it was."""
    if offset != s.size:
        try:
            ex.body.copy_to(None, None, MAX_REQUEST_BODY)
        except BodyTooLarge:
            raise _too_large(wrap)
        raise RouteError(ex.store._wrap(wrap, "incorrect_offset", correct_offset=s.size))
    hasher = s.hasher.copy()
    try:
        with open(s.path, "r+b") as f:
            f.seek(s.size)
            try:
                n = ex.body.copy_to(f, hasher, MAX_REQUEST_BODY)
            except BodyTooLarge:
                raise _too_large(wrap)
    except BaseException:
        os.truncate(s.path, s.size)
        raise
    s.size += n
    s.hasher = hasher


def upload_session_append(ex):
    _check_declared(ex)
    v2 = ex.path.endswith("_v2")
    cursor = ex.arg["cursor"] if v2 else ex.arg
    with ex.store.lock:
        s = ex.store.find_session(ex.account, cursor["session_id"])
    with s.lock:
        if s.finished:
            raise RouteError(tagged("not_found"))
        if s.closed:
            raise RouteError(tagged("closed"))
        _append_to(ex, s, cursor["offset"])
        if v2 and ex.arg["close"]:
            s.closed = True
    return _null()


def upload_session_finish(ex):
    _check_declared(ex, "lookup_failed")
    store = ex.store
    a = ex.arg
    with store.lock:
        s = store.find_session(ex.account, a["cursor"]["session_id"], "lookup_failed")
    with s.lock:
        if s.finished:
            raise RouteError(tagged("lookup_failed", "not_found"))
        _append_to(ex, s, a["cursor"]["offset"], "lookup_failed")
        return commit_session(store, ex.account, s, a["commit"], a["content_hash"])


def _parse_range(value, size):
    """(start, end) inclusive, None for no usable range, "unsatisfiable"."""
    if not value:
        return None
    value = value.strip()
    if not value.startswith("bytes=") or "," in value:
        return None
    byte_range = value[6:].strip()
    first, dash, last = byte_range.partition("-")
    if not dash:
        return None
    try:
        if first == "":
            n = int(last)
            if n <= 0:
                return "unsatisfiable"
            return (max(0, size - n), size - 1)
        start = int(first)
        end = int(last) if last else size - 1
    except ValueError:
        return None
    if start >= size or end < start:
        return "unsatisfiable"
    return (start, min(end, size - 1))


def download(ex):
    if ex.body.length:
        raise BadRequest('Error in call to API function "%s": the request body '
                         'must be empty.' % _route(ex))
    with ex.store.lock:
        node = ex.account.lookup(ex.arg["path"], "path")
        if node.tag != "file":
            raise RouteError(tagged("path", "not_file"))
        if ex.arg["rev"] and ex.arg["rev"] != node.rev:
            raise RouteError(tagged("path", "not_found"))
        meta = node.metadata(with_tag=False)
        f = open(node.blob, "rb")
    size = meta["size"]
    result = json.dumps(meta, ensure_ascii=True)
    headers = [("Dropbox-API-Result", result), ("Accept-Ranges", "bytes")]
    rng = _parse_range(ex.h.headers.get("Range"), size)
    ex.rec["range"] = ex.h.headers.get("Range")
    if rng == "unsatisfiable":
        f.close()
        return Answer(416, b"", "text/plain; charset=utf-8",
                      [("Content-Range", "bytes */%d" % size)])
    if rng is None:
        return Answer(200, None, "application/octet-stream", headers,
                      file=f, file_start=0, file_length=size)
    start, end = rng
    headers.append(("Content-Range", "bytes %d-%d/%d" % (start, end, size)))
    return Answer(206, None, "application/octet-stream", headers,
                  file=f, file_start=start, file_length=end - start + 1)


# path -> (host role, style, function)
ROUTES = {
    "/2/users/get_current_account": ("rpc", "rpc", get_current_account),
    "/2/users/get_space_usage": ("rpc", "rpc", get_space_usage),
    "/2/auth/token/revoke": ("rpc", "rpc", token_revoke),
    "/2/files/get_metadata": ("rpc", "rpc", get_metadata),
    "/2/files/list_folder": ("rpc", "rpc", list_folder),
    "/2/files/list_folder/continue": ("rpc", "rpc", list_folder_continue),
    "/2/files/list_folder/get_latest_cursor": ("rpc", "rpc", list_folder_get_latest_cursor),
    "/2/files/list_folder/longpoll": ("notify", "longpoll", list_folder_longpoll),
    "/2/files/create_folder": ("rpc", "rpc", create_folder),
    "/2/files/create_folder_v2": ("rpc", "rpc", create_folder),
    "/2/files/move_v2": ("rpc", "rpc", move_v2),
    "/2/files/delete": ("rpc", "rpc", delete),
    "/2/files/delete_v2": ("rpc", "rpc", delete),
    "/2/files/upload": ("content", "upload", upload),
    "/2/files/upload_session/start": ("content", "upload", upload_session_start),
    "/2/files/upload_session/append": ("content", "upload", upload_session_append),
    "/2/files/upload_session/append_v2": ("content", "upload", upload_session_append),
    "/2/files/upload_session/finish": ("content", "upload", upload_session_finish),
    "/2/files/upload_session/finish_batch_v2": ("rpc", "rpc", finish_batch_v2),
    "/2/files/download": ("content", "download", download),
}
