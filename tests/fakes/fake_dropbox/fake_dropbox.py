#!/usr/bin/python3
"""A fake of the cloud storage service for the test suite.

Serves the service's host names over HTTPS (the names are mapped to
127.0.0.1 and the test CA is trusted inside the test sandbox), and a
plain-HTTP control API on 127.0.0.1 for the tests. When both listen it
writes the ready file (JSON: pid, control_port, https_port) and prints
one line "READY control_port=N https_port=M" on standard output.

Usage: fake_dropbox.py --state-dir DIR [--control-port N] [--https-port N]
       [--cert FILE --key FILE] [--client-id ID --client-secret SECRET]
"""

import argparse
import json
import os
import re
import signal
import sys
import threading
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import control        # noqa: E402
import faults         # noqa: E402
import httpd          # noqa: E402
import oauth          # noqa: E402
import reqlog         # noqa: E402
import service        # noqa: E402
import tree           # noqa: E402
import wire           # noqa: E402

SETTINGS = os.path.join(HERE, "..", "..", "..", "cmake", "settings.cmake")


def build_settings():
    """The defaults of the build settings (cmake/settings.cmake)."""
    values = {}
    try:
        with open(SETTINGS, encoding="utf-8") as f:
            for m in re.finditer(r'set\((SKYLOFT_\w+)\s+"([^"]*)"', f.read()):
                values[m.group(1)] = m.group(2)
    except OSError:
        pass
    return values


def setting(env, key, settings, fallback):
    return os.environ.get(env) or settings.get(key) or fallback


class Service:
    """Everything the service side and the control API share."""

    CONFIG_KEYS = ("page_size", "access_token_lifetime", "code_lifetime",
                   "authorize_account", "longpoll_max_wait", "longpoll_backoff",
                   "session_lifetime", "redirect_uri", "client_id", "client_secret",
                   "list_case_renames", "move_max_entries")

    def __init__(self, args):
        os.makedirs(args.state_dir, exist_ok=True)
        self.store = tree.Store(args.state_dir)
        self.log = reqlog.RequestLog(os.path.join(args.state_dir, "requests.jsonl"))
        self.oauth = oauth.OAuth(args.client_id, args.client_secret, self.log.add_secret)
        self.faults = faults.Faults(self.oauth.last_serial)
        # list_case_renames: report letter-case-only moves in listings (the
        # service does not); move_max_entries: the most entries one move takes
        self.config = {"authorize_account": None, "longpoll_max_wait": None,
                       "longpoll_backoff": None, "redirect_uri": args.redirect_uri,
                       "list_case_renames": False, "move_max_entries": 10000}
        hosts = {
            "rpc": [args.rpc_host],
            "content": [args.content_host],
            "notify": [args.notify_host],
            "oauth": [args.oauth_host, "api.dropbox.com", args.rpc_host],
            "web": [args.web_host],
        }
        self.wire = wire.WireLog()
        self.app = service.App(self.store, self.oauth, self.faults, self.log, hosts, self.config, self.wire)

    def configure(self, req):
        for key, value in req.items():
            if key not in self.CONFIG_KEYS:
                raise ValueError("unknown setting %s" % key)
            if key == "page_size":
                self.store.page_size = int(value)
            elif key == "access_token_lifetime":
                self.oauth.access_lifetime = value
            elif key == "code_lifetime":
                self.oauth.code_lifetime = value
            elif key == "session_lifetime":
                self.store.session_lifetime = value
            elif key == "client_id":
                self.oauth.client_id = value
            elif key == "client_secret":
                self.oauth.client_secret = value
                self.log.add_secret(value)
            else:
                self.config[key] = value

    def config_document(self):
        d = dict(self.config)
        d.update(page_size=self.store.page_size,
                 access_token_lifetime=self.oauth.access_lifetime,
                 code_lifetime=self.oauth.code_lifetime,
                 session_lifetime=self.store.session_lifetime,
                 client_id=self.oauth.client_id)
        return d


def main():
    s = build_settings()
    p = argparse.ArgumentParser(description="fake of the cloud storage service")
    p.add_argument("--state-dir", required=True)
    p.add_argument("--bind", default="127.0.0.1")
    p.add_argument("--https-port", type=int, default=443)
    p.add_argument("--control-port", type=int, default=0)
    p.add_argument("--ready-file")
    sandbox = os.environ.get("SANDBOX_DIR", "")
    p.add_argument("--cert", default=os.environ.get("SKYTEST_SERVICE_CERT",
                                                    os.path.join(sandbox, "service-cert.pem")))
    p.add_argument("--key", default=os.environ.get("SKYTEST_SERVICE_KEY",
                                                   os.path.join(sandbox, "service-key.pem")))
    p.add_argument("--client-id", default=setting("SKYTEST_CLIENT_ID", "SKYLOFT_CLIENT_ID", s,
                                                  "0placeholder0id"))
    p.add_argument("--client-secret", default=setting("SKYTEST_CLIENT_SECRET",
                                                      "SKYLOFT_CLIENT_SECRET", s,
                                                      "placeholdersec0"))
    p.add_argument("--redirect-uri", default=urllib.parse.unquote(
        setting("SKYTEST_REDIRECT_URI", "SKYLOFT_REDIRECT_URI", s,
                "https%3A%2F%2Flocalhost%3A5443%2Foauth%2Fcallback")))
    for role, default in (("rpc", "api.dropboxapi.com"), ("content", "content.dropboxapi.com"),
                          ("notify", "notify.dropboxapi.com"), ("oauth", "api.dropboxapi.com"),
                          ("web", "www.dropbox.com")):
        key = "SKYLOFT_%s_HOST" % role.upper()
        p.add_argument("--%s-host" % role, default=setting("SKYTEST_%s_HOST" % role.upper(),
                                                           key, s, default))
    args = p.parse_args()

    svc = Service(args)
    api = httpd.Server((args.bind, args.https_port), svc.app,
                       httpd.tls_context(args.cert, args.key))
    ctl = httpd.Server(("127.0.0.1", args.control_port), control.ControlApp(svc))
    for server in (api, ctl):
        threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.2},
                         daemon=True).start()

    stop = threading.Event()

    def on_signal(signum, frame):
        stop.set()

    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGINT, on_signal)

    ready = {"pid": os.getpid(), "control_port": ctl.server_address[1],
             "https_port": api.server_address[1]}
    ready_file = args.ready_file or os.path.join(args.state_dir, "ready.json")
    with open(ready_file + ".tmp", "w") as f:
        json.dump(ready, f)
    os.replace(ready_file + ".tmp", ready_file)
    print("READY control_port=%d https_port=%d" % (ready["control_port"], ready["https_port"]),
          flush=True)

    while not stop.wait(1.0):
        pass
    api.stopping.set()
    ctl.stopping.set()
    os._exit(0)


if __name__ == "__main__":
    main()
