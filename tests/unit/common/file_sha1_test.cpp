// SHA-1 of files with both progress forms, and its refusals.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "bandwidth_limiter.h"
#include "capture.h"
#include "file_util.h"
#include "harness.h"

using skytest::Contains;
using skytest::StderrCapture;

namespace {

std::string Pattern(size_t n) {
    std::string s(n, '\0');
    // The period 251 is odd, so it does not line up with block sizes that are powers of two.
    // Neighbouring blocks differ, and swapped or repeated ones change the digest.
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i % 251);
    return s;
}

std::string Sparse(const std::string& dir, off_t size) {
    std::string path = dir + "/sparse";
    skytest::WriteFile(path, "");
    // Extending the empty file this way gives a gigabyte that reads as zeros without being written
    // to disk.
    if (truncate(path.c_str(), size) != 0) throw std::runtime_error("truncate");
    return path;
}

}  // namespace

TEST(FileSha1, DigestsAndProgress) {
    struct Case {
        const char* what;
        std::string path;
        int64_t size;
        const char* sha1;
    };
    const std::string dir = skytest::TempDir();
    skytest::WriteFile(dir + "/empty", "");
    // One byte more than 8192, so the last read is a very short one.
    skytest::WriteFile(dir + "/two-chunks", Pattern(8193));
    skytest::WriteFile(dir + "/one-chunk", Pattern(8192));
    // Sizes about the reading's block boundaries: several blocks read on
    // the caller's thread, and read ahead ending on a full and a short block.
    skytest::WriteFile(dir + "/600k", Pattern(600 * 1024 + 7));
    skytest::WriteFile(dir + "/4m", Pattern(4 << 20));
    skytest::WriteFile(dir + "/5m", Pattern((5 << 20) + 3));
    const Case cases[] = {
        {"empty", dir + "/empty", 0, "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709"},
        {"8193 bytes", dir + "/two-chunks", 8193, "C7FAC2A2751AD1552813F366C3DAEF8EBA512436"},
        {"600 KiB + 7", dir + "/600k", 600 * 1024 + 7, "805050AA9388E91E533FB6A401EF1E523B1B701C"},
        {"4 MiB", dir + "/4m", 4 << 20, "077C791119E055E7A0AE5E507089A3F9114836F5"},
        {"5 MiB + 3", dir + "/5m", (5 << 20) + 3, "CAA47F790C77E7135BBD905C605138D54717DCAF"},
        {"1 GiB sparse", Sparse(dir, off_t{1} << 30), int64_t{1} << 30, "2A492F15396A6768BCBCA016993F4B4C8B0B5307"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ProgressStatus ps;
        ps.iCurrent = -7;  // shows whether the call set it
        ps.iTotal = -7;
        ps.iResumeFrom = ps.iNoProgressCount = 5;
        char sha[41];
        ASSERT_EQ(Get_File_Sha1(c.path.c_str(), sha, sizeof sha, &ps), 0);
        EXPECT_STREQ(sha, c.sha1);
        EXPECT_EQ(ps.iTotal, c.size);
        // An empty file has no chunk, so iCurrent keeps the -7 from above, although iTotal has
        // been set to 0.
        EXPECT_EQ(ps.iCurrent, c.size == 0 ? -7 : c.size) << "set after each chunk only";
        // Both fields were set to 5, so their sum stays 10 if neither is changed.
        EXPECT_EQ(ps.iResumeFrom + ps.iNoProgressCount, 10) << "other fields untouched";

        double progress = -1;
        char sha2[64];
        // The type of the last argument picks the overload: here a double that receives a
        // fraction, above a ProgressStatus that receives byte counts.
        ASSERT_EQ(Get_File_Sha1(c.path.c_str(), sha2, sizeof sha2, &progress), 0);
        EXPECT_STREQ(sha2, c.sha1);
        // The empty file ends at 0.0, not 1.0: the value is reset at the start and no chunk
        // follows to raise it.
        EXPECT_EQ(progress, c.size == 0 ? 0.0 : 1.0);
    }
}

TEST(FileSha1, RoomForTheDigest) {
    const std::string dir = skytest::TempDir();
    skytest::WriteFile(dir + "/f", "abc");
    char buf[64];
    // The digest takes 40 hex digits and a terminator, so 40 is one byte short and 41, tried
    // below, is just enough.
    for (size_t room : {size_t{0}, size_t{20}, size_t{40}}) {
        memset(buf, 'z', sizeof buf);
        double progress = -1;
        StderrCapture cap;
        // -22 is -EINVAL on Linux.
        EXPECT_EQ(Get_File_Sha1((dir + "/f").c_str(), buf, room, &progress), -22) << room;
        EXPECT_EQ(buf[0], 'z');
        EXPECT_EQ(progress, 0) << "reset before the refusal";
        EXPECT_EQ(cap.Text(), "") << "refused without a diagnostic";
    }
    memset(buf, 'z', sizeof buf);
    // The cast is needed because a bare nullptr fits both pointer overloads. It also shows that a
    // caller may do without progress.
    ASSERT_EQ(Get_File_Sha1((dir + "/f").c_str(), buf, 41, static_cast<ProgressStatus*>(nullptr)), 0);
    // All 41 bytes are compared, terminator included; the next check shows that byte 42 was left
    // alone.
    EXPECT_EQ(std::string(buf, 41), std::string("A9993E364706816ABA3E25717850C26C9CD0D89D") + '\0');
    EXPECT_EQ(buf[41], 'z');
}

TEST(FileSha1, FailuresLeaveTheDigestAlone) {
    struct Case {
        std::string path;
        int rc;
        std::string diag;
    };
    const std::string dir = skytest::TempDir();
    // A folder can be opened for reading, so it fails only at the first read. That failure returns
    // a plain -1, while a failed open returns the negated errno.
    const Case cases[] = {
        {dir + "/missing", -ENOENT, "Open fail No such file or directory"},
        {dir, -1, "Read file fail Is a directory"},
    };
    for (const Case& c : cases) {
        StderrCapture cap;
        char sha[41] = "untouched";
        EXPECT_EQ(Get_File_Sha1(c.path.c_str(), sha, sizeof sha, static_cast<double*>(nullptr)), c.rc) << c.path;
        EXPECT_STREQ(sha, "untouched");
        EXPECT_TRUE(Contains(cap.Messages(), c.diag)) << cap.Text();
    }
}
