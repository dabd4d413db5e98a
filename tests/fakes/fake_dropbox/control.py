"""The control API, plain HTTP on 127.0.0.1: tests set up accounts, files,
tokens, codes and faults, and read back the tree and the request log.
Every answer is JSON except /content, which gives the raw bytes."""

import base64
import json
import os
import shutil
import urllib.parse

from faults import FaultError
from httpd import Answer, Body, BodyTooLarge, ClientGone
from rules import ApiAnswer
from tree import ContentHasher


class ControlError(Exception):
    def __init__(self, status, message):
        super().__init__(message)
        self.status = status
        self.message = message


def _json(doc, status=200):
    return Answer(status, json.dumps(doc).encode("utf-8"))


class ControlApp:
    def __init__(self, service):
        self.s = service
        self.store = service.store
        self.oauth = service.oauth

    def handle(self, h):
        url = urllib.parse.urlsplit(h.path)
        query = dict(urllib.parse.parse_qsl(url.query, keep_blank_values=True))
        try:
            body = Body(h)
            raw = body.read_all(64 * 1024 * 1024)
            req = json.loads(raw) if raw.strip() else {}
            if not isinstance(req, dict):
                raise ControlError(400, "the request body is a JSON object")
            ans = self.route(h.command, url.path.rstrip("/") or "/", query, req)
        except ControlError as e:
            ans = _json({"error": e.message}, e.status)
        except ApiAnswer as e:
            ans = Answer(e.status, e.body(), e.content_type)
        except (ValueError, KeyError, TypeError, FaultError) as e:
            ans = _json({"error": "%s: %s" % (type(e).__name__, e)}, 400)
        except (ClientGone, BodyTooLarge):
            h.close_connection = True
            return
        h.send_answer(ans)

    def _account(self, acct_id):
        acct = self.store.accounts.get(acct_id)
        if acct is None:
            raise ControlError(404, "no account %s" % acct_id)
        return acct

    def route(self, method, path, q, req):
        parts = path.strip("/").split("/")
        if path == "/health":
            return _json({"ok": True})
        if path == "/config":
            if method == "POST":
                self.s.configure(req)
            return _json(self.s.config_document())
        if path == "/accounts" and method == "POST":
            return _json(self.create_account(req))
        if path == "/accounts" and method == "GET":
            with self.store.lock:
                return _json([{"account_id": a.id, "display_name": a.display_name,
                               "email": a.email} for a in self.store.accounts.values()])
        if len(parts) == 3 and parts[0] == "accounts":
            acct = self._account(urllib.parse.unquote(parts[1]))
            return self.account_route(method, parts[2], acct, q, req)
        if path == "/tokens/expire":
            return _json({"expired": self._by_token_or_account(req, self.oauth.expire)})
        if path == "/tokens/revoke":
            return _json({"revoked": self._by_token_or_account(req, self.oauth.revoke_matching)})
        if path == "/tokens/check":
            acct, state = self.oauth.check_access(req["token"])
            if req["token"] in self.oauth.refresh_tokens:
                rt = self.oauth.refresh_tokens[req["token"]]
                acct, state = rt.account, "revoked" if rt.revoked else "valid"
            return _json({"state": state, "account_id": acct.id if acct else None})
        if path == "/cursors/reset":
            with self.store.lock:
                n = len(self.store.cursors)
                self.store.cursors.clear()
            return _json({"reset": n})
        if path == "/faults":
            if method == "POST":
                return _json(self.s.faults.add(req))
            if method == "DELETE":
                self.s.faults.clear()
            return _json(self.s.faults.list())
        if path == "/faults/clear":
            self.s.faults.clear()
            return _json([])
        if path == "/log":
            if method == "DELETE":
                self.s.log.clear()
                return _json([])
            return _json(self.s.log.since(int(q.get("since", 0))))
        if path == "/log/clear":
            self.s.log.clear()
            return _json([])
        raise ControlError(404, "no control endpoint %s %s" % (method, path))

    def _by_token_or_account(self, req, fn):
        if "token" in req:
            return fn(value=req["token"])
        return fn(account=self._account(req["account_id"]))

    def create_account(self, req):
        with self.store.lock:
            acct = self.store.new_account(req.get("display_name"), req.get("email"),
                                          int(req.get("allocated", 2 * 1024**3)))
            if "used" in req:
                acct.extra_used = int(req["used"])
        ans = {"account_id": acct.id, "display_name": acct.display_name, "email": acct.email}
        ans.update(self.issue_tokens(acct, req))
        return ans

    def issue_tokens(self, acct, req):
        rt = self.oauth.issue_refresh(acct) if req.get("offline") else None
        lifetime = req.get("token_lifetime", None)
        tok = self.oauth.issue_access(acct, lifetime, rt)
        ans = {"access_token": tok.value}
        if tok.expires is not None:
            ans["expires_in"] = lifetime
        if rt:
            ans["refresh_token"] = rt.value
        return ans

    def account_route(self, method, what, acct, q, req):
        store = self.store
        if what == "space":
            with store.lock:
                if "allocated" in req:
                    acct.allocated = int(req["allocated"])
                if "used" in req:
                    acct.extra_used = 0
                    acct.extra_used = int(req["used"]) - acct.used()
                return _json(acct.space_document())
        if what == "tokens":
            return _json(self.issue_tokens(acct, req))
        if what == "codes":
            redirect = req.get("redirect_uri", self.s.config["redirect_uri"])
            code = self.oauth.issue_code(acct, redirect, bool(req.get("offline")),
                                         req.get("client_id"))
            return _json({"code": code.value, "redirect_uri": redirect})
        if what == "files":
            return _json(self.put_file(acct, req))
        if what == "folders":
            with store.lock:
                return _json(acct.create_folder(req["path"]).metadata())
        if what == "delete":
            with store.lock:
                return _json(acct.delete(req["path"]))
        if what == "rename":
            return _json(self.rename(acct, req))
        if what == "populate":
            return _json(self.populate(acct, req))
        if what == "tree":
            with store.lock:
                entries = []
                for n in sorted(acct.nodes.values(), key=lambda n: n.path_lower):
                    if n.path_lower == "":
                        continue
                    d = n.metadata()
                    if n.tag == "file":
                        d["blob"] = n.blob
                    entries.append(d)
                return _json({"entries": entries, "space": acct.space_document()})
        if what == "metadata":
            with store.lock:
                n = acct.lookup(q["path"])
                d = n.metadata()
                if n.tag == "file":
                    d["blob"] = n.blob
                return _json(d)
        if what == "content":
            with store.lock:
                n = acct.lookup(q["path"])
                if n.tag != "file":
                    raise ControlError(400, "not a file")
                f = open(n.blob, "rb")
            return Answer(200, None, "application/octet-stream", file=f,
                          file_start=0, file_length=os.fstat(f.fileno()).st_size)
        if what == "sessions":
            with store.lock:
                return _json([{"session_id": s.id, "offset": s.size, "closed": s.closed}
                              for s in store.sessions.values() if s.account is acct])
        raise ControlError(404, "no account endpoint %s" % what)

    def put_file(self, acct, req):
        store = self.store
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
                d = node.metadata()
                d["blob"] = node.blob
                return d
        finally:
            if not taken:
                store.drop_blob(tmp)

    def rename(self, acct, req):
        """Renames an entry in place (e.g. a change of letter case only, which
        listings do not report)."""
        with self.store.lock:
            node = acct.lookup(req["path"])
            new = req["name"]
            if new.lower() != node.name.lower():
                raise ControlError(400, "only the letter case can be changed")
            parent = node.path_lower.rsplit("/", 1)[0]
            acct.children[parent][new.lower()] = node
            node.name = new
            node.path_display = node.path_display.rsplit("/", 1)[0] + "/" + new
            return node.metadata()

    def populate(self, acct, req):
        """Many empty files in one folder, fast (listing benchmarks)."""
        folder = req.get("folder", "")
        count = int(req["count"])
        prefix = req.get("prefix", "f")
        with self.store.lock:
            if folder and folder.lower() not in acct.nodes:
                acct.create_folder(folder)
            empty = os.path.join(self.store.blob_dir, "empty")
            open(empty, "wb").close()
            for i in range(count):
                tmp = self.store.temp_path()
                os.link(empty, tmp)
                acct.commit_file("%s/%s%06d" % (folder, prefix, i), ("overwrite", None),
                                 False, None, tmp, 0,
                                 ContentHasher().hexdigest(), False)
        return {"created": count}
