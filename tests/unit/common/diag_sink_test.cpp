// The diagnostics' destination: standard error by default, a descriptor the
// program chooses, or nothing at all without even formatting the line.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "diag.h"
#include "sys_result.h"

namespace {

// Points the diagnostics at a pipe of the test's own and reads back what arrived there. SetUp
// saves the descriptor in force, and TearDown puts it back before the pipe is closed, so later
// diagnostics never go to a closed descriptor. Each test sets its own destination after that.
class DiagSink : public ::testing::Test {
protected:
    void SetUp() override {
        // Without O_NONBLOCK, Drain would hang on an empty pipe, because the write end is still
        // open.
        ASSERT_EQ(pipe2(fds_, O_CLOEXEC | O_NONBLOCK), 0);
        previous_ = sky::DiagFd();
    }
    void TearDown() override {
        sky::SetDiagFd(previous_);
        close(fds_[0]);
        close(fds_[1]);
    }
    std::string Drain() {
        std::string out;
        char buf[4096];
        ssize_t n;
        while ((n = read(fds_[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
        return out;
    }
    int fds_[2] = {-1, -1};
    int previous_ = -1;
};

TEST_F(DiagSink, StandardErrorUnlessPointedElsewhere) {
    EXPECT_EQ(previous_, STDERR_FILENO) << "the controller's default";
    EXPECT_EQ(sky::SetDiagFd(fds_[1]), STDERR_FILENO);
    SKY_DIAG("to the file %d\n", 7);
    // The expected number is that of the line just above, so the two must stay adjacent.
    EXPECT_EQ(Drain(), "[diag_sink_test.cpp:  " + std::to_string(__LINE__ - 1) + "]->\tto the file 7\n");
}

TEST_F(DiagSink, DroppedLinesAreNeitherWrittenNorFormatted) {
    sky::SetDiagFd(fds_[1]);
    EXPECT_EQ(sky::SetDiagFd(sky::kDiagDrop), fds_[1]);
    int formatted = -1;
    // %n stores the characters formatted so far, so an untouched -1 proves nothing was formatted.
    SKY_DIAG("abc%n\n", &formatted);
    EXPECT_EQ(formatted, -1) << "the format was evaluated for a dropped line";
    EXPECT_EQ(Drain(), "");
    errno = EAGAIN;
    SKY_DIAG("x\n");
    EXPECT_EQ(errno, EAGAIN);

    sky::SetDiagFd(fds_[1]);
    SKY_DIAG("abc%n\n", &formatted);
    EXPECT_EQ(formatted, 3);
    EXPECT_NE(Drain().find("abc\n"), std::string::npos);
}

}  // namespace
