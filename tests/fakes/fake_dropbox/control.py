"""The control API, plain HTTP on 127.0.0.1: tests set up accounts, files,
tokens, codes and faults, and read back the tree and the request log.
Every answer is JSON except /content, which gives the raw bytes.

  GET|POST /config                     settings (fake_dropbox.Service.CONFIG_KEYS)
  GET|POST /accounts                   list / create (tokens, space)
  POST /accounts/ID/{tokens,codes,space}
  POST /accounts/ID/{files,folders,move,delete,rename,populate}
                                       edits as another device (device.py)
  GET  /accounts/ID/{tree,metadata?path=,content?path=,sessions}
  POST /tokens/{expire,revoke,check}   by "token" or "account_id"
  POST /cursors/reset                  all cursors, or one "account_id"'s
  GET  /longpolls                      per account, the longpolls waiting now
  GET|POST|DELETE /faults, GET|DELETE /faults/N   (faults.py)
  GET  /log?since=SEQ&endpoint=PATTERN, GET /log/mark, DELETE /log
  GET  /wire?since=TIME                when content bytes crossed the wire (wire.py)
"""

import json
import os
import urllib.parse

import device
from faults import FaultError
from httpd import Answer, Body, BodyTooLarge, ClientGone
from rules import ApiAnswer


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
        if path == "/longpolls":
            with self.store.lock:
                return _json({a.id: a.longpolls for a in self.store.accounts.values()})
        if path == "/cursors/reset":
            return _json({"reset": self.reset_cursors(req.get("account_id"))})
        if path == "/faults":
            if method == "POST":
                return _json(self.s.faults.add(req))
            if method == "DELETE":
                self.s.faults.clear()
            return _json(self.s.faults.list())
        if len(parts) == 2 and parts[0] == "faults" and parts[1].isdigit():
            if method == "DELETE":
                return _json({"removed": self.s.faults.remove(int(parts[1]))})
            for f in self.s.faults.list():
                if f["id"] == int(parts[1]):
                    return _json(f)
            raise ControlError(404, "no fault %s" % parts[1])
        if path == "/faults/clear":
            self.s.faults.clear()
            return _json([])
        if path == "/log":
            if method == "DELETE":
                self.s.log.clear()
                return _json([])
            return _json(self.s.log.since(int(q.get("since", 0)), q.get("endpoint")))
        if path == "/wire":
            return _json({"samples": self.s.wire.samples(float(q.get("since", 0)))})
        if path == "/log/mark":
            return _json({"seq": self.s.log.mark()})
        if path == "/log/clear":
            self.s.log.clear()
            return _json([])
        raise ControlError(404, "no control endpoint %s %s" % (method, path))

    def reset_cursors(self, account_id=None):
        """Forgets the cursors (of one account, or all): they answer 409
        reset from now on, and waiting longpolls return."""
        with self.store.lock:
            acct = self._account(account_id) if account_id else None
            gone = [k for k, c in self.store.cursors.items() if acct is None or c.account is acct]
            for k in gone:
                del self.store.cursors[k]
            for a in self.store.accounts.values():
                a.changed.notify_all()
        return len(gone)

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
        edit = device.EDITS.get(what)
        if edit is not None:
            return _json(edit(self.s, acct, req))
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
