"""A small HTTPS client of the console for the API tests, over the
console fixture's environment (tests/web/console.sh)."""

import http.client
import itertools
import json
import os
import ssl
import urllib.parse
import urllib.request
import warnings

# Test browsers come and go without closing politely.
warnings.simplefilter("ignore", ResourceWarning)

URL = os.environ.get("SKYTEST_CONSOLE_URL", "https://localhost:5443")
CERT = os.environ.get("SKYTEST_CONSOLE_CERT")
CONTROL = os.environ.get("SKYTEST_FAKE_CONTROL", "")
HOST = urllib.parse.urlsplit(URL).hostname
PORT = urllib.parse.urlsplit(URL).port or 443


def context():
    ctx = ssl.create_default_context(cafile=CERT)
    return ctx


class Answer:
    def __init__(self, status, headers, body):
        self.status = status
        self.headers = headers
        self.body = body

    def json(self):
        return json.loads(self.body)

    def header(self, name):
        return self.headers.get(name)


_addresses = itertools.count(2)


def fresh_address():
    """A loopback address of its own (127.0.0.0/8 all reaches lo), so that
    each browser is its own client to the sign-in limit."""
    n = next(_addresses)
    return "127.0.%d.%d" % (n // 250, n % 250 + 2)


class Console:
    """One browser: its own connection, address, cookie and CSRF token."""

    def __init__(self, address=None):
        self.address = address or fresh_address()
        self.conn = self._connect()
        self.cookie = None
        self.csrf = None

    def _connect(self):
        return http.client.HTTPSConnection(HOST, PORT, context=context(), timeout=30,
                                           source_address=(self.address, 0))

    def close(self):
        self.conn.close()

    def request(self, method, path, body=None, headers=None, csrf=True, cookie=True):
        h = dict(headers or {})
        if cookie and self.cookie:
            h["Cookie"] = "skyloft_session=" + self.cookie
        if csrf and self.csrf and "X-CSRF-Token" not in h:
            h["X-CSRF-Token"] = self.csrf
        if isinstance(body, (dict, list)):
            body = json.dumps(body)
            h.setdefault("Content-Type", "application/json")
        if isinstance(body, str):
            body = body.encode()
        try:
            self.conn.request(method, path, body=body, headers=h)
            r = self.conn.getresponse()
        except (http.client.HTTPException, OSError):
            self.conn.close()
            self.conn = self._connect()
            self.conn.request(method, path, body=body, headers=h)
            r = self.conn.getresponse()
        data = r.read()
        headers = {k: v for k, v in r.getheaders()}
        for k, v in r.getheaders():
            if k.lower() == "set-cookie" and v.startswith("skyloft_session="):
                value = v.split(";", 1)[0].split("=", 1)[1]
                self.cookie = value or None
        return Answer(r.status, headers, data)

    def sign_in(self, user, password=None):
        a = self.request("POST", "/api/session", {"user": user, "password": password or user + "-pw"})
        if a.status == 200:
            self.csrf = a.json()["csrf"]
        return a


def control(method, path, body=None):
    req = urllib.request.Request(CONTROL + path, method=method,
                                 data=None if body is None else json.dumps(body).encode(),
                                 headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(req, timeout=30) as r:
        text = r.read()
        return json.loads(text) if text else None


def new_account(name):
    """An account at the fake of the service, which its authorise page
    then signs in."""
    acct = control("POST", "/accounts", {"display_name": name, "email": name.lower().replace(" ", ".") + "@example.org"})
    control("POST", "/config", {"authorize_account": acct["account_id"]})
    return acct


def connect_by_code(console, name):
    """Connects the console's user to a new account with a pasted code."""
    acct = new_account(name)
    code = control("POST", "/accounts/%s/codes" % urllib.parse.quote(acct["account_id"]), {})["code"]
    a = console.request("POST", "/api/connect/code", {"code": code})
    assert a.status == 200, a.body
    return acct


def follow_authorise(url):
    """Opens the authorise address as the browser would; the address the
    service sends the browser on to."""
    parts = urllib.parse.urlsplit(url)
    conn = http.client.HTTPSConnection(parts.hostname, parts.port or 443, context=ssl.create_default_context(),
                                       timeout=30)
    conn.request("GET", parts.path + "?" + parts.query)
    r = conn.getresponse()
    r.read()
    conn.close()
    assert r.status == 302, r.status
    return r.getheader("Location")
