/*
 * Runs rclone as a child process against one account and times it. The constructor writes a
 * configuration file into the given folder, and Copy starts the program with an environment that
 * points there, so the object must be built before a copy and the folder kept until the last one.
 * Settings inherited from the caller's shell are filtered out to keep them from changing the
 * figures.
 */
#include "rclone_peer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

#include "bench_util.h"
#include "harness.h"
#include "skyloft_config.h"

extern char** environ;

namespace skybench {

namespace {

std::string HoursAhead(int hours) {
    time_t t = time(nullptr) + hours * 3600;
    struct tm tm;
    gmtime_r(&t, &tm);
    char buf[32];
    strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

// The fake answers to the build's app registration; the token is one the
// fake issued, valid for the whole run.
std::string Config(const skytest::FakeAccount& a) {
    // An expiry three hours ahead keeps rclone from refreshing the token in the middle of a timed
    // run.
    return "[fake]\n"
           "type = dropbox\n"
           "client_id = " SKYLOFT_CLIENT_ID
           "\n"
           "client_secret = " SKYLOFT_CLIENT_SECRET
           "\n"
           "token = {\"access_token\":\"" +
           a.accessToken + "\",\"token_type\":\"bearer\",\"refresh_token\":\"" + a.refreshToken + "\",\"expiry\":\"" +
           HoursAhead(3) + "\"}\n";
}

std::string Tail(const std::string& text, size_t n) { return text.size() > n ? text.substr(text.size() - n) : text; }

}  // namespace

bool Rclone::Installed() { return access(Program(), X_OK) == 0; }

Rclone::Rclone(const std::string& dir, const skytest::FakeAccount& account) : dir_(dir) {
    // mkdir creates one level, so the parent folder must exist already.
    mkdir(dir_.c_str(), 0700);
    skytest::WriteFile(dir_ + "/rclone.conf", Config(account), 0600);
}

std::vector<std::string> Rclone::Environment() const {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string v = *e;
        // RCLONE_ variables act as rclone options, so an inherited RCLONE_TRANSFERS would alter
        // the run. HOME and XDG_ entries are dropped so that the ones added below are not
        // duplicates.
        if (v.compare(0, 5, "HOME=") != 0 && v.compare(0, 4, "XDG_") != 0 && v.compare(0, 7, "RCLONE_") != 0)
            env.push_back(v);
    }
    env.push_back("HOME=" + dir_);
    env.push_back("XDG_CACHE_HOME=" + dir_ + "/cache");
    env.push_back("XDG_CONFIG_HOME=" + dir_ + "/config");
    env.push_back("RCLONE_CONFIG=" + dir_ + "/rclone.conf");
    return env;
}

Rclone::Run Rclone::Copy(const std::string& from, const std::string& to, double limitSeconds,
                         const std::vector<std::string>& flags) const {
    skytest::RunOptions opt;
    opt.env = Environment();
    // Seconds become milliseconds: a limit of 1320 s is passed as 1,320,000.
    opt.timeoutMs = static_cast<int>(limitSeconds * 1000);
    Run run;
    const double t0 = NowSeconds();
    std::vector<std::string> argv = {Program(), "copy"};
    argv.insert(argv.end(), flags.begin(), flags.end());
    argv.push_back(from);
    argv.push_back(to);
    skytest::ProcResult r = skytest::Run(argv, opt);
    // Includes the program's start and exit, and is set for a failed run too, so check ok before
    // using it.
    run.seconds = NowSeconds() - t0;
    run.ok = r.status == 0;
    if (!run.ok) run.err = "exit " + std::to_string(r.status) + ": " + Tail(r.err, 600);
    return run;
}

}  // namespace skybench
