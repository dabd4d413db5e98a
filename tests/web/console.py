"""What the browser tests of the web console stand on, inside the console
fixture (tests/web/console.sh): the NAS with the console and the fake of
the service, and a headless Chromium driven through its WebDriver. Every
wait is bounded."""

import json
import os
import subprocess
import tempfile
import time
import urllib.request

from selenium import webdriver
from selenium.common.exceptions import NoSuchElementException, StaleElementReferenceException, WebDriverException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BASE = os.environ.get("SKYTEST_CONSOLE_URL", "https://localhost:5443").rstrip("/") + "/"
DESKTOP = (1200, 900)
PHONE = (390, 844)


def password(user):
    """Every sandbox user's password in the console fixture."""
    return user + "-pw"


def wait_until(seconds, what, test):
    """test()'s first true value; AssertionError naming `what` after `seconds`."""
    end = time.monotonic() + seconds
    while True:
        value = test()
        if value:
            return value
        if time.monotonic() > end:
            raise AssertionError("waited %d s in vain for %s" % (seconds, what))
        time.sleep(0.2)


def cache_value(build, key):
    with open(os.path.join(build, "CMakeCache.txt")) as f:
        for line in f:
            if line.startswith(key + ":"):
                return line.split("=", 1)[1].strip()
    raise KeyError(key)


def print_console_log():
    """The console's diagnostics, last lines, for a failing case."""
    path = os.path.join(os.environ.get("SKYTEST_CONSOLE_STATE", "/nonexistent"), "console.err")
    if os.path.exists(path):
        with open(path, errors="replace") as f:
            print("-- the console's diagnostics, last lines:\n" + "".join(f.readlines()[-30:]))


class Machine:
    """The NAS inside the sandbox as tests/web/console.sh sets it up: the
    application installed from `build`, the service's fake, the console."""

    def __init__(self, build):
        if os.environ.get("SKYLOFT_SANDBOX") != "1" or "SKYTEST_FAKE_CONTROL" not in os.environ:
            raise RuntimeError("run inside tests/sandbox/sandbox.sh tests/web/console.sh BUILD")
        self.app = cache_value(build, "SKYLOFT_APP_DIR")
        self.control_url = os.environ["SKYTEST_FAKE_CONTROL"]

    # --- the service's fake --------------------------------------------------
    def control(self, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.control_url + path, data=data,
                                     headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(req, timeout=10) as r:
            return json.loads(r.read())

    def account(self, name, email):
        return self.control("/accounts", {"display_name": name, "email": email})["account_id"]

    def remote_paths(self, account):
        tree = self.control("/accounts/%s/tree" % account)
        return {e["path_display"] for e in tree["entries"]}

    # --- the NAS -------------------------------------------------------------
    def ctl(self, *args):
        return subprocess.run([os.path.join(self.app, "bin/skyloft_ctl")] + list(args),
                              capture_output=True, text=True, timeout=60)

    def settings_text(self, user):
        """setting.json's text, or None while there is none."""
        try:
            with open("/home/%s/.skyloft-dropbox/setting.json" % user) as f:
                return f.read()
        except FileNotFoundError:
            return None

    def write_as(self, user, path, text):
        """A file written by `user` (their own uid), as a program of theirs would."""
        subprocess.run(["setpriv", "--reuid=" + user, "--regid=" + user, "--init-groups",
                        "sh", "-c", 'mkdir -p "$(dirname "$1")" && printf %s "$2" >"$1"', "sh", path, text],
                       check=True)

    def link_as(self, user, target, path):
        """A symbolic link made by `user`."""
        subprocess.run(["setpriv", "--reuid=" + user, "--regid=" + user, "--init-groups",
                        "ln", "-s", target, path], check=True)

    def stop(self):
        self.ctl("stopall")


class Browser:
    """A headless Chromium with a fresh profile, on the console."""

    def __init__(self, shots, name):
        self.shots = shots
        self.name = name
        o = webdriver.ChromeOptions()
        o.binary_location = "/usr/bin/chromium"
        for a in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                  "--disable-background-networking", "--disable-component-update", "--disable-sync",
                  "--hide-scrollbars", "--window-size=%d,%d" % DESKTOP,
                  # the console's certificate is its own, the service fake's the sandbox's
                  "--ignore-certificate-errors",
                  "--user-data-dir=" + tempfile.mkdtemp(prefix="chromium-")):
            o.add_argument(a)
        if os.geteuid() == 0:
            o.add_argument("--no-sandbox")
        o.set_capability("goog:loggingPrefs", {"browser": "ALL"})
        self.d = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=o)
        self.d.set_page_load_timeout(30)
        failed = os.path.join(shots, "%s-failed.png" % name)
        if os.path.exists(failed):
            os.unlink(failed)

    def quit(self):
        self.d.quit()

    def open(self, page=""):
        self.d.get(BASE + page)

    def find(self, css):
        return self.d.find_element(By.CSS_SELECTOR, css)

    def all(self, css):
        return self.d.find_elements(By.CSS_SELECTOR, css)

    def text(self, css):
        return self.find(css).text

    def visible(self, css):
        found = self.all(css)
        return bool(found) and found[0].is_displayed()

    def wait(self, seconds, what, test):
        try:
            # The pages redraw what they poll: an element may go while it is read.
            return WebDriverWait(self.d, seconds, poll_frequency=0.2,
                                 ignored_exceptions=(NoSuchElementException, StaleElementReferenceException)
                                 ).until(lambda d: test())
        except WebDriverException as e:
            os.makedirs(self.shots, exist_ok=True)
            self.d.save_screenshot(os.path.join(self.shots, "%s-failed.png" % self.name))
            print_console_log()
            raise AssertionError("waited %d s in vain for %s (at %s)" % (seconds, what, self.d.current_url)) from e

    def wait_text(self, css, text, seconds=10):
        """The element's text once it holds `text`."""
        return self.wait(seconds, "%r in %s" % (text, css),
                         lambda: self.all(css) and text in self.all(css)[0].text and self.all(css)[0].text)

    def click(self, css):
        """A click on the element, brought to the middle of the window first
        (the settings' save bar stays at the bottom)."""
        e = self.find(css)
        self.d.execute_script("arguments[0].scrollIntoView({block: 'center'})", e)
        e.click()

    def button(self, label):
        """The visible button whose text is exactly `label`."""
        for b in self.all("button"):
            if b.is_displayed() and b.text.strip() == label:
                return b
        raise AssertionError("no button %r on %s" % (label, self.d.current_url))

    def fill(self, label, value):
        """The input labelled `label` set to `value`."""
        field = self.d.find_element(By.XPATH, '//label[normalize-space()="%s"]' % label)
        box = self.find("#" + field.get_attribute("for"))
        self.d.execute_script("arguments[0].scrollIntoView({block: 'center'})", box)
        box.clear()
        box.send_keys(value)
        return box

    def fetch(self, method, path):
        """The HTTP status of a request the page itself makes, with its cookie."""
        return self.d.execute_async_script(
            "const done = arguments[2];"
            "fetch(arguments[1], {method: arguments[0], credentials: 'same-origin'})"
            ".then(r => done(r.status), () => done(0));", method, path)

    def sign_in(self, user, secret=None):
        self.open("signin.html")
        self.fill("User name", user)
        self.fill("Password", password(user) if secret is None else secret)
        self.button("Sign in").click()

    def sign_out(self):
        self.find("#sign-out").click()
        self.wait(10, "the sign-in page", lambda: self.d.current_url.endswith("signin.html"))

    def page_errors(self):
        """What the page's script or the CSP complained about (a refused
        request is the API's answer, not a fault of the page)."""
        return [e["message"] for e in self.d.get_log("browser")
                if e["level"] == "SEVERE" and e.get("source") != "network"]

    def screenshot(self, page):
        """The whole page at desktop and at phone width, as test artefacts."""
        os.makedirs(self.shots, exist_ok=True)
        for size, (w, h) in (("desktop", DESKTOP), ("phone", PHONE)):
            self.d.set_window_size(w, h)
            time.sleep(0.3)
            full = self.d.execute_script("return document.documentElement.scrollHeight")
            self.d.set_window_size(w, max(h, full + 140))
            time.sleep(0.3)
            self.d.save_screenshot(os.path.join(self.shots, "%s-%s.png" % (page, size)))
        self.d.set_window_size(*DESKTOP)
