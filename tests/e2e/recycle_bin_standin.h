// The stand-in of the platform's recycle-bin service for the daemon's
// tests, answering as its mode says (tests/fakes/recycle_bin); what it
// takes goes into its bin on the same disk as the homes, so the move works.
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "harness.h"
#include "nas_user.h"

namespace skytest {

class RecycleBin {
public:
    explicit RecycleBin(const std::string& mode = "take") {
        mkdir(dir_.c_str(), 0755);
        mkdir((dir_ + "/bin").c_str(), 0755);
        unlink((dir_ + "/ready").c_str());
        pid_ = fork();
        if (pid_ == 0) {
            execl(SKYTEST_RECYCLE_BIN_FAKE, SKYTEST_RECYCLE_BIN_FAKE, dir_.c_str(), mode.c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        WaitFor([&] { return Exists(dir_ + "/ready"); }, std::chrono::seconds(10));
    }
    // Gone when this returns: another may take the name at once.
    ~RecycleBin() {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    RecycleBin(const RecycleBin&) = delete;
    RecycleBin& operator=(const RecycleBin&) = delete;

    // Every request so far, of this stand-in and those before it.
    std::vector<std::string> Requests() const { return Lines(ReadFile(dir_ + "/requests")); }
    std::string Taken(const std::string& name) const { return ReadFile(dir_ + "/bin/" + name); }

private:
    const std::string dir_ = "/home/.recycle-bin";
    pid_t pid_ = -1;
};

}  // namespace skytest
