// Fixtures shared by the local file-system tests: a scratch tmpfs, the
// platform's share table and the stand-in recycle-bin service.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "capture.h"

namespace skytest {

// Mounts a fresh tmpfs (options as for mount -o) on a new folder; only in
// the sandbox's private mount namespace.
std::string MountTmpfs(const std::string& options);

// One share holding `path`, with or without recycle bin.
void ConfigureShare(const std::string& path, bool bRecycleBin);

// Creates a named pipe, a symbolic link, or a folder; aborts the test on
// failure.
void MakeFifo(const std::string& path);
void MakeLink(const std::string& target, const std::string& path);
void MakeDir(const std::string& path, mode_t mode = 0755);

// The stand-in service, bound to the service address until destroyed.
class FakeRecycleBin {
public:
    // mode: "take", "reply:TEXT", "hangup" or "silent" (see the program's
    // usage); run by `user` when one is named, else by root.
    explicit FakeRecycleBin(const std::string& mode, const std::string& user = "");
    ~FakeRecycleBin();
    FakeRecycleBin(const FakeRecycleBin&) = delete;
    FakeRecycleBin& operator=(const FakeRecycleBin&) = delete;

    std::vector<std::string> Requests() const;
    std::string BinDir() const { return strState_ + "/bin"; }

private:
    std::string strState_;
    pid_t pid_ = -1;
};

}  // namespace skytest
