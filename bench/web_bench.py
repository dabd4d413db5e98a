#!/usr/bin/python3
"""The console under 200 signed-in pages that poll their status every 2 s,
inside the console fixture (tests/web/console.sh), with a real daemon
synchronising erin's folder:
  - the server's CPU share (monitor and worker together) while they poll,
    as a fraction of one core, against the goal of 2 %;
  - the server's memory (resident, both processes), against 30 MiB;
  - the time from a file landing in erin's folder to the console's API
    showing it uploaded in the activity, and to a page polling every 2 s
    showing it at the latest, against 3 s.
Usage (from tools/bench.sh): web_bench [--quick]"""

import os
import pwd
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "web"))

from console_client import Console, connect_by_code  # noqa: E402

PAGES = 200
POLL = 2.0
USERS = ["alice", "bob", "carol", "dave", "erin", "mallory"]
QUICK = "--quick" in sys.argv
MEASURE = 10.0 if QUICK else 30.0


def server_pids():
    monitor = int(os.environ["SKYTEST_CONSOLE_PID"])
    pids = [monitor]
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/stat" % entry) as f:
                    fields = f.read().rsplit(")", 1)[1].split()
                if int(fields[1]) == monitor:
                    with open("/proc/%s/comm" % entry) as f:
                        if f.read().strip() == "skyloft_web":
                            pids.append(int(entry))
            except OSError:
                pass
    return pids


def cpu_seconds(pids):
    tick = os.sysconf("SC_CLK_TCK")
    total = 0
    for pid in pids:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        total += int(fields[11]) + int(fields[12])
    return total / tick


def rss_mib(pids):
    total = 0
    for pid in pids:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    total += int(line.split()[1])
    return total / 1024


def report(name, value, unit, goal):
    print("%-44s %10.3f %-6s (goal %g %s: %.2f of it)" % (name + ":", value, unit, goal, unit, value / goal))


def set_up_erin():
    erin = Console()
    assert erin.sign_in("erin").status == 200
    connect_by_code(erin, "Erin E")
    alice = Console()
    assert alice.sign_in("alice").status == 200
    assert alice.request("POST", "/api/users/erin/enable").status == 200
    assert alice.request("POST", "/api/daemons/start").status == 200
    end = time.time() + 60
    while erin.request("GET", "/api/status").json().get("state") != "Idle":
        assert time.time() < end, "erin's daemon never went Idle"
        time.sleep(0.2)
    return erin


def landing_latency(erin, n):
    """Seconds from the file's arrival in the folder to the daemon's log
    line of its upload, and to that line in the activity the API serves."""
    user = pwd.getpwnam("erin")
    name = "landed-%d.txt" % n
    path = "/home/erin/skyloft-dropbox/" + name
    tmp = "/home/erin/skyloft-dropbox/.%s.part" % name
    with open(tmp, "w") as f:
        f.write("landed %d\n" % n)
    os.chown(tmp, user.pw_uid, user.pw_gid)
    start = time.time()
    os.rename(tmp, path)
    logged = None
    while time.time() - start < 60:
        if logged is None:
            with open("/home/erin/.skyloft-dropbox/skyloft_dropbox.log", errors="replace") as f:
                if any(name in line and "uploaded" in line for line in f):
                    logged = time.time() - start
        lines = erin.request("GET", "/api/activity").json()["lines"]
        if any(name in line and "uploaded" in line for line in lines):
            now = time.time() - start
            return (logged if logged is not None else now), now
        time.sleep(0.02)
    return float("inf"), float("inf")


def main():
    erin = set_up_erin()
    sessions = []
    for user in USERS:
        c = Console()
        assert c.sign_in(user).status == 200
        sessions.append((c.cookie, c.csrf))
    stop = threading.Event()
    errors = []

    def page(i):
        c = Console()
        c.cookie, c.csrf = sessions[i % len(sessions)]
        time.sleep(POLL * i / PAGES)
        while not stop.is_set():
            t = time.time()
            a = c.request("GET", "/api/status")
            if a.status != 200:
                errors.append(a.status)
            stop.wait(max(0.0, POLL - (time.time() - t)))

    threads = [threading.Thread(target=page, args=(i,), daemon=True) for i in range(PAGES)]
    for t in threads:
        t.start()
    time.sleep(POLL * 2)  # every page connected and polling
    pids = server_pids()
    before, started = [cpu_seconds([p]) for p in pids], time.time()
    time.sleep(MEASURE)
    elapsed = time.time() - started
    shares = [(cpu_seconds([p]) - b) / elapsed for p, b in zip(pids, before)]
    share = sum(shares)
    memory = rss_mib(pids)
    print("monitor %.2f %% %.1f MiB, worker %s" % (shares[0] * 100, rss_mib(pids[:1]),
          ", ".join("%.2f %% %.1f MiB" % (s * 100, rss_mib([p])) for p, s in zip(pids[1:], shares[1:]))))
    latencies = sorted(landing_latency(erin, n) for n in range(3 if QUICK else 5))
    stop.set()

    print("%d pages polling every %g s, %d server processes, %d failed polls" % (PAGES, POLL, len(pids), len(errors)))
    report("server CPU, share of one core", share * 100, "%", 2)
    report("server memory, resident", memory, "MiB", 30)
    daemon = sorted(d for d, _ in latencies)[len(latencies) // 2]
    api = sorted(a for _, a in latencies)[len(latencies) // 2]
    added = sorted(a - d for d, a in latencies)[len(latencies) // 2]
    print("file landed -> the daemon's log line (median): %.3f s (its watch waits for 10 s of quiet)" % daemon)
    report("file landed -> shown by the API (median)", api, "s", 3)
    report("file landed -> on a page polling every 2 s", api + POLL, "s", 3)
    report("the console's own part: log line -> page", added + POLL, "s", 3)
    return 0 if not errors else 1


if __name__ == "__main__":
    sys.exit(main())
