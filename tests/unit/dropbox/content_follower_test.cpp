// The content hash of a file taken while it is written: read back behind
// the writer on a thread for a large file, as written for a small one.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "content_follower.h"
#include "content_hash.h"
#include "harness.h"

using skytest::Noise;

namespace {

struct TempFd {
    TempFd() {
        char name[] = "/tmp/follower-XXXXXX";
        fd = mkstemp(name);
        unlink(name);
    }
    ~TempFd() { close(fd); }
    int fd;
};

TEST(ContentFollower, HashesWhatWasWrittenInAnyPieces) {
    const int64_t big = dbx::ContentFollower::kThreadFrom + 4194304 + 5;
    const struct {
        const char* what;
        int64_t size;
        int64_t kept;   // there before the follower starts
        size_t piece;   // written this much at a time
    } cases[] = {
        {"small, in small pieces", 100000, 0, 16384},
        {"small, kept part first", 100000, 4000, 4096},
        {"large, in pieces smaller than a wake", big, 0, 16384},
        {"large, in pieces larger than a block", big, 0, 5 << 20},
        {"large, most of it kept", big, big - 1000, 512},
        {"empty", 0, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string content = Noise(static_cast<size_t>(c.size));
        TempFd file;
        ASSERT_GE(file.fd, 0);
        ASSERT_EQ(pwrite(file.fd, content.data(), static_cast<size_t>(c.kept), 0), c.kept);
        std::string hex;
        uint64_t bytes = 0;
        {
            dbx::ContentFollower follower(file.fd);
            follower.Expect(c.kept);
            follower.Written(c.kept);
            follower.Expect(c.size);
            for (int64_t at = c.kept; at < c.size;) {
                const size_t n = static_cast<size_t>(std::min<int64_t>(c.piece, c.size - at));
                ASSERT_EQ(pwrite(file.fd, content.data() + at, n, at), static_cast<ssize_t>(n));
                at += static_cast<int64_t>(n);
                follower.Written(at);
            }
            ASSERT_EQ(follower.Finish(hex, bytes), 0);
        }
        std::string want;
        ASSERT_EQ(sky::ContentHashOfFd(file.fd, want), 0);
        EXPECT_EQ(hex, want);
        EXPECT_EQ(bytes, static_cast<uint64_t>(c.size));
    }
}

// A download that fails half-way ends its follower without waiting for the
// hash of bytes that will never come.
TEST(ContentFollower, EndsWithoutFinishing) {
    TempFd file;
    const std::string content = Noise(1 << 20);
    ASSERT_EQ(pwrite(file.fd, content.data(), content.size(), 0), static_cast<ssize_t>(content.size()));
    dbx::ContentFollower follower(file.fd);
    follower.Expect(dbx::ContentFollower::kThreadFrom * 4);
    follower.Written(static_cast<int64_t>(content.size()));
}

}  // namespace
