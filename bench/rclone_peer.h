// rclone, the sync benchmarks' peer, run as a black box through the same
// fake of the service: a configuration for one account of the fake, and
// timed runs with its default settings.
#pragma once

#include <string>
#include <vector>

#include "fake_service.h"

namespace skybench {

class Rclone {
public:
    static const char* Program() { return "/usr/bin/rclone"; }
    static bool Installed();

    // Its configuration (a remote "fake" for the account) and its home and
    // caches, all in dir: nothing of it lands in the machine's own folders.
    Rclone(const std::string& dir, const skytest::FakeAccount& account);

    struct Run {
        bool ok = false;
        double seconds = -1;
        std::string err;  // the tail of what it wrote, when it failed
    };
    // "rclone copy [FLAGS] FROM TO"; a remote side is "fake:PATH".
    Run Copy(const std::string& from, const std::string& to, double limitSeconds,
             const std::vector<std::string>& flags = {}) const;

private:
    std::vector<std::string> Environment() const;

    std::string dir_;
};

}  // namespace skybench
