// The transfer callbacks and the header form of arguments, without a
// connection.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "dbx_internal.h"
#include "capture.h"
#include "dropbox_api_v2.h"
#include "skyloft_util.h"

namespace {

struct AsciiCase {
    const char* what;
    std::string in;
    std::string want;
};

const AsciiCase kAsciiCases[] = {
    {"plain ASCII stays", R"({"path":"/a b/c.txt"})", R"({"path":"/a b/c.txt"})"},
    {"two-byte UTF-8", "{\"path\":\"/caf\xc3\xa9\"}", R"({"path":"/caf\u00e9"})"},
    {"three-byte UTF-8", "\xe2\x82\xac", R"(\u20ac)"},
    {"beyond U+FFFF as a surrogate pair", "\xf0\x9f\x98\x80", R"(\ud83d\ude00)"},
    {"DEL is ASCII", "\x7f", "\x7f"},
    {"stray continuation byte", "a\x80z", R"(a\ufffdz)"},
    {"truncated sequence", "a\xe2\x82", R"(a\ufffd\ufffd)"},
    {"overlong form", "\xc0\xaf", R"(\ufffd\ufffd)"},
    {"encoded surrogate", "\xed\xa0\x80", R"(\ufffd\ufffd\ufffd)"},
    {"above U+10FFFF", "\xf4\x90\x80\x80", R"(\ufffd\ufffd\ufffd\ufffd)"},
};

TEST(AsciiJson, EveryCharacterAbove7FEscaped) {
    for (const AsciiCase& c : kAsciiCases) {
        SCOPED_TRACE(c.what);
        std::string out = dbx::AsciiJson(c.in);
        EXPECT_EQ(out, c.want);
        // Compared as unsigned char: where plain char is signed, a byte above 0x7F would be
        // negative and pass.
        for (unsigned char ch : out) EXPECT_LT(ch, 0x80);
    }
}

class TempFile {
public:
    explicit TempFile(const std::string& content) : fp_(tmpfile()) {
        fwrite(content.data(), 1, content.size(), fp_);
        // Back to offset 0, which the stream also needs between writing and reading.
        rewind(fp_);
    }
    ~TempFile() { fclose(fp_); }
    FILE* get() { return fp_; }

private:
    FILE* fp_;
};

TEST(FragmentRead, StopsAtTheFragmentEnd) {
    TempFile file("0123456789");
    // Four bytes of a ten-byte file, with room for sixteen in the buffer: only the fragment's own
    // count can stop the read at 4.
    Fragment_Status fs{file.get(), 0, 4, 10, nullptr};
    char buf[16];
    EXPECT_EQ(Fragment_Read(buf, 1, sizeof buf, &fs), 4u);
    EXPECT_EQ(std::string(buf, 4), "0123");
    EXPECT_EQ(fs.iLeng, 0);
    // With iLeng at 0 the next call returns 0, which libcurl takes as the end of the body, and the
    // file stays at offset 4.
    EXPECT_EQ(Fragment_Read(buf, 1, sizeof buf, &fs), 0u);
    EXPECT_EQ(ftell(file.get()), 4);
}

TEST(FragmentRead, ReadErrorAborts) {
    FILE* fp = fopen("/dev/null", "w");  // reading a write-only stream fails
    ASSERT_NE(fp, nullptr);
    Fragment_Status fs{fp, 0, 4, 4, nullptr};
    char buf[8];
    // A return of 0 would pass for a normal end of the body; the abort value makes libcurl fail
    // the transfer.
    EXPECT_EQ(Fragment_Read(buf, 1, sizeof buf, &fs), static_cast<size_t>(CURL_READFUNC_ABORT));
    fclose(fp);
}

TEST(UploadProgress, CountsFromTheFragmentStart) {
    ProgressStatus ps;
    ps.tStartTime = 0;
    // The fragment starts at 700 and 5 bytes of it are sent, so the whole upload stands at 705.
    // The start time stays 0 here, and is set below by the fragment that starts at 0.
    Fragment_Status fs{nullptr, 700, 10, 2000, &ps};
    EXPECT_EQ(Fragment_Upload_Progress(&fs, 0, 0, 10, 5), 0);
    EXPECT_EQ(ps.iCurrent, 705);
    EXPECT_EQ(ps.tStartTime, 0);
    Fragment_Status first{nullptr, 0, 10, 10, &ps};
    EXPECT_EQ(Fragment_Upload_Progress(&first, 0, 0, 10, 0), 0);
    EXPECT_NE(ps.tStartTime, 0);
    // Without a place to record progress the callback still returns 0, as any other value would
    // make libcurl abort.
    Fragment_Status none{nullptr, 0, 0, 0, nullptr};
    EXPECT_EQ(Fragment_Upload_Progress(&none, 0, 0, 0, 0), 0);
    EXPECT_EQ(Fragment_Upload_Progress(nullptr, 0, 0, 0, 0), 0);
}

TEST(DownloadProgress, SixtyFifthStillCallAborts) {
    ProgressStatus ps;
    ps.iCurrent = 0;
    ps.iNoProgressCount = 0;
    skytest::StderrCapture diag;
    // Moves iCurrent from 0 to 10, so this call counts as progress; the 64 repeats of 10 that
    // follow are tolerated and the next one aborts.
    EXPECT_EQ(DownloadProgressCallback(&ps, 100, 10, 0, 0), 0);
    for (int i = 0; i < 64; ++i) ASSERT_EQ(DownloadProgressCallback(&ps, 100, 10, 0, 0), 0) << i;
    EXPECT_EQ(DownloadProgressCallback(&ps, 100, 10, 0, 0), -1);
    EXPECT_TRUE(skytest::Contains(diag.Messages(), "No Progress Timeout"));
    // Progress starts the count again.
    EXPECT_EQ(DownloadProgressCallback(&ps, 100, 11, 0, 0), 0);
    EXPECT_EQ(ps.iNoProgressCount, 0);
    EXPECT_EQ(ps.iTotal, 100);
}

// The count lives in the status, not in the transfer: with 64 left over, a single call at the
// unchanged 0 bytes aborts.
TEST(DownloadProgress, LeftoverCountCarriesOn) {
    ProgressStatus ps;
    ps.iCurrent = 0;
    ps.iNoProgressCount = 64;
    skytest::StderrCapture diag;
    EXPECT_EQ(DownloadProgressCallback(&ps, 0, 0, 0, 0), -1);
}

// The body's chunks go whole into the file while they stay within what
// the answer may bring; one that would run past it is refused unwritten.
TEST(DownloadWrite, WritesWholeChunksWithinTheListedContent) {
    FILE* fp = tmpfile();
    char data[] = "abcdef";
    dbx::DownloadBody body(nullptr, fp, 0, nullptr);
    body.bLooked = true;
    body.iAllowed = 10;
    EXPECT_EQ(dbx::DownloadBodyWrite(data, 1, 6, &body), 6u);
    // 6 + 6 is over the 10 allowed, so the chunk is refused whole rather than cut to the 4 that
    // would fit.
    EXPECT_EQ(dbx::DownloadBodyWrite(data, 1, 6, &body), 0u) << "past the listed content";
    EXPECT_EQ(body.iWritten, 6);
    EXPECT_FALSE(body.str_refusal.empty());
    struct stat st;
    ASSERT_EQ(fstat(fileno(fp), &st), 0);
    // The size comes from the descriptor with no flush here, so the six bytes must already have
    // left the stdio buffer.
    EXPECT_EQ(st.st_size, 6);
    fclose(fp);
    FILE* ro = fopen("/dev/null", "r");  // writing a read-only stream fails
    dbx::DownloadBody refused(nullptr, ro, 0, nullptr);
    refused.bLooked = true;
    refused.iAllowed = 10;
    // Any count but the 6 offered tells libcurl that the write failed.
    EXPECT_NE(dbx::DownloadBodyWrite(data, 1, 6, &refused), 6u);
    fclose(ro);
}

}  // namespace
