"""The web console in a real browser, against the fake of the service, as
NAS users use it; alice is the administrator. One case per sandbox:

    tests/sandbox/sandbox.sh tests/web/console.sh BUILD \
        /usr/bin/python3 tests/web/console_test.py --build BUILD --shots DIR Case.test_name
"""

import argparse
import json
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from console import Browser, Machine, wait_until  # noqa: E402

ARGS = None
SAME_MESSAGE = "The user name or the password is wrong."


class ConsoleCase(unittest.TestCase):
    """A NAS with the console running; `self.b` a browser on it."""

    def setUp(self):
        self.m = Machine(ARGS.build)
        self.addCleanup(self.m.stop)
        self.b = Browser(ARGS.shots, self.id().split(".")[-1])
        self.addCleanup(self.b.quit)

    def tearDown(self):
        # A script error or a CSP refusal is a fault of the page.
        self.assertEqual(self.b.page_errors(), [])

    # --- helpers ------------------------------------------------------------
    def signed_in_as(self, user):
        self.b.sign_in(user)
        self.b.wait_text("#who-name", user)

    def connected(self, user, account):
        """`user` enabled, logged in with a code as the controller does, and the daemons started."""
        self.assertEqual(self.m.ctl("enable", user).returncode, 0)
        code = self.m.control("/accounts/%s/codes" % account, {"offline": True})["code"]
        self.assertEqual(self.m.ctl("login", user, code).returncode, 0)
        self.assertEqual(self.m.ctl("startall").returncode, 0)

    def daemon_done(self, user):
        """The user's daemon says Idle with nothing pending (the controller asks it)."""
        try:
            s = json.loads(self.m.ctl("status", user, "status").stdout)
        except ValueError:
            return False
        return s["state"] == "Idle" and not any(s["pending"].values())

    def state_is(self, words, seconds=30):
        self.b.wait_text("#state", words, seconds)


class SignIn(ConsoleCase):
    def test_sign_in_needs_the_password_and_ends_with_sign_out(self):
        b = self.b
        b.open()
        b.wait(10, "the sign-in page", lambda: b.d.current_url.endswith("signin.html"))
        for user, password in (("bob", "not-his-password"), ("nobody-here", "nobody-here-pw")):
            b.sign_in(user, password)
            b.wait_text("#signin-error", SAME_MESSAGE)
            self.assertTrue(b.d.current_url.endswith("signin.html"))
        b.screenshot("signin")
        self.signed_in_as("bob")
        self.assertEqual(b.find("h1").text, "My sync")
        b.wait_text("#state", "Not running")
        b.screenshot("new-user")
        b.find("#nav-settings").click()
        b.wait_text("#notice", "Connect Dropbox on “My sync” first")
        self.assertFalse(b.find("#save").is_enabled())
        self.assertEqual(b.fetch("GET", "api/me"), 200)
        b.sign_out()
        self.assertEqual(b.fetch("GET", "api/me"), 401)
        b.open()
        b.wait(10, "the sign-in page again", lambda: b.d.current_url.endswith("signin.html"))

    def test_a_user_cannot_reach_the_admin_page(self):
        b = self.b
        self.signed_in_as("bob")
        self.assertFalse(b.all("#nav-admin"))
        b.open("admin.html")
        b.wait(10, "the refusal", lambda: b.visible("#refused") or not b.d.current_url.endswith("admin.html"))
        self.assertFalse(b.visible("#users"))
        b.screenshot("admin-refused")
        for method, path in (("GET", "api/users"), ("POST", "api/daemons/start"), ("POST", "api/users/bob/enable")):
            self.assertEqual(b.fetch(method, path), 403, path)


class Account(ConsoleCase):
    def test_admin_enables_user_connects_admin_starts_and_user_watches(self):
        b, m = self.b, self.m
        account = m.account("Carol Example", "carol@example.com")
        m.control("/accounts/%s/space" % account, {"allocated": 2 * 1024 ** 3, "used": 512 * 1024 ** 2})

        # The admin enables carol.
        self.signed_in_as("alice")
        b.find("#nav-admin").click()
        b.wait_text("#user-carol", "carol")
        b.find("#enable-carol").click()
        b.wait(10, "carol enabled", lambda: b.all("#disable-carol"))
        self.assertIn('"carol"', open(os.path.join(m.app, "etc/userlist.json")).read())
        b.sign_out()

        # carol connects through the service's authorise page and its redirect.
        self.signed_in_as("carol")
        b.wait_text("#enabled-note", "turned Dropbox sync on")
        b.button("Connect Dropbox").click()
        b.wait(20, "back on My sync, connected", lambda: b.visible("#account-box"))
        b.wait_text("#notice", "Dropbox is connected")
        self.assertEqual(b.text("#account-name"), "Carol Example")
        self.assertEqual(b.text("#account-email"), "carol@example.com")
        self.assertEqual(b.text("#quota-text"), "512 MiB of 2.0 GiB used")
        bar = b.find("#quota-bar")
        self.assertAlmostEqual(float(bar.get_attribute("value")) / float(bar.get_attribute("max")), 0.25, 2)
        self.state_is("Not running")
        b.sign_out()

        # The admin starts every daemon; carol's runs.
        self.signed_in_as("alice")
        b.find("#nav-admin").click()
        b.button("Start all").click()
        b.wait(20, "carol running", lambda: "Up to date" in b.text("#user-carol"))
        b.screenshot("admin")
        b.sign_out()

        # carol sees her daemon idle, a new file in the activity, pauses and resumes.
        self.signed_in_as("carol")
        self.state_is("Up to date")
        m.write_as("carol", "/home/carol/skyloft-dropbox/report.txt", "quarterly figures")
        # The daemon lets a file rest ten seconds before sending it.
        b.wait_text("#activity", "report.txt", 40)
        wait_until(10, "report.txt on the service", lambda: "/report.txt" in m.remote_paths(account))
        # An item the sync cannot take is shown with its path and what to do.
        m.link_as("carol", "/etc/hostname", "/home/carol/skyloft-dropbox/hostname-link")
        b.wait_text("#errors", "/hostname-link", 30)
        self.assertIn("Links, pipes, sockets and devices are never synced", b.text("#errors"))
        b.screenshot("sync")
        b.button("Pause").click()
        self.state_is("Paused", 10)
        b.wait(10, "the Resume button", lambda: b.find("#pause").text == "Resume")
        self.assertIn('"paused":true', m.ctl("status", "carol", "status").stdout.replace(" ", ""))
        b.button("Resume").click()
        self.state_is("Up to date", 15)
        self.assertEqual(b.find("#pause").text, "Pause")

        # Disconnecting asks first, and then forgets the account.
        b.button("Disconnect").click()
        self.assertTrue(b.visible("#disconnect-confirm"))
        b.button("Cancel").click()
        self.assertTrue(b.visible("#account-box"))
        b.button("Disconnect").click()
        b.button("Yes, disconnect").click()
        b.wait(20, "Connect Dropbox again", lambda: b.visible("#connect-box"))
        self.assertFalse(os.path.exists("/home/carol/.skyloft-dropbox/access_token.json"))


class Settings(ConsoleCase):
    def test_limits_and_selective_sync_reach_the_file_and_the_daemon(self):
        b, m = self.b, self.m
        account = m.account("Dave Example", "dave@example.com")
        for folder in ("/Photos", "/Photos/Raw", "/Work"):
            m.control("/accounts/%s/folders" % account, {"path": folder})
        self.connected("dave", account)
        self.signed_in_as("dave")
        self.state_is("Up to date")

        b.find("#nav-settings").click()
        b.wait(10, "the folder tree", lambda: b.all('#folder-tree input[data-path="/Photos"]'))
        before = m.settings_text("dave")

        # A value the server refuses is shown at its field, and nothing is written.
        b.fill("Upload limit (KiB/s)", "99999999999")
        b.button("Save settings").click()
        b.wait(10, "the error at the upload limit", lambda: b.visible("#err-upload_limit"))
        self.assertEqual(m.settings_text("dave"), before)

        b.fill("Upload limit (KiB/s)", "64")
        b.fill("Download limit (KiB/s)", "128")
        b.fill("Largest file to sync (MiB)", "5")
        b.click("#ext-bak")
        b.fill("Other extensions to skip", "iso, .log")
        b.click('#folder-tree input[data-path="/Photos"]')  # leave out /Photos, /Photos/Raw with it
        self.assertIn("Excluding a folder never deletes anything on either side", b.text("#tree-title + p + p"))
        b.button("Save settings").click()
        b.wait_text("#save-status", "Saved")
        b.screenshot("settings")

        saved = json.loads(m.settings_text("dave"))
        self.assertEqual((saved["upload_limit"], saved["download_limit"], saved["size_limit"]),
                         (64, 128, 5 * 1024 * 1024))
        self.assertEqual(saved["filter_extname"], ["bak"])
        self.assertEqual(saved["user_def_extname"], ["iso", "log"])
        self.assertEqual(saved["filter_path"], ["/Photos"])
        untouched = {"local_root": "/homes/dave/skyloft-dropbox", "upload": True, "download": True,
                     "delete_remote": False, "delete_local": False, "version": 2}
        self.assertEqual({k: saved[k] for k in untouched}, untouched)

        # The running daemon takes them up: the excluded folder's new file and
        # a skipped extension stay on the NAS; the rest goes up.
        sync = "/home/dave/skyloft-dropbox"
        m.write_as("dave", sync + "/Photos/new.jpg", "left out")
        m.write_as("dave", sync + "/Work/old.bak", "left out")
        m.write_as("dave", sync + "/Work/plan.txt", "synced")
        wait_until(40, "plan.txt on the service", lambda: "/Work/plan.txt" in m.remote_paths(account))
        wait_until(20, "nothing left to upload", lambda: self.daemon_done("dave"))
        remote = m.remote_paths(account)
        self.assertNotIn("/Photos/new.jpg", remote)
        self.assertNotIn("/Work/old.bak", remote)
        # Excluding deleted nothing on either side.
        self.assertIn("/Photos/Raw", remote)
        self.assertTrue(os.path.isdir(sync + "/Photos/Raw"))

        # The page shows what was saved, and the daemon says what it took up.
        b.d.refresh()
        b.wait(10, "the saved settings", lambda: b.find("#upload_limit").get_attribute("value") == "64")
        b.wait(10, "the tree", lambda: b.all('#folder-tree input[data-path="/Photos"]'))
        self.assertFalse(b.find('#folder-tree input[data-path="/Photos"]').is_selected())
        self.assertTrue(b.find('#folder-tree input[data-path="/Work"]').is_selected())
        b.find("#nav-sync").click()
        b.wait_text("#activity", "upload limit 64 KiB/s, download limit 128 KiB/s")


def main():
    global ARGS
    p = argparse.ArgumentParser()
    p.add_argument("--build", required=True)
    p.add_argument("--shots", required=True)
    ARGS, rest = p.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
