"""OAuth: the registered app, authorisation codes, access and refresh
tokens, their lifetimes and revocation."""

import itertools
import secrets
import threading
import time


class Token:
    __slots__ = ("value", "account", "expires", "refresh", "revoked", "serial")

    def __init__(self, value, account, expires, refresh, serial=0):
        self.value = value
        self.account = account
        self.expires = expires      # time, or None for no expiry
        self.refresh = refresh      # the RefreshToken it came from, or None
        self.revoked = False
        self.serial = serial        # issue order: faults can spare later tokens


class RefreshToken:
    __slots__ = ("value", "account", "revoked")

    def __init__(self, value, account):
        self.value = value
        self.account = account
        self.revoked = False


class Code:
    __slots__ = ("value", "account", "redirect_uri", "offline", "client_id",
                 "expires", "used")

    def __init__(self, value, account, redirect_uri, offline, client_id, expires):
        self.value = value
        self.account = account
        self.redirect_uri = redirect_uri
        self.offline = offline
        self.client_id = client_id
        self.expires = expires
        self.used = False


class OAuthError(Exception):
    def __init__(self, error, description, status=400):
        super().__init__(description)
        self.error = error
        self.description = description
        self.status = status


class OAuth:
    def __init__(self, client_id, client_secret, secret_sink):
        self.lock = threading.Lock()
        self.client_id = client_id
        self.client_secret = client_secret
        self.access_lifetime = 14400
        self.code_lifetime = 600
        self.tokens = {}
        self.refresh_tokens = {}
        self.codes = {}
        self.serials = itertools.count(1)
        self.issued = 0
        # Every secret handed out is reported, so that the log can scrub it.
        self.secret_sink = secret_sink
        secret_sink(client_secret)

    def _secret(self, prefix, n=48):
        value = prefix + secrets.token_urlsafe(n)
        self.secret_sink(value)
        return value

    # --- issuing ----------------------------------------------------------
    def issue_access(self, account, lifetime=..., refresh=None):
        """lifetime: seconds, None for none, ... for the configured one."""
        if lifetime is ...:
            lifetime = self.access_lifetime
        with self.lock:
            tok = Token(self._secret("sl."), account,
                        None if lifetime is None else time.time() + lifetime, refresh,
                        next(self.serials))
            self.issued = tok.serial
            self.tokens[tok.value] = tok
            return tok

    def issue_refresh(self, account):
        with self.lock:
            rt = RefreshToken(self._secret("", 48), account)
            self.refresh_tokens[rt.value] = rt
            return rt

    def issue_code(self, account, redirect_uri, offline, client_id=None):
        with self.lock:
            code = Code(self._secret("", 32), account, redirect_uri, offline,
                        client_id or self.client_id, time.time() + self.code_lifetime)
            self.codes[code.value] = code
            return code

    def token_answer(self, tok, rt=None):
        ans = {"access_token": tok.value, "token_type": "bearer"}
        if tok.expires is not None:
            ans["expires_in"] = max(0, int(round(tok.expires - time.time())))
        if rt is not None:
            ans["refresh_token"] = rt.value
        ans["scope"] = "account_info.read files.content.read files.content.write files.metadata.read files.metadata.write"
        ans["uid"] = str(abs(hash(tok.account.id)) % 10**9)
        ans["account_id"] = tok.account.id
        return ans

    def last_serial(self):
        """The issue serial of the newest access token."""
        return self.issued

    def serial_of(self, value):
        tok = self.tokens.get(value)
        return tok.serial if tok is not None else None

    # --- checking ---------------------------------------------------------
    def check_access(self, value):
        """(account, state): state is "valid", "expired" or "invalid"."""
        tok = self.tokens.get(value)
        if tok is None or tok.revoked or (tok.refresh is not None and tok.refresh.revoked):
            return None, "invalid"
        if tok.expires is not None and time.time() >= tok.expires:
            return tok.account, "expired"
        return tok.account, "valid"

    def check_client(self, client_id, client_secret):
        if client_id != self.client_id:
            raise OAuthError("invalid_client", "Invalid client_id or client_secret")
        if client_secret != self.client_secret:
            raise OAuthError("invalid_client", "Invalid client_id or client_secret")

    def exchange_code(self, form):
        code_value = form.get("code")
        if not code_value:
            raise OAuthError("invalid_request", "No auth code provided")
        with self.lock:
            code = self.codes.get(code_value)
            if code is None or code.used or time.time() >= code.expires:
                raise OAuthError("invalid_grant", "code doesn't exist or has expired")
            if code.client_id != form.get("client_id"):
                raise OAuthError("invalid_grant", "code was issued to another app")
            if code.redirect_uri != form.get("redirect_uri"):
                raise OAuthError("invalid_grant", "redirect_uri mismatch")
            code.used = True
        rt = self.issue_refresh(code.account) if code.offline else None
        tok = self.issue_access(code.account, refresh=rt)
        return self.token_answer(tok, rt)

    def refresh(self, form):
        value = form.get("refresh_token")
        if not value:
            raise OAuthError("invalid_request", "No refresh token provided")
        rt = self.refresh_tokens.get(value)
        if rt is None or rt.revoked:
            raise OAuthError("invalid_grant", "refresh token is invalid or revoked")
        tok = self.issue_access(rt.account, refresh=rt)
        return self.token_answer(tok)

    def revoke(self, value):
        """Revokes an access token and the refresh token it came with."""
        with self.lock:
            tok = self.tokens.get(value)
            if tok is None:
                return False
            tok.revoked = True
            if tok.refresh is not None:
                tok.refresh.revoked = True
            return True

    def expire(self, value=None, account=None):
        n = 0
        with self.lock:
            for tok in self.tokens.values():
                if tok.value == value or (account is not None and tok.account is account):
                    tok.expires = time.time() - 1
                    n += 1
        return n

    def revoke_matching(self, value=None, account=None):
        n = 0
        with self.lock:
            for tok in self.tokens.values():
                if tok.value == value or (account is not None and tok.account is account):
                    tok.revoked = True
                    n += 1
            for rt in self.refresh_tokens.values():
                if rt.value == value or (account is not None and rt.account is account):
                    rt.revoked = True
                    n += 1
        return n
