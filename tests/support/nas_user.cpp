/*
 * Lays out a user's folders and credentials, drives the daemon through skyloft_ctl, and reads its
 * state back from the status answer, the pid file and /proc. LogIn has PrepareUser write the files
 * before it runs enable. Status turns the document from StatusDocument into plain fields, and
 * MemoryKb finds its process through DaemonPid, which checks it with ProcessLives. Files are made
 * by the test process and then given away with chown, which takes root rights.
 */
#include "nas_user.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>

#include "harness.h"
#include "skyloft_config.h"

namespace skytest {

void WriteAs(const std::string& path, const std::string& text, mode_t mode, const std::string& user) {
    WriteFile(path, text, mode);
    chown(path.c_str(), Uid(user), Gid(user));
}

void MakeDirAs(const std::string& path, mode_t mode, const std::string& user) {
    mkdir(path.c_str(), mode);
    chown(path.c_str(), Uid(user), Gid(user));
}

bool InstallSyncDaemon() {
    const std::string program = ReadFile(SKYTEST_SYNC_DAEMON);
    if (program.empty()) return false;
    WriteFile(SKYLOFT_DAEMON_PATH, program, 0755);
    return ReadFile(SKYLOFT_DAEMON_PATH).size() == program.size();
}

void PrepareUser(const std::string& user, const std::string& token, const std::string& settings) {
    const std::string conf = "/home/" + user + "/.skyloft-dropbox";
    MakeDirAs(conf, 0700, user);
    // The token goes between the quotes unescaped, so it must hold no quote or backslash if the
    // file is to be a JSON string.
    if (!token.empty()) WriteAs(conf + "/access_token.json", "\"" + token + "\"", 0600, user);
    if (!settings.empty()) WriteAs(conf + "/setting.json", settings, 0600, user);
    MakeDirAs("/home/" + user + "/skyloft-dropbox", 0700, user);
}

bool DaemonStatus::Settled() const {
    return answered && state == "Idle" && pendingUp == 0 && pendingDown == 0 && pendingDelete == 0;
}

bool DaemonStatus::SettledSince(const std::string& since) const {
    // Both stamps have fixed-width fields, so text order is time order. Only the length of since
    // is compared: "10:00:07Z" against "10:00:07" gives 0 and counts as late enough.
    return Settled() && !syncedAt.empty() && syncedAt.compare(0, since.size(), since) >= 0;
}

std::string SecondsStamp() {
    time_t now = time(nullptr);
    struct tm tm;
    gmtime_r(&now, &tm);
    char buf[32];
    strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
    return buf;
}

NasUser::NasUser(const std::string& name) : name_(name), uid_(Uid(name)), gid_(Gid(name)) {}

bool NasUser::LogIn(const std::string& accessToken, const std::string& settings) const {
    PrepareUser(name_, accessToken, settings);
    return RunCtl({"enable", name_}).status == 0;
}

bool NasUser::Disable() const { return RunCtl({"disable", name_}).status == 0; }

JsonPtr NasUser::StatusDocument() const {
    RunOptions quick;
    // Replaces the default of 60 s, so one unanswered query cannot use up a caller's whole wait.
    quick.timeoutMs = 5000;
    ProcResult r = RunCtl({"status", name_, "status"}, quick);
    return r.status == 0 ? ParseJson(r.out) : nullptr;
}

DaemonStatus NasUser::Status() const {
    DaemonStatus s;
    JsonPtr doc = StatusDocument();
    // The defaults stay, with answered false, so Settled is false too.
    if (!doc) return s;
    s.answered = true;
    s.state = JsonStr(doc.get(), "state");
    s.pendingUp = JsonInt(doc.get(), "pending.upload");
    s.pendingDown = JsonInt(doc.get(), "pending.download");
    s.pendingDelete = JsonInt(doc.get(), "pending.delete");
    s.done = JsonInt(doc.get(), "progress.done");
    s.total = JsonInt(doc.get(), "progress.total");
    s.syncedAt = JsonStr(doc.get(), "synced_at");
    return s;
}

pid_t NasUser::DaemonPid() const {
    const std::string text = ReadFile(Conf() + "/pid");
    const pid_t pid = text.empty() ? 0 : static_cast<pid_t>(atol(text.c_str()));
    // A pid file left behind by a dead daemon gives 0, as does a missing or non-numeric one.
    return pid > 0 && ProcessLives(pid) ? pid : 0;
}

long NasUser::MemoryKb(const std::string& field) const {
    const pid_t pid = DaemonPid();
    if (!pid) return -1;
    for (const std::string& l : Lines(ReadFile("/proc/" + std::to_string(pid) + "/status")))
        if (l.compare(0, field.size(), field) == 0) return atol(l.c_str() + field.size());
    return -1;
}

bool StartAll() { return RunCtl({"startall"}).status == 0; }

bool StopAll(pid_t waitFor) {
    const bool ok = RunCtl({"stopall"}).status == 0;
    // The wait runs even when stopall reported failure; a daemon still alive after 5 s makes the
    // result false either way.
    if (waitFor > 0 && !WaitFor([&] { return !ProcessLives(waitFor); }, std::chrono::milliseconds(5000))) return false;
    return ok;
}

bool ProcessLives(pid_t pid) {
    const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    // A vanished process reads as "", so no parenthesis is found. Otherwise the state letter
    // stands two characters after the last one.
    return close != std::string::npos && stat.compare(close + 2, 1, "Z") != 0;
}

}  // namespace skytest
