#!/usr/bin/python3
"""The console's JSON API from the outside, inside the console fixture
(tests/web/console.sh): who may do what, and what bad input gets."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from console_client import Console  # noqa: E402

WRONG = "Wrong user name or password"

# Every call of the API that needs a session, as (method, path).
READS = [("GET", "/api/me"), ("GET", "/api/status"), ("GET", "/api/settings"),
         ("GET", "/api/folders?path=/"), ("GET", "/api/activity"), ("GET", "/api/users")]
WRITES = [("DELETE", "/api/session"), ("POST", "/api/actions/pause"), ("POST", "/api/actions/resume"),
          ("POST", "/api/actions/rescan"), ("PUT", "/api/settings"), ("POST", "/api/connect"),
          ("POST", "/api/connect/code"), ("POST", "/api/disconnect"),
          ("POST", "/api/users/bob/enable"), ("POST", "/api/users/bob/disable"),
          ("POST", "/api/daemons/start"), ("POST", "/api/daemons/stop")]
# A body each write would accept, so that only the token decides.
BODIES = {"/api/settings": {}, "/api/connect/code": {"code": "abc"}}


class SignIn(unittest.TestCase):
    def test_refusals_look_alike(self):
        for user, password in [("alice", "bob-pw"), ("nobody", "nobody-pw"), ("root", "root-pw"),
                               ("nohome", "nohome-pw"), ("alice", "alice-pw "), ("../alice", "alice-pw"),
                               ("skyloft-web", "x")]:
            with self.subTest(user=user, password=password):
                a = Console().sign_in(user, password)
                self.assertEqual(a.status, 401)
                self.assertEqual(a.json(), {"error": WRONG, "field": None})
                self.assertIsNone(a.header("Set-Cookie"))

    def test_session_cookie_and_identity(self):
        c = Console()
        a = c.sign_in("bob")
        self.assertEqual(a.status, 200, a.body)
        self.assertEqual(a.json()["user"], "bob")
        self.assertFalse(a.json()["admin"])
        cookie = a.header("Set-Cookie")
        value = cookie.split(";")[0].split("=", 1)[1]
        self.assertRegex(value, "^[0-9a-f]{64}$")
        for attribute in ("HttpOnly", "Secure", "SameSite=Strict", "Path=/"):
            self.assertIn(attribute, [p.strip() for p in cookie.split(";")])
        me = c.request("GET", "/api/me").json()
        self.assertEqual((me["user"], me["admin"], me["csrf"]), ("bob", False, c.csrf))
        self.assertEqual(c.request("DELETE", "/api/session").status, 200)
        self.assertEqual(c.request("GET", "/api/me").status, 401)

    def test_failures_slow_down(self):
        c = Console()
        for _ in range(5):
            self.assertEqual(c.sign_in("carol", "nope").status, 401)
        a = c.sign_in("carol")
        self.assertEqual(a.status, 429)
        self.assertGreater(int(a.header("Retry-After")), 0)
        # Another user from another address is not held up by carol's.
        self.assertEqual(Console().sign_in("dave").status, 200)

    def test_bad_bodies_name_their_field(self):
        for body, field in [("{", None), ("[1]", None), ("", None), ('{"user": "alice"}', "password"),
                            ('{"password": "x"}', "user"), ('{"user": 7, "password": "x"}', "user"),
                            ('{"user": "alice", "password": null}', "password"),
                            ('{"user": "alice", "password": "alice-pw"} x', None)]:
            with self.subTest(body=body):
                a = Console().request("POST", "/api/session", body, headers={"Content-Type": "application/json"})
                self.assertEqual(a.status, 400)
                self.assertEqual(a.json()["field"], field)


class Access(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.alice = Console()
        cls.bob = Console()
        assert cls.alice.sign_in("alice").status == 200
        assert cls.bob.sign_in("bob").status == 200

    def test_no_cookie(self):
        for method, path in READS + WRITES:
            with self.subTest(method=method, path=path):
                a = Console().request(method, path, BODIES.get(path.split("?")[0], {}))
                self.assertEqual(a.status, 401, a.body)
                self.assertIn("error", a.json())

    def test_unknown_or_expired_cookie(self):
        c = Console()
        c.cookie = "0" * 64
        self.assertEqual(c.request("GET", "/api/me").status, 401)

    def test_csrf_missing_or_wrong(self):
        for method, path in WRITES:
            for token in (None, "", "0" * 64, self.bob.csrf):
                with self.subTest(method=method, path=path, token=token):
                    headers = {} if token is None else {"X-CSRF-Token": token}
                    a = self.alice.request(method, path, BODIES.get(path, {}), headers=headers, csrf=False)
                    self.assertEqual(a.status, 403, a.body)
        self.assertEqual(self.alice.request("GET", "/api/me").status, 200)

    def test_another_users_session_acts_as_that_user(self):
        me = self.bob.request("GET", "/api/me").json()
        self.assertEqual(me["user"], "bob")
        for method, path in [("GET", "/api/users"), ("POST", "/api/users/bob/enable"),
                             ("POST", "/api/daemons/start")]:
            with self.subTest(path=path):
                self.assertEqual(self.bob.request(method, path).status, 403)

    def test_unknown_calls(self):
        for method, path in [("GET", "/api/nothing"), ("POST", "/api/actions/explode"), ("GET", "/api/session"),
                             ("POST", "/api/users/alice/promote"), ("POST", "/api/daemons/reboot"),
                             ("POST", "/api/users/nosuchuser/enable")]:
            with self.subTest(path=path):
                self.assertEqual(self.alice.request(method, path).status, 404)


class Transport(unittest.TestCase):
    def test_security_headers(self):
        for path in ("/", "/api/me"):
            with self.subTest(path=path):
                a = Console().request("GET", path)
                csp = a.header("Content-Security-Policy")
                self.assertIn("frame-ancestors 'none'", csp)
                self.assertIn("script-src 'self'", csp)
                self.assertNotIn("unsafe-inline", csp)
                self.assertEqual(a.header("X-Content-Type-Options"), "nosniff")

    def test_asset_paths_stay_in_the_web_folder(self):
        for path in ["/../../../etc/passwd", "/%2e%2e/%2e%2e/etc/passwd", "/..%2f..%2fetc/passwd",
                     "/%2E%2E%2F%2E%2E%2Fetc%2Fpasswd", "/./index.html", "/.hidden", "//etc/passwd",
                     "/index.html/", "/..\\..\\etc\\passwd", "/web/../../etc/shadow"]:
            with self.subTest(path=path):
                a = Console().request("GET", path)
                self.assertEqual(a.status, 404, a.body[:80])
                self.assertNotIn(b"root:", a.body)
        self.assertEqual(Console().request("GET", "/").status, 200)

    def test_oversized_bodies(self):
        big = b"x" * (64 * 1024 + 1)
        for path in ("/api/session", "/api/settings", "/api/connect/code"):
            with self.subTest(path=path):
                a = Console().request("POST" if path != "/api/settings" else "PUT", path, big)
                self.assertEqual(a.status, 413)


if __name__ == "__main__":
    unittest.main(verbosity=2)
