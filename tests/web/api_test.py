#!/usr/bin/python3
"""The console's JSON API from the outside, inside the console fixture
(tests/web/console.sh): who may do what, and what bad input gets."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import socket  # noqa: E402
import stat  # noqa: E402
import threading  # noqa: E402
import time  # noqa: E402
import urllib.parse  # noqa: E402

from console_client import (Console, HOST, PORT, connect_by_code, control, follow_authorise,  # noqa: E402
                            new_account)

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


def wait_for(check, seconds=30):
    end = time.time() + seconds
    while time.time() < end:
        value = check()
        if value:
            return value
        time.sleep(0.2)
    return check()


def token_file(user):
    try:
        with open("/home/%s/.skyloft-dropbox/access_token.json" % user, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return None


class Connect(unittest.TestCase):
    def test_redirect_with_state_once(self):
        erin = Console()
        self.assertEqual(erin.sign_in("erin").status, 200)
        new_account("Erin E")
        # A state the console never handed out changes nothing.
        bad = Console().request("GET", "/oauth/callback?state=" + "0" * 64 + "&code=abc")
        self.assertEqual(bad.status, 400)
        self.assertFalse(erin.request("GET", "/api/me").json()["connected"])

        a = erin.request("POST", "/api/connect")
        self.assertEqual(a.status, 200, a.body)
        url = a.json()["url"]
        self.assertIn("&state=", url)
        back = urllib.parse.urlsplit(follow_authorise(url))
        self.assertEqual((back.hostname, back.port, back.path), (HOST, PORT, "/oauth/callback"))
        # The service's redirect carries no cookie of the console's.
        done = Console().request("GET", back.path + "?" + back.query)
        self.assertEqual(done.status, 200, done.body)
        self.assertIn(b"connected", done.body)
        self.assertEqual(done.header("Content-Type"), "text/html; charset=utf-8")
        me = erin.request("GET", "/api/me").json()
        self.assertTrue(me["connected"])
        self.assertEqual((me["account"]["name"], me["account"]["email"]), ("Erin E", "erin.e@example.org"))

        token = token_file("erin")
        again = Console().request("GET", back.path + "?" + back.query)
        self.assertEqual(again.status, 400)
        self.assertEqual(token_file("erin"), token)
        # The page moves on to My sync with the reason, escaped for its query.
        self.assertRegex(again.body, rb'url=/\?connect=failed&amp;why=[A-Za-z0-9%._~-]+"')

    def test_pasted_code(self):
        carol = Console()
        self.assertEqual(carol.sign_in("carol").status, 200)
        for code in ("", "a b", "../../x", "x" * 600):
            with self.subTest(code=code):
                a = carol.request("POST", "/api/connect/code", {"code": code})
                self.assertEqual((a.status, a.json()["field"]), (400, "code"))
        self.assertEqual(carol.request("POST", "/api/connect/code", {"code": "notacodeoftheservice"}).status, 400)
        self.assertIsNone(token_file("carol"))
        connect_by_code(carol, "Carol C")
        self.assertTrue(carol.request("GET", "/api/me").json()["connected"])
        self.assertEqual(carol.request("POST", "/api/disconnect").status, 200)
        self.assertFalse(carol.request("GET", "/api/me").json()["connected"])
        self.assertIsNone(token_file("carol"))


SETTINGS = "/home/dave/.skyloft-dropbox/setting.json"


class SyncSettings(unittest.TestCase):
    """dave, connected, with his daemon started by alice the admin."""

    @classmethod
    def setUpClass(cls):
        cls.dave = Console()
        assert cls.dave.sign_in("dave").status == 200
        cls.account = connect_by_code(cls.dave, "Dave D")
        cls.alice = Console()
        assert cls.alice.sign_in("alice").status == 200
        for path in ("/Photos", "/Photos/2024", "/Docs"):
            control("POST", "/accounts/%s/folders" % urllib.parse.quote(cls.account["account_id"]), {"path": path})
        got = cls.dave.request("GET", "/api/settings").json()
        cls.settings = got["settings"]
        cls.roots = got["roots"]
        for who, method, path, body in [(cls.dave, "PUT", "/api/settings", cls.settings),
                                        (cls.alice, "POST", "/api/users/dave/enable", None),
                                        (cls.alice, "POST", "/api/daemons/start", None)]:
            a = who.request(method, path, body)
            assert a.status == 200, (path, a.body)
        status = wait_for(lambda: cls.dave.request("GET", "/api/status").json().get("state") == "Idle")
        assert status, cls.dave.request("GET", "/api/status").body

    def put(self, **changes):
        doc = dict(self.settings)
        for key, value in changes.items():
            if value is ...:
                doc.pop(key, None)
            else:
                doc[key] = value
        return self.dave.request("PUT", "/api/settings", doc)

    def test_written_for_the_user_alone(self):
        st = os.lstat(SETTINGS)
        self.assertEqual(stat.S_IMODE(st.st_mode), 0o600)
        self.assertEqual(st.st_uid, 2004)
        self.assertEqual(self.roots, ["/homes/dave"])

    def test_bad_values_name_their_field_and_write_nothing(self):
        before = open(SETTINGS, "rb").read()
        for field, value in [("local_root", "/homes/bob/x"), ("local_root", "/homes/dave"),
                             ("local_root", "/homes/dave/../bob/x"), ("local_root", 5),
                             ("local_root", "/homes/dave/.skyloft-dropbox/x"), ("local_root", "/nosuchshare/x"),
                             ("size_limit", -1), ("size_limit", "10"), ("size_limit", 1.5), ("size_limit", True),
                             ("upload_limit", 2 ** 31), ("upload_limit", -5), ("upload_limit", None),
                             ("download_limit", "fast"), ("upload", "yes"), ("download", 1),
                             ("delete_local", "no"), ("delete_remote", None), ("version", 3),
                             ("filter_extname", "tmp"), ("filter_extname", [1]), ("filter_extname", ["a/b"]),
                             ("user_def_extname", [""]), ("filter_path", ["../x"]), ("filter_path", ["relative"]),
                             ("filter_path", "x"), ("filter_path", [""]), ("filter_path", ["/a/./b"]),
                             ("upload", ...), ("filter_path", ...), ("colour", "blue")]:
            with self.subTest(field=field, value=value):
                a = self.put(**{field: value})
                self.assertEqual(a.status, 400, a.body)
                self.assertEqual(a.json()["field"], field)
                self.assertEqual(open(SETTINGS, "rb").read(), before)

    def test_taken_up_by_the_running_daemon_and_the_folders(self):
        a = self.put(upload_limit=321, filter_path=["/photos"])
        self.assertEqual(a.status, 200, a.body)
        self.assertEqual(a.json()["upload_limit"], 321)

        def logged():
            lines = self.dave.request("GET", "/api/activity").json()["lines"]
            return any("upload limit 321 KiB/s" in line for line in lines)

        self.assertTrue(wait_for(logged))

        def top():
            a = self.dave.request("GET", "/api/folders?path=")
            return a.json() if a.status == 200 and len(a.json()["folders"]) == 2 else None

        listed = wait_for(top)
        self.assertIsNotNone(listed)
        self.assertEqual([(f["path"], f["excluded"]) for f in listed["folders"]],
                         [("/Docs", False), ("/Photos", True)])
        inner = self.dave.request("GET", "/api/folders?path=" + urllib.parse.quote("/Photos")).json()
        self.assertEqual([(f["name"], f["excluded"]) for f in inner["folders"]], [("2024", True)])
        for path in ("/Nothing", "../etc", "/Photos/../.."):
            with self.subTest(path=path):
                self.assertIn(self.dave.request("GET", "/api/folders?path=" + urllib.parse.quote(path)).status,
                              (400, 404))

    def test_pause_resume_and_the_admin_view(self):
        self.assertEqual(self.dave.request("POST", "/api/actions/pause").json(), {"paused": True})
        self.assertTrue(wait_for(lambda: self.dave.request("GET", "/api/status").json().get("paused")))
        self.assertEqual(self.dave.request("POST", "/api/actions/resume").json(), {"paused": False})
        users = {u["user"]: u for u in self.alice.request("GET", "/api/users").json()["users"]}
        self.assertEqual(sorted(users), ["alice", "bob", "carol", "dave", "erin", "mallory"])
        self.assertTrue(users["dave"]["enabled"] and users["dave"]["connected"] and users["dave"]["running"])
        self.assertFalse(users["bob"]["enabled"] or users["bob"]["running"])


SHARES = "/usr/local/Wharfbay/etc/shares.json"  # the platform's share configuration


class SyncFolderPlaces(unittest.TestCase):
    """mallory's sync folder may be in a share mallory may write, not in
    another."""

    def setUp(self):
        for name, mode, group in (("team", 0o2775, 2100), ("archive", 0o755, 0)):
            os.makedirs("/run/shares/" + name, exist_ok=True)
            os.chown("/run/shares/" + name, 0, group)
            os.chmod("/run/shares/" + name, mode)
        os.makedirs(os.path.dirname(SHARES), exist_ok=True)
        with open(SHARES, "w") as f:
            f.write('{"shares": [{"name": "Team", "path": "/run/shares/team"},'
                    ' {"name": "Archive", "path": "/run/shares/archive"},'
                    ' {"name": "homes", "path": "/home", "recycle_bin": true}]}')

    def tearDown(self):
        os.unlink(SHARES)

    def test_writable_shares_are_offered_and_taken(self):
        mallory = Console()
        self.assertEqual(mallory.sign_in("mallory").status, 200)
        connect_by_code(mallory, "Mallory M")
        got = mallory.request("GET", "/api/settings").json()
        self.assertEqual(got["roots"], ["/homes/mallory", "/Team"])
        doc = dict(got["settings"])
        for root, status in (("/Archive/mallory", 400), ("/Team/mallory", 200), ("/homes/mallory/box", 200)):
            with self.subTest(root=root):
                doc["local_root"] = root
                a = mallory.request("PUT", "/api/settings", doc)
                self.assertEqual(a.status, status, a.body)
                if status == 400:
                    self.assertEqual(a.json()["field"], "local_root")


class Load(unittest.TestCase):
    def test_a_silent_client_is_dropped_while_others_are_served(self):
        silent = socket.create_connection((HOST, PORT))
        started = time.time()
        self.assertEqual(Console().request("GET", "/").status, 200)
        silent.settimeout(30)
        # Closed, after a TLS alert at most.
        while silent.recv(1024):
            pass
        took = time.time() - started
        limit = int(os.environ.get("SKYTEST_CLIENT_TIMEOUT", "15"))
        self.assertGreaterEqual(took, limit - 1)
        self.assertLess(took, limit + 10)

    def test_many_users_polling_at_once(self):
        users = ["alice", "bob", "carol", "dave", "erin", "mallory"]
        failures = []

        def poll(i):
            c = Console()
            try:
                if c.sign_in(users[i % len(users)]).status != 200:
                    failures.append((i, "sign-in"))
                    return
                for _ in range(10):
                    a = c.request("GET", "/api/status")
                    if a.status != 200 or "running" not in a.json():
                        failures.append((i, a.status))
            except Exception as e:  # noqa: BLE001
                failures.append((i, repr(e)))

        threads = [threading.Thread(target=poll, args=(i,)) for i in range(64)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual(failures, [])


if __name__ == "__main__":
    unittest.main(verbosity=2)
