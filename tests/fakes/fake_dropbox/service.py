"""The service side: one pipeline for every request that reaches the
service's host names. Route by path and host, then: faults armed for the
request, the bearer token, the endpoint style's content type, the
argument (strictly checked), the endpoint, the answer; every request ends
up in the request log."""

import base64
import html
import json
import sys
import time
import traceback
import urllib.parse

import endpoints
from httpd import Answer, Body, BodyTooLarge, ClientGone, Drop, MalformedBody
from oauth import OAuthError
from rules import (ApiAnswer, AuthError, BadRequest, RawAnswer, RouteError, tagged,
                   check_arg, check_download_content_type, check_rpc_content_type,
                   check_upload_content_type, decode_arg_header, decode_json_body,
                   media_type, Void)

MAX_RPC_BODY = 16 * 1024 * 1024


class Exchange:
    """One request on its way through the pipeline."""

    def __init__(self, app, h, host, path, query, body, rec):
        self.app = app
        self.store = app.store
        self.h = h
        self.host = host
        self.path = path
        self.query = query
        self.body = body
        self.rec = rec
        self.account = None
        self.token = None
        self.arg = None
        self.fault = None


def _json_answer(status, doc):
    return Answer(status, json.dumps(doc, ensure_ascii=False).encode("utf-8"))


def _error_answer(e):
    return Answer(e.status, e.body(), e.content_type, e.headers)


def _blank_display(body, path_lower):
    doc = json.loads(body)
    for e in doc.get("entries", []):
        if e.get("path_lower") == path_lower:
            e["path_display"] = ""
    return json.dumps(doc).encode("utf-8")


def _endless_page(f):
    """Page number f["hits"] of a listing that never ends: new files only."""
    size = int(f.get("page_size", 2000))
    first = (f["hits"] - 1) * size
    entries = []
    for n in range(first, first + size):
        name = "f%09d.bin" % n
        entries.append({".tag": "file", "name": name, "path_lower": "/endless/" + name,
                        "path_display": "/endless/" + name, "id": "id:endless%09d" % n,
                        "client_modified": "2020-01-01T00:00:00Z",
                        "server_modified": "2020-01-01T00:00:00Z", "rev": "%09x" % (n + 1),
                        "size": 0, "is_downloadable": True,
                        "content_hash": "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"})
    return {"entries": entries, "cursor": "endless-%d" % f["hits"], "has_more": True}


class App:
    def __init__(self, store, oauth, faults, log, hosts, config, wire):
        self.store = store
        self.oauth = oauth
        self.faults = faults
        self.log = log
        self.wire = wire
        self.config = config
        # host name -> set of roles it serves
        self.roles = {}
        for role, names in hosts.items():
            for name in names:
                self.roles.setdefault(name.lower(), set()).add(role)

    # --- the pipeline -----------------------------------------------------
    def handle(self, h):
        started = time.time()
        host = (h.headers.get("Host") or "").lower()
        if host.count(":") == 1:
            host = host.split(":")[0]
        url = urllib.parse.urlsplit(h.path)
        rec = {"host": host, "method": h.command, "endpoint": url.path,
               "status": None, "auth": "none", "started": round(started, 3)}
        keep = True
        try:
            body = Body(h)
        except MalformedBody as e:
            rec["status"] = 400
            self.log.add(rec)
            h.send_answer(Answer(400, str(e).encode(), "text/plain; charset=utf-8"), keep=False)
            return
        ex = Exchange(self, h, host, url.path, url.query, body, rec)
        rate = cut = None
        try:
            try:
                ans = self._serve(ex)
            except ApiAnswer as e:
                ans = _error_answer(e)
                summary = e.summary()
                if summary:
                    rec["error"] = summary
            f = ex.fault
            if f and f["kind"] == "drop" and f.get("at") == "answer":
                raise Drop()
            if f and f["kind"] == "drop" and f.get("at") == "mid_answer":
                cut = f.get("after_bytes", ans.length() // 2)
            if f and f["kind"] == "blank_display" and ans.status == 200 and ans.file is None:
                ans.body = _blank_display(ans.body, f.get("path"))
            if f and f["kind"] == "overlong" and ans.file is not None:
                ans.pad = int(f.get("extra_bytes", 32 << 20))
                declared = f.get("content_length", 10 ** 12)
                ans.declared = "none" if declared is None else int(declared)
            if f and f["kind"] == "slow":
                time.sleep(float(f.get("delay", 0)))
                rate = f.get("rate")
        except Drop:
            if rec.get("status") != "stalled":      # already logged when it began
                rec["status"] = "dropped"
                rec["body_bytes"] = body.received
                self.log.add(rec)
            raise
        except ClientGone:
            rec["status"] = "client_gone"
            rec["body_bytes"] = body.received
            self.log.add(rec)
            raise
        except Exception:
            traceback.print_exc(file=sys.stderr)
            ans = Answer(500, b"internal error in the fake", "text/plain; charset=utf-8")
        if not body.finish_for_keepalive():
            keep = False
        rec["status"] = ans.status
        rec["body_bytes"] = body.received
        rec["answer_bytes"] = ans.length()
        rec["ms"] = int((time.time() - started) * 1000)
        if cut is not None:
            rec["status"] = "dropped"
        self.log.add(rec)
        down = None
        if ex.account is not None and ex.path == "/2/files/download":
            down = self.wire.recorder(ex.account.id, "down")
        h.send_answer(ans, keep=keep, rate=rate, cut_after=cut, on_bytes=down)

    def _serve(self, ex):
        h, rec = ex.h, ex.rec
        if ex.path in ("/oauth2/token", "/1/oauth2/token"):
            # the older path of the token endpoint is still answered (and used)
            role, style, fn = "oauth", "oauth", None
        elif ex.path in ("/oauth2/authorize", "/home"):
            role, style, fn = "web", "web", None
        else:
            route = endpoints.ROUTES.get(ex.path)
            if route is None:
                raise BadRequest("Unknown API function: %s" % ex.path) if ex.path.startswith("/2/") \
                    else RawAnswer(404, "Not Found", "text/plain; charset=utf-8")
            role, style, fn = route
        if role not in self.roles.get(ex.host, ()):
            raise BadRequest("Request to %s is not served on host %s" % (ex.path, ex.host))

        # who is asking (checked after the faults, which may match on it)
        auth = h.headers.get("Authorization")
        state = None
        if auth is not None:
            scheme, _, value = auth.partition(" ")
            value = value.strip()
            if scheme.lower() == "bearer" and value:
                rec["auth"] = "bearer"
                ex.token = value
                ex.account, state = self.oauth.check_access(value)
                rec["token_state"] = state
                if ex.account is not None:
                    rec["account"] = ex.account.id
                    if "content" in self.roles.get(ex.host, ()):
                        ex.body.on_bytes = self.wire.recorder(ex.account.id, "up")
            else:
                rec["auth"] = scheme.lower() or "malformed"

        self._pre_faults(ex)

        if style == "oauth":
            return self._token_endpoint(ex)
        if style == "web":
            return self._web(ex)

        name = ex.path[3:]
        if style == "longpoll":
            if auth is not None:
                raise BadRequest('Error in call to API function "%s": this function '
                                 'takes no "Authorization" header' % name)
        else:
            if auth is None:
                raise BadRequest('Error in call to API function "%s": Must provide HTTP '
                                 'header "Authorization" or URL parameter "authorization".' % name)
            if ex.token is None:
                raise BadRequest('Error in call to API function "%s": Invalid authorization '
                                 'value in HTTP header "Authorization": "%s".  Expecting '
                                 '"Bearer <oauth2-access-token>".'
                                 % (name, auth.split(" ", 1)[0]))
            if state == "invalid":
                raise AuthError("invalid_access_token")
            if state == "expired":
                raise AuthError("expired_access_token")

        ctype = h.headers.get("Content-Type")
        rec["content_type"] = ctype
        if style in ("rpc", "longpoll"):
            # a route without argument may also come with no type and no body
            bare = isinstance(endpoints.ARGS[ex.path], Void) and ex.body.length == 0 \
                and not (ctype or "").strip()
            if not bare:
                check_rpc_content_type(ctype, name)
            try:
                raw = ex.body.read_all(MAX_RPC_BODY)
            except BodyTooLarge:
                raise BadRequest('Error in call to API function "%s": request body too large' % name)
            value = decode_json_body(raw, name)
            rec["arg"] = value
            ex.arg = check_arg(value, endpoints.ARGS[ex.path], name)
        else:
            if style == "upload":
                check_upload_content_type(ctype, name)
            else:
                check_download_content_type(ctype, name)
            header = h.headers.get("Dropbox-API-Arg")
            value = decode_arg_header(header, name)
            rec["arg"] = value
            ex.arg = check_arg(value, endpoints.ARGS[ex.path], name,
                               'HTTP header "Dropbox-API-Arg"')
        result = fn(ex)
        if isinstance(result, Answer):
            return result
        return _json_answer(200, result)

    def _pre_faults(self, ex):
        f = self.faults.take(ex.host, ex.path, ex.account.id if ex.account else None,
                             self.oauth.serial_of(ex.token) if ex.token else None)
        if f is None:
            return
        ex.fault = f
        kind = f["kind"]
        ex.rec["fault"] = kind + ("/" + f.get("at", "headers") if kind == "drop" else "")
        if kind == "stall":
            if f.get("read_body"):
                ex.body.copy_to(None)
            rec = dict(ex.rec, status="stalled")
            self.log.add(rec)
            ex.h.server.stopping.wait(float(f.get("seconds", 3600)))
            ex.rec["status"] = "stalled"
            raise Drop()
        if kind == "drop":
            at = f.get("at", "headers")
            if at == "headers":
                raise Drop()
            if at == "body":
                length = ex.body.length
                ex.body.drop_after = f.get("after_bytes", (length or 0) // 2)
            return
        if kind == "rate_limit":
            retry = int(f.get("retry_after", 1))
            reason = f.get("reason", "too_many_requests")
            if f.get("format", "json") == "text":
                raise RawAnswer(429, "Too Many Requests", "text/plain; charset=utf-8",
                                [("Retry-After", str(retry))])
            doc = {"error_summary": reason + "/..",
                   "error": {"reason": {".tag": reason}, "retry_after": retry}}
            raise RawAnswer(429, json.dumps(doc), "application/json",
                            [("Retry-After", str(retry))])
        if kind == "server_error":
            status = int(f.get("status", 500))
            raise RawAnswer(status, f.get("body", "Internal Server Error"),
                            "text/plain; charset=utf-8")
        if kind == "expired_token":
            raise AuthError("expired_access_token")
        if kind == "route_error":
            error = f["error"]
            if isinstance(error, str):
                error = tagged(*[t for t in error.split("/") if t and t != ".."])
            raise RouteError(error)
        if kind == "endless_listing":
            raise RawAnswer(200, json.dumps(_endless_page(f)), "application/json")
        if kind == "respond":
            raise RawAnswer(int(f.get("status", 200)), f.get("body", ""),
                            f.get("content_type", "application/json"),
                            list((f.get("headers") or {}).items()))

    # --- OAuth token endpoint ---------------------------------------------
    def _token_endpoint(self, ex):
        h, rec = ex.h, ex.rec
        if h.command != "POST":
            raise RawAnswer(405, "Method Not Allowed", "text/plain; charset=utf-8")
        try:
            raw = ex.body.read_all(64 * 1024)
        except BodyTooLarge:
            raise BadRequest("request body too large")
        pairs = urllib.parse.parse_qsl(ex.query, keep_blank_values=True)
        ctype = h.headers.get("Content-Type")
        rec["content_type"] = ctype
        if media_type(ctype) == "application/x-www-form-urlencoded":
            try:
                pairs += urllib.parse.parse_qsl(raw.decode("utf-8"), keep_blank_values=True,
                                                strict_parsing=False)
            except UnicodeDecodeError:
                return self._oauth_error(OAuthError("invalid_request", "body is not UTF-8"))
        form = {}
        repeated = set()
        for k, v in pairs:
            if k in form:
                repeated.add(k)
            form[k] = v
        rec["arg"] = dict(form)
        auth = h.headers.get("Authorization")
        if auth and auth.lower().startswith("basic "):
            try:
                cid, _, secret = base64.b64decode(auth[6:].strip()).decode().partition(":")
            except Exception:
                return self._oauth_error(OAuthError("invalid_client", "bad Basic credentials"))
            form.setdefault("client_id", cid)
            form.setdefault("client_secret", secret)
        try:
            if repeated:
                raise OAuthError("invalid_request", "parameter given more than once: %s"
                                 % ", ".join(sorted(repeated)))
            grant = form.get("grant_type")
            if not grant:
                raise OAuthError("invalid_request", "No grant_type provided")
            if grant not in ("authorization_code", "refresh_token"):
                raise OAuthError("unsupported_grant_type", "grant_type is not supported")
            self.oauth.check_client(form.get("client_id"), form.get("client_secret"))
            with self.store.lock:
                if grant == "authorization_code":
                    ans = self.oauth.exchange_code(form)
                else:
                    ans = self.oauth.refresh(form)
        except OAuthError as e:
            return self._oauth_error(e)
        rec["account"] = ans.get("account_id")
        return _json_answer(200, ans)

    def _oauth_error(self, e):
        self_rec_error = {"error": e.error, "error_description": e.description}
        raise RawAnswer(e.status, json.dumps(self_rec_error), "application/json")

    # --- web pages --------------------------------------------------------
    def _web(self, ex):
        if ex.path == "/home":
            return Answer(200, b"<!DOCTYPE html><title>Home</title><p>Files</p>",
                          "text/html; charset=utf-8")
        q = dict(urllib.parse.parse_qsl(ex.query, keep_blank_values=True))
        ex.rec["arg"] = {k: v for k, v in q.items()}
        if q.get("client_id") != self.oauth.client_id:
            raise RawAnswer(400, "<!DOCTYPE html><p>Invalid client_id</p>",
                            "text/html; charset=utf-8")
        if q.get("response_type") != "code":
            raise RawAnswer(400, "<!DOCTYPE html><p>Invalid response_type</p>",
                            "text/html; charset=utf-8")
        with self.store.lock:
            acct_id = self.config.get("authorize_account")
            acct = self.store.accounts.get(acct_id) if acct_id else None
            if acct is None and len(self.store.accounts) == 1:
                acct = next(iter(self.store.accounts.values()))
            if acct is None:
                raise RawAnswer(400, "<!DOCTYPE html><p>No account signed in</p>",
                                "text/html; charset=utf-8")
        redirect = q.get("redirect_uri")
        offline = q.get("token_access_type") == "offline"
        code = self.oauth.issue_code(acct, redirect, offline, q.get("client_id"))
        ex.rec["account"] = acct.id
        if not redirect:
            page = "<!DOCTYPE html><p>Your code: <code>%s</code></p>" % html.escape(code.value)
            return Answer(200, page.encode(), "text/html; charset=utf-8")
        params = {"code": code.value}
        if "state" in q:
            params["state"] = q["state"]
        sep = "&" if "?" in redirect else "?"
        location = redirect + sep + urllib.parse.urlencode(params)
        return Answer(302, b"", "text/html; charset=utf-8", [("Location", location)])
