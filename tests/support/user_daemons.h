// A fixture for tests that start users' daemons through the controller:
// every daemon whose pid a test read is killed when the test ends.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"

namespace skytest {

// A user's configuration folder.
inline std::string Conf(const std::string& user) { return "/home/" + user + "/.skyloft-dropbox"; }

class UserDaemons : public ::testing::Test {
protected:
    void TearDown() override {
        for (pid_t pid : started_) kill(pid, SIGKILL);
    }

    static void Enable(std::initializer_list<const char*> users) {
        for (const char* u : users) ASSERT_EQ(RunCtl({"enable", u}).status, 0);
    }
    // The daemon has started listening (start-stop-daemon writes the pid
    // file before the program itself runs).
    static bool WaitUp(const std::string& user) {
        for (int i = 0; i < 100 && !Exists(Conf(user) + "/local_socket"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return Exists(Conf(user) + "/local_socket");
    }
    pid_t PidOf(const std::string& user) {
        std::string text = ReadFile(Conf(user) + "/pid");
        pid_t pid = text.empty() ? 0 : static_cast<pid_t>(std::stol(text));
        if (pid > 0) started_.push_back(pid);
        return pid;
    }
    static bool WaitGone(pid_t pid) {
        for (int i = 0; i < 100 && Running(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return !Running(pid);
    }

    std::vector<pid_t> started_;
};

}  // namespace skytest
