// startall and stopall for many enabled, logged-in users, against the same
// number of plain start-stop-daemon start and stop runs.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>

#include "bench_util.h"
#include "harness.h"
#include "skyloft_config.h"

using namespace skybench;

namespace {

const int kUsers = 50;

std::string User(int i) { return "bench" + std::to_string(i); }
std::string Conf(int i) { return "/home/" + User(i) + "/.skyloft-dropbox"; }

// Test users of this run: appended to the sandbox's private passwd copy.
void MakeUsers() {
    FILE* pw = fopen("/etc/passwd", "a");
    FILE* gr = fopen("/etc/group", "a");
    for (int i = 0; i < kUsers; ++i) {
        int id = 3000 + i;
        fprintf(pw, "%s:x:%d:%d::/home/%s:/bin/sh\n", User(i).c_str(), id, id, User(i).c_str());
        fprintf(gr, "%s:x:%d:\n", User(i).c_str(), id);
    }
    fclose(pw);
    fclose(gr);
    for (int i = 0; i < kUsers; ++i) {
        int id = 3000 + i;
        std::string home = "/home/" + User(i);
        mkdir(home.c_str(), 0755);
        chown(home.c_str(), id, id);
        mkdir(Conf(i).c_str(), 0755);
        chown(Conf(i).c_str(), id, id);
        skytest::WriteFile(Conf(i) + "/access_token.json", "\"t\"", 0600);
        chown((Conf(i) + "/access_token.json").c_str(), id, id);
    }
}

bool AllUp(bool up) {
    for (int i = 0; i < kUsers; ++i)
        if (skytest::Exists(Conf(i) + "/local_socket") != up) return false;
    return true;
}

void WaitAll(bool up) {
    for (int n = 0; n < 1000 && !AllUp(up); ++n) usleep(10000);
}

}  // namespace

int main() {
    if (!skybench::InSandboxOrSay()) return 2;
    skytest::WriteFile(SKYLOFT_DAEMON_PATH, skytest::ReadFile(SKYTEST_STANDIN_DAEMON), 0755);
    MakeUsers();
    const std::string ctl = skytest::CtlPath();
    for (int i = 0; i < kUsers; ++i) RunQuiet({ctl, "enable", User(i)});

    std::vector<double> tStart, tStop, tPeerStart, tPeerStop;
    for (int round = 0; round < 3; ++round) {
        tStart.push_back(TimeRuns(1, [&] { RunQuiet({ctl, "startall"}); })[0]);
        WaitAll(true);
        tStop.push_back(TimeRuns(1, [&] { RunQuiet({ctl, "stopall"}); })[0]);
        WaitAll(false);

        tPeerStart.push_back(TimeRuns(1, [&] {
            for (int i = 0; i < kUsers; ++i)
                RunQuiet({"/sbin/start-stop-daemon", "-mqbS", "-x", SKYLOFT_DAEMON_PATH, "-p", Conf(i) + "/pid", "--",
                          Conf(i) + "/skyloft_dropbox.log"});
        })[0]);
        WaitAll(true);
        tPeerStop.push_back(TimeRuns(1, [&] {
            for (int i = 0; i < kUsers; ++i)
                RunQuiet({"/sbin/start-stop-daemon", "-qK", "-x", SKYLOFT_DAEMON_PATH, "-p", Conf(i) + "/pid"});
        })[0]);
        WaitAll(false);
    }
    double s = Median(tStart), p = Median(tStop), ps = Median(tPeerStart), pp = Median(tPeerStop);
    Report("startall, 50 users (median)", s * 1e3, "ms");
    Report("  per user", s * 1e3 / kUsers, "ms");
    Report("50 plain start-stop-daemon starts", ps * 1e3, "ms");
    Report("  ratio startall / plain", s / ps, "x");
    Report("stopall, 50 users (median)", p * 1e3, "ms");
    Report("  per user", p * 1e3 / kUsers, "ms");
    Report("50 plain start-stop-daemon stops", pp * 1e3, "ms");
    Report("  ratio stopall / plain", p / pp, "x");
    return 0;
}
