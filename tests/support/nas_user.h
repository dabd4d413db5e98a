// One NAS user of the sandbox with the real dropboxd: set up as a finished
// login leaves them (configuration folder, token, settings, sync folder),
// started and stopped by the built skyloft_ctl as the NAS does (enable,
// startall, stopall) and asked for its state through the controller's
// status. The end-to-end tests and the sync benchmarks share it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <thread>

#include "fake_service.h"

namespace skytest {

// The user the end-to-end tests sync as.
const std::string kUser = "alice";

// Files and folders the user owns, as the user would make them.
void WriteAs(const std::string& path, const std::string& text, mode_t mode = 0600, const std::string& user = kUser);
void MakeDirAs(const std::string& path, mode_t mode = 0755, const std::string& user = kUser);

// The built dropboxd at the application's daemon path.
bool InstallSyncDaemon();
// The user's configuration folder with the token (when not "") and the
// settings (when not ""), and the sync folder, each the user's own.
void PrepareUser(const std::string& user, const std::string& token, const std::string& settings);

template <typename F>
bool WaitFor(F done, std::chrono::milliseconds limit = std::chrono::milliseconds(20000)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

struct DaemonStatus {
    bool answered = false;
    std::string state;  // "Idle", "Upload", ...
    long long pendingUp = -1, pendingDown = -1, pendingDelete = -1;
    long long done = -1, total = -1;
    std::string syncedAt;  // "" while null
    // Idle with nothing pending.
    bool Settled() const;
    // Settled, after a pass that ended at or after `since` ("YYYY-MM-DDTHH:MM:SS"
    // UTC, as SecondsStamp gives).
    bool SettledSince(const std::string& since) const;
};

// The current time as the status's synced_at writes it, to the second.
std::string SecondsStamp();

class NasUser {
public:
    explicit NasUser(const std::string& name);
    const std::string& name() const { return name_; }
    uid_t uid() const { return uid_; }
    gid_t gid() const { return gid_; }
    std::string Home() const { return "/home/" + name_; }
    std::string Conf() const { return Home() + "/.skyloft-dropbox"; }
    std::string SyncFolder() const { return Home() + "/skyloft-dropbox"; }

    // Enabled, with the token in its file (and the settings, when not ""),
    // as a finished login leaves it.
    bool LogIn(const std::string& accessToken, const std::string& settings = "") const;
    // Taken off the list of enabled users (its daemon is not stopped).
    bool Disable() const;

    // The answer to "status" (null when none came), and the parts of it the
    // waits look at.
    JsonPtr StatusDocument() const;
    DaemonStatus Status() const;
    pid_t DaemonPid() const;  // from the pid file; 0 when none runs
    // The daemon's resident memory, KiB (-1 unknown): its peak so far, now.
    long PeakRssKb() const { return MemoryKb("VmHWM:"); }
    long RssKb() const { return MemoryKb("VmRSS:"); }
    long RssAnonKb() const { return MemoryKb("RssAnon:"); }  // of it, not backed by a file

private:
    long MemoryKb(const std::string& field) const;

    std::string name_;
    uid_t uid_;
    gid_t gid_;
};

// startall / stopall of the controller; StopAll waits (bounded) until the
// given daemon is gone.
bool StartAll();
bool StopAll(pid_t waitFor = 0);

// The process is there, and no zombie.
bool ProcessLives(pid_t pid);

}  // namespace skytest
