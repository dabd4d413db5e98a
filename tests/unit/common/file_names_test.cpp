// Time stamps, dirname, the numbered-name series, quoting, the current user.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "capture.h"
#include "harness.h"
#include "skyloft_util.h"

using skytest::Contains;
using skytest::StderrCapture;

namespace {

// Local time must never leak into the stamps.
class FarFromUtc : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tz = getenv("TZ");
        // Copied, because the pointer from getenv may no longer be valid once setenv has changed
        // the variable.
        saved_ = tz ? tz : "";
        // Tells an unset TZ from an empty one, which mean different things and must be restored
        // differently.
        hadTz_ = tz != nullptr;
        setenv("TZ", "Pacific/Kiritimati", 1);  // UTC+14
        // Makes the C library take up the changed variable; the restore needs the same call.
        tzset();
    }
    void TearDown() override {
        if (hadTz_) setenv("TZ", saved_.c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }
    std::string saved_;
    bool hadTz_ = false;
};

}  // namespace

TEST_F(FarFromUtc, TimeStampsAreUtc) {
    struct Case {
        time_t t;
        const char* withOffset;
        const char* iso;
    };
    // In the zone set by the fixture, time 0 would read 14:00 on the same day, so a use of local
    // time shows at once. The last value is beyond 2147483647 and would not survive a signed
    // 32-bit time.
    const Case cases[] = {
        {100, "1970-01-01T00:01:40+0000", "1970-01-01T00:01:40Z"},
        {0, "1970-01-01T00:00:00+0000", "1970-01-01T00:00:00Z"},
        {1700000000, "2023-11-14T22:13:20+0000", "2023-11-14T22:13:20Z"},
        {4102444799, "2099-12-31T23:59:59+0000", "2099-12-31T23:59:59Z"},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(TimeToString(c.t), c.withOffset) << c.t;
        EXPECT_STREQ(TimetoISO8601(c.t), c.iso) << c.t;
        EXPECT_EQ(GetISO8601(c.t), c.iso) << c.t;
    }
}

TEST(FileNames, Dirname) {
    struct Case {
        std::string path, dir;
    };
    // A trailing slash is ignored, and a path without any slash gives ".". The longest path here
    // is a slash and 4094 letters, 4095 bytes in all, the last length before the refusals of the
    // next test begin.
    const Case cases[] = {
        {"/a/b", "/a"}, {"/a", "/"}, {"a", "."}, {"/a/b/", "/a"}, {"/", "/"}, {"", "."},
        {"a/b", "a"}, {"/a//b", "/a"}, {"/" + std::string(4094, 'x'), "/"},
    };
    for (Case c : cases) EXPECT_EQ(GetDirname(c.path), c.dir) << "'" << c.path << "'";
}

TEST(FileNames, DirnameOfAnOverlongPathIsEmpty) {
    for (size_t len : {size_t{4096}, size_t{5000}}) {
        StderrCapture cap;
        std::string path = "/" + std::string(len - 1, 'x');
        // The empty result marks the refusal; it cannot be confused with the answer for an empty
        // path, which is ".".
        EXPECT_EQ(GetDirname(path), "") << len;
        EXPECT_TRUE(Contains(cap.Messages(), "Buffer over flower")) << cap.Text();
    }
}

TEST(FileNames, NextNameSeries) {
    struct Case {
        const char* old;
        const char* next;
    };
    // The name is split at its last dot, and a number in brackets right before that dot, or at the
    // end if there is no extension, is raised by one; otherwise "(1)" is put there. So
    // "archive.tar.gz" becomes "archive.tar(1).gz", and "x(1)(2)" changes only its last number.
    // Brackets without digits are ordinary text, leading zeros are lost, and a backslash after the
    // dot means that there is no extension.
    const Case cases[] = {
        {"report(3).txt", "report(4).txt"}, {"report.txt", "report(1).txt"},
        {"report(3)", "report(4)"},         {"report", "report(1)"},
        {"archive.tar.gz", "archive.tar(1).gz"}, {"a(1).b(2).c", "a(1).b(3).c"},
        {".profile", "(1).profile"},        {"notes.", "notes(1)."},
        {"x(1)(2)", "x(1)(3)"},             {"(5)", "(6)"},
        {"a(b).c", "a(b)(1).c"},            {"r(9).tar.gz", "r(9).tar(1).gz"},
        {"file.a\\b", "file.a\\b(1)"},      {"r(007).txt", "r(8).txt"},
        {"", "(1)"},                        {"résumé.pdf", "résumé(1).pdf"},
    };
    for (const Case& c : cases) {
        char out[255];
        memset(out, 'z', sizeof out);
        ASSERT_EQ(GetNextFileName(c.old, out, sizeof out), 0) << c.old;
        EXPECT_STREQ(out, c.next) << c.old;
        // In place: the same buffer for both names.
        char same[255];
        snprintf(same, sizeof same, "%s", c.old);
        // Works only if the old name has been taken apart before the first byte of the new one is
        // written.
        ASSERT_EQ(GetNextFileName(same, same, sizeof same), 0) << c.old;
        EXPECT_STREQ(same, c.next) << c.old << " in place";
    }
}

TEST(FileNames, NextNameIsTruncatedToTheRoom) {
    struct Case {
        const char* old;
        int room;
        const char* next;
    };
    // The room includes the terminator: "report(1).txt" has 13 characters and needs 14, while a
    // room of 8 leaves seven, "report(". A cut name still returns 0, so the caller cannot tell it
    // from a whole one by the result.
    const Case cases[] = {
        {"report.txt", 8, "report("},  {"report.txt", 10, "report(1)"}, {"report.txt", 11, "report(1)."},
        {"report.txt", 12, "report(1).t"}, {"report.txt", 14, "report(1).txt"}, {"report", 1, ""},
    };
    for (const Case& c : cases) {
        char out[32];
        memset(out, 'z', sizeof out);
        ASSERT_EQ(GetNextFileName(c.old, out, c.room), 0) << c.old << " in " << c.room;
        EXPECT_STREQ(out, c.next) << c.old << " in " << c.room;
        // The first byte beyond the room; the largest room is 14, so it lies inside the buffer of
        // 32.
        EXPECT_EQ(out[c.room], 'z') << "wrote past the room";
    }
}

TEST(FileNames, NextNameRefusals) {
    char out[300];
    StderrCapture cap;
    EXPECT_EQ(GetNextFileName(nullptr, out, sizeof out), -1);
    EXPECT_EQ(GetNextFileName("a", nullptr, 10), -1);
    EXPECT_TRUE(Contains(cap.Messages(), "NULL point"));
    // The longest name part accepted. With "(1)" the result has 257 characters, which is why the
    // buffer is larger than in the other tests.
    const std::string longest(254, 'n');
    EXPECT_EQ(GetNextFileName(longest.c_str(), out, sizeof out), 0);
    EXPECT_EQ(std::string(out), longest + "(1)");
    EXPECT_EQ(GetNextFileName((longest + "n").c_str(), out, sizeof out), -1) << "255 bytes do not fit a part";
    // The new number is 2147483647, the largest a 32-bit int holds; starting from that one is
    // refused instead of overflowing.
    EXPECT_EQ(GetNextFileName("a(2147483646).txt", out, sizeof out), 0);
    EXPECT_STREQ(out, "a(2147483647).txt");
    for (const char* name : {"a(2147483647).txt", "a(99999999999999999999)"})
        EXPECT_EQ(GetNextFileName(name, out, sizeof out), -1) << name;
    // A room of 0 has no place even for the terminator and is refused, while a room of 1 gives an
    // empty name and succeeds.
    EXPECT_EQ(GetNextFileName("a", out, 0), -1);
}

TEST(FileNames, NextNameReportsItsParts) {
    StderrCapture cap;
    char out[64];
    ASSERT_EQ(GetNextFileName("report(3).txt", out, sizeof out), 0);
    // The parts are those of the old name: version 3, not 4, and the extension without its dot.
    EXPECT_TRUE(skytest::HasRun(cap.Messages(), {"FileName: report", "FileVersion 3", "FileExName txt"}))
        << cap.Text();
}

TEST(FileNames, SingleQuoteEscape) {
    struct Case {
        std::string in, out;
    };
    // Only the quote gets a backslash; one already there is not doubled, so a\'b becomes a\\'b.
    // The last case, on the next line, holds a zero byte and must grow from 3 to 4 bytes, so the
    // length has to come from the string and not from a terminator.
    const Case cases[] = {
        {"it's", "it\\'s"}, {"''", "\\'\\'"}, {"a\\'b", "a\\\\'b"}, {"", ""}, {"plain \"x\"", "plain \"x\""},
        {std::string("a\0'", 3), std::string("a\0\\'", 4)},
    };
    for (const Case& c : cases) EXPECT_EQ(Sigle_Quote_Escape(c.in), c.out) << c.in;
}

TEST(FileNames, CurrentUserMatchesTheSystem) {
    skytest::ProcResult r = skytest::Run({"/usr/bin/id", "-un"});
    ASSERT_EQ(r.status, 0);
    // id ends its output with a newline, so one is added before comparing.
    EXPECT_EQ(Get_Current_User() + "\n", r.out);
}
