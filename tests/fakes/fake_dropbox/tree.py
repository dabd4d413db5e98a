"""Per-account trees: folders and files with ids, revs and content hashes,
case-insensitive and case-preserving paths, a change journal for listing
cursors, upload sessions, and the content itself in files on disk."""

import base64
import itertools
import os
import secrets
import threading
import time

from content_hash import ContentHasher
from rules import RouteError, tagged, split_path, lower, nfc, check_names


def utc(ts):
    return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(ts))


class Node:
    __slots__ = ("tag", "name", "path_lower", "path_display", "id", "rev",
                 "size", "content_hash", "client_modified", "server_modified",
                 "blob")

    def __init__(self, tag, name, path_lower, path_display, id_):
        self.tag = tag
        self.name = name
        self.path_lower = path_lower
        self.path_display = path_display
        self.id = id_
        self.rev = None
        self.size = 0
        self.content_hash = None
        self.client_modified = None
        self.server_modified = None
        self.blob = None

    def metadata(self, with_tag=True):
        """The service's metadata document."""
        d = {}
        if with_tag:
            d[".tag"] = self.tag
        d["name"] = self.name
        d["path_lower"] = self.path_lower
        d["path_display"] = self.path_display
        d["id"] = self.id
        if self.tag == "file":
            d["client_modified"] = self.client_modified
            d["server_modified"] = self.server_modified
            d["rev"] = self.rev
            d["size"] = self.size
            d["is_downloadable"] = True
            d["content_hash"] = self.content_hash
        return d


class Change:
    __slots__ = ("seq", "path_lower", "name", "path_display", "folder_gone")

    def __init__(self, seq, node, folder_gone=False):
        self.seq = seq
        self.path_lower = node.path_lower
        self.name = node.name
        self.path_display = node.path_display
        # a folder left this path (deleted or moved away) with what it held
        self.folder_gone = folder_gone


class Session:
    def __init__(self, sid, path):
        self.id = sid
        self.path = path
        self.size = 0
        self.closed = False
        self.hasher = ContentHasher()
        self.lock = threading.Lock()
        self.created = time.time()
        self.finished = False


class Cursor:
    """A listing position: the folder (its path and the id it had, so that a
    folder put in its place is told apart), and either a list of entries
    still to deliver (from offset) or none, then the journal position."""

    __slots__ = ("account", "folder", "recursive", "entries", "offset", "seq", "limit",
                 "folder_id")

    def __init__(self, account, folder, recursive, entries, offset, seq, limit=None,
                 folder_id=None):
        self.limit = limit
        self.account = account
        self.folder = folder
        self.recursive = recursive
        self.entries = entries
        self.offset = offset
        self.seq = seq
        self.folder_id = folder_id


def _random_id(n=16):
    return base64.urlsafe_b64encode(secrets.token_bytes(n)).decode().rstrip("=")


class Account:
    def __init__(self, store, account_id, display_name, email, allocated):
        self.store = store
        self.id = account_id
        self.display_name = display_name
        given, _, surname = display_name.partition(" ")
        self.given_name = given
        self.surname = surname
        self.email = email
        self.allocated = allocated
        self.extra_used = 0
        self.file_bytes = 0
        root = Node("folder", "", "", "", "id:" + _random_id())
        self.nodes = {"": root}          # path_lower -> Node
        self.children = {"": {}}         # folder path_lower -> {name_lower: Node}
        self.by_id = {root.id: root}
        self.by_rev = {}
        self.journal = []                # Change, seq == index
        self.sessions = {}
        self.changed = threading.Condition(store.lock)
        self.longpolls = 0               # longpolls waiting on this account now

    # --- documents --------------------------------------------------------
    def used(self):
        return self.file_bytes + self.extra_used

    def account_document(self):
        initials = "".join(w[:1].upper() for w in self.display_name.split()[:2])
        digits = "".join(c for c in self.id if c.isdigit())[:10] or "1"
        return {
            "account_id": self.id,
            "name": {
                "given_name": self.given_name,
                "surname": self.surname,
                "familiar_name": self.given_name,
                "display_name": self.display_name,
                "abbreviated_name": initials,
            },
            "email": self.email,
            "email_verified": True,
            "disabled": False,
            "locale": "en",
            "referral_link": "https://www.dropbox.com/referrals/" + self.id[5:15],
            "is_paired": False,
            "account_type": {".tag": "basic"},
            "root_info": {".tag": "user", "root_namespace_id": digits,
                          "home_namespace_id": digits},
            "country": "CH",
        }

    def space_document(self):
        return {"used": self.used(),
                "allocation": {".tag": "individual", "allocated": self.allocated}}

    # --- lookup -----------------------------------------------------------
    def lookup(self, path, tag="path"):
        """The node at a path or "id:..." ("rev:..." too); 409 not_found."""
        if path.startswith("id:"):
            node = self.by_id.get(path)
            if node is None or node.path_lower not in self.nodes:
                raise RouteError(tagged(tag, "not_found"))
            return node
        if path.startswith("rev:"):
            node = self.by_rev.get(path[4:])
            if node is None:
                raise RouteError(tagged(tag, "not_found"))
            return node
        parts = split_path(path, tag)
        node = self.nodes.get(lower("/" + "/".join(parts)) if parts else "")
        if node is None:
            raise RouteError(tagged(tag, "not_found"))
        return node

    def _record(self, node):
        self.journal.append(Change(len(self.journal), node))
        self.changed.notify_all()

    def _add_node(self, node):
        self.nodes[node.path_lower] = node
        parent = node.path_lower.rsplit("/", 1)[0]
        self.children[parent][node.name.lower()] = node
        if node.tag == "folder":
            self.children[node.path_lower] = {}
        self.by_id[node.id] = node
        if node.rev:
            self.by_rev[node.rev] = node
            self.file_bytes += node.size
        self._record(node)

    def _ensure_parents(self, parts, error_tag):
        """Walks the ancestors of parts[-1], creating missing folders;
        returns the display path of the parent as the request spelled it."""
        display = ""
        low = ""
        for p in parts[:-1]:
            display += "/" + p
            low += "/" + p.lower()
            node = self.nodes.get(low)
            if node is None:
                node = Node("folder", p, low, display, "id:" + _random_id())
                self._add_node(node)
            elif node.tag != "folder":
                raise RouteError(tagged(error_tag, "conflict", "file"))
        return display

    # --- writes -----------------------------------------------------------
    def create_folder(self, path, autorename=False, error_tag="path"):
        parts = split_path(path, error_tag)
        if not parts:
            raise RouteError(tagged(error_tag, "conflict", "folder"))
        check_names(parts, error_tag)
        low = lower("/" + "/".join(parts))
        existing = self.nodes.get(low)
        if existing is not None:
            if not autorename:
                raise RouteError(tagged(error_tag, "conflict",
                                        "folder" if existing.tag == "folder" else "file"))
        parent_display = self._ensure_parents(parts, error_tag)
        name = parts[-1]
        if existing is not None:
            name = self._free_name(low.rsplit("/", 1)[0], name)
        node = Node("folder", name, (low.rsplit("/", 1)[0] + "/" + name).lower(),
                    parent_display + "/" + name, "id:" + _random_id())
        self._add_node(node)
        return node

    def _free_name(self, parent_lower, name, conflicted=False):
        """A free sibling name: "name (1).ext", or, for a commit whose base
        rev is stale, "name (conflicted copy).ext"."""
        stem, dot, ext = name.rpartition(".")
        if not dot or not stem:
            stem, ext = name, ""
        else:
            ext = "." + ext
        siblings = self.children.get(parent_lower, {})
        if conflicted:
            candidate = "%s (conflicted copy)%s" % (stem, ext)
            if candidate.lower() not in siblings:
                return candidate
        for i in itertools.count(1):
            candidate = ("%s (conflicted copy %d)%s" if conflicted else "%s (%d)%s") % (stem, i, ext)
            if candidate.lower() not in siblings:
                return candidate

    def delete(self, path, tag="path_lookup"):
        node = self.lookup(path, tag)
        if node.path_lower == "":
            raise RouteError(tagged(tag, "not_found"))
        meta = node.metadata()
        self._remove_tree(node)
        self.journal.append(Change(len(self.journal), node, node.tag == "folder"))
        self.changed.notify_all()
        return meta

    def _remove_tree(self, node):
        if node.tag == "folder":
            for child in list(self.children.get(node.path_lower, {}).values()):
                self._remove_tree(child)
            del self.children[node.path_lower]
        parent = node.path_lower.rsplit("/", 1)[0]
        self.children[parent].pop(node.name.lower(), None)
        del self.nodes[node.path_lower]
        self.by_id.pop(node.id, None)
        if node.rev:
            self.by_rev.pop(node.rev, None)
            self.file_bytes -= node.size
            self.store.drop_blob(node.blob)

    def commit_file(self, path, mode, autorename, client_modified, blob, size,
                    chash, strict_conflict=False, error_tag="path"):
        """Puts the content in blob (a file of the store's to take over) at
        path. Returns (node, taken): taken is False when the blob was not
        used (identical content already there). Raises a 409 whose error
        is the write error under error_tag."""
        parts = split_path(path, error_tag)
        if not parts:
            raise RouteError(tagged(error_tag, "malformed_path"))
        check_names(parts, error_tag)
        mode_tag, mode_rev = mode
        low = lower("/" + "/".join(parts))
        existing = self.nodes.get(low)
        # Check every way the commit can fail before changing anything.
        cur = ""
        for p in parts[:-1]:
            cur += "/" + p.lower()
            anc = self.nodes.get(cur)
            if anc is not None and anc.tag != "folder":
                raise RouteError(tagged(error_tag, "conflict", "file"))
        replace = None
        rename = False
        stale = mode_tag == "update" and (existing is None or existing.rev != mode_rev)
        if existing is None:
            if stale and strict_conflict:
                # strict: a base rev that is gone is a conflict too
                if not autorename:
                    raise RouteError(tagged(error_tag, "conflict", "file"))
        elif existing.tag == "folder":
            if not autorename:
                raise RouteError(tagged(error_tag, "conflict", "folder"))
            rename = True
        elif (existing.content_hash == chash and existing.size == size
              and not (strict_conflict and mode_tag != "overwrite")):
            # identical content: nothing is written, whatever the mode
            return existing, False
        elif not stale and mode_tag in ("overwrite", "update"):
            replace = existing
        elif autorename:
            rename = True
        else:
            raise RouteError(tagged(error_tag, "conflict", "file"))
        freed = replace.size if replace is not None else 0
        if self.used() - freed + size > self.allocated:
            raise RouteError(tagged(error_tag, "insufficient_space"))
        now = utc(time.time())
        parent_display = self._ensure_parents(parts, error_tag)
        rev = self.store.new_rev()
        if replace is not None:
            node = replace
            old_blob = node.blob
            self.by_rev.pop(node.rev, None)
            self.file_bytes += size - node.size
            node.path_display = parent_display + "/" + node.name
            self.store.drop_blob(old_blob)
        else:
            name = parts[-1]
            if rename:
                name = self._free_name(low.rsplit("/", 1)[0], name, mode_tag == "update")
            node = Node("file", name, (low.rsplit("/", 1)[0] + "/" + name.lower()),
                        parent_display + "/" + name, "id:" + _random_id())
        node.rev = rev
        node.size = size
        node.content_hash = chash
        node.server_modified = now
        node.client_modified = client_modified or now
        node.blob = self.store.adopt_blob(blob, rev)
        if replace is not None:
            self.by_rev[rev] = node
            self._record(node)
        else:
            self._add_node(node)
        return node, True

    # --- listing ----------------------------------------------------------
    def folder_entries(self, folder, recursive):
        out = []
        stack = [folder]
        while stack:
            f = stack.pop()
            kids = sorted(self.children.get(f, {}).values(), key=lambda n: n.path_lower)
            for n in kids:
                out.append(n.metadata())
            if recursive:
                stack.extend(reversed([n.path_lower for n in kids if n.tag == "folder"]))
        return out

    def changes_since(self, folder, recursive, seq):
        """Entries changed under folder since journal position seq, each
        once, as its state now (deleted entries for removed paths). A
        folder that went and has something at its path again is listed as
        deleted first: what it held is gone, though only its own path is
        in the journal."""
        latest = {}
        folder_gone = set()
        prefix = folder + "/"
        for ch in self.journal[seq:]:
            p = ch.path_lower
            if not p.startswith(prefix) or p == folder:
                continue
            if not recursive and "/" in p[len(prefix):]:
                continue
            latest.pop(p, None)
            latest[p] = ch
            if ch.folder_gone:
                folder_gone.add(p)
        out = []
        done = set()

        def emit(p, ch):
            if p in done:
                return
            done.add(p)
            node = self.nodes.get(p)
            if node is None:
                out.append({".tag": "deleted", "name": ch.name,
                            "path_lower": ch.path_lower, "path_display": ch.path_display})
                return
            # a folder comes before what it holds, even when it changed later
            parent = p.rsplit("/", 1)[0]
            if parent in latest:
                emit(parent, latest[parent])
            if p in folder_gone:
                out.append({".tag": "deleted", "name": ch.name,
                            "path_lower": ch.path_lower, "path_display": ch.path_display})
            out.append(node.metadata())

        for p, ch in latest.items():
            emit(p, ch)
        return out


class Store:
    """All accounts, blobs on disk, cursors."""

    def __init__(self, state_dir):
        self.lock = threading.RLock()
        self.state_dir = state_dir
        self.blob_dir = os.path.join(state_dir, "blobs")
        self.tmp_dir = os.path.join(state_dir, "tmp")
        self.session_dir = os.path.join(state_dir, "sessions")
        for d in (self.blob_dir, self.tmp_dir, self.session_dir):
            os.makedirs(d, exist_ok=True)
        self.accounts = {}
        self.cursors = {}
        self.sessions = {}
        self._rev = itertools.count(0x15a3c0000)
        self._seq = itertools.count(1)
        self.page_size = 500
        self.session_lifetime = 7 * 24 * 3600

    def new_rev(self):
        return "%012x" % next(self._rev)

    def new_account(self, display_name=None, email=None, allocated=2 * 1024**3):
        n = next(self._seq)
        account_id = "dbid:AA" + _random_id(20)[:40]
        display_name = display_name or "Test User %d" % n
        email = email or "user%d@example.com" % n
        acct = Account(self, account_id, display_name, email, allocated)
        self.accounts[account_id] = acct
        return acct

    def temp_path(self):
        return os.path.join(self.tmp_dir, _random_id(12))

    def adopt_blob(self, path, rev):
        target = os.path.join(self.blob_dir, rev)
        os.replace(path, target)
        return target

    def drop_blob(self, path):
        if path:
            try:
                os.unlink(path)
            except FileNotFoundError:
                pass

    # --- cursors ----------------------------------------------------------
    def new_cursor(self, cur):
        token = "AA" + _random_id(36)
        self.cursors[token] = cur
        return token

    def page(self, cur):
        """One listing page from a cursor state: (entries, cursor, has_more)."""
        acct = cur.account
        limit = cur.limit or self.page_size
        if cur.entries is None:
            entries = acct.changes_since(cur.folder, cur.recursive, cur.seq)
            seq = len(acct.journal)
            cur = Cursor(acct, cur.folder, cur.recursive, entries, 0, seq, cur.limit,
                         cur.folder_id)
        page = cur.entries[cur.offset:cur.offset + limit]
        end = cur.offset + len(page)
        if end < len(cur.entries):
            nxt = Cursor(acct, cur.folder, cur.recursive, cur.entries, end, cur.seq, cur.limit,
                         cur.folder_id)
            return page, self.new_cursor(nxt), True
        nxt = Cursor(acct, cur.folder, cur.recursive, None, 0, cur.seq, cur.limit, cur.folder_id)
        return page, self.new_cursor(nxt), False

    # --- sessions ---------------------------------------------------------
    def new_session(self, account):
        sid = "pid_upload_session:" + _random_id(24)
        s = Session(sid, os.path.join(self.session_dir, _random_id(12)))
        open(s.path, "wb").close()
        s.account = account
        self.sessions[sid] = s
        return s

    def find_session(self, account, sid, tag_wrap=None):
        s = self.sessions.get(sid)
        if (s is None or s.account is not account or s.finished
                or time.time() - s.created > self.session_lifetime):
            raise RouteError(self._wrap(tag_wrap, "not_found"))
        return s

    @staticmethod
    def _wrap(tag_wrap, *tags, **members):
        if tag_wrap:
            return tagged(tag_wrap, *tags, **members)
        return tagged(*tags, **members)
