// The administrator's log: the line format, rotation at 4 MiB keeping one
// old file, links never followed, and whole lines from many threads.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "action_log.h"
#include "harness.h"

namespace sky::sync {
namespace {

using skytest::Lines;
using skytest::ReadFile;
using skytest::WriteFile;

TEST(ActionLogLine, TimeThenTextOnOneLine) {
    const struct {
        time_t t;
        std::string text;
        std::string line;
    } rows[] = {
        {0, "started", "1970-01-01T00:00:00Z started\n"},
        {1700000000, "upload /a.txt", "2023-11-14T22:13:20Z upload /a.txt\n"},
        {0, "/two\nlines", "1970-01-01T00:00:00Z /two\\x0alines\n"},
        {0, "tab\tcr\r", "1970-01-01T00:00:00Z tab\\x09cr\\x0d\n"},
        {0, "back\\slash", "1970-01-01T00:00:00Z back\\\\slash\n"},
        {0, "caf\xc3\xa9", "1970-01-01T00:00:00Z caf\xc3\xa9\n"},
        {0, std::string("nul\0", 4), "1970-01-01T00:00:00Z nul\\x00\n"},
        {0, "", "1970-01-01T00:00:00Z \n"},
    };
    for (const auto& r : rows) EXPECT_EQ(ActionLog::FormatLine(r.t, r.text), r.line) << r.text;
}

class ActionLogFile : public ::testing::Test {
protected:
    void SetUp() override { path_ = skytest::TempDir() + "/skyloft_dropbox.log"; }
    std::string path_;
};

TEST_F(ActionLogFile, CreatedPrivateAndAppended) {
    WriteFile(path_, "earlier\n", 0600);
    ActionLog log;
    ASSERT_EQ(log.Open(path_), 0);
    log.Write("one");
    log.Writef("two %d", 2);
    std::vector<std::string> lines = Lines(ReadFile(path_));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "earlier");
    EXPECT_TRUE(std::regex_match(lines[1], std::regex("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ one"))) << lines[1];
    EXPECT_TRUE(std::regex_match(lines[2], std::regex(".*Z two 2"))) << lines[2];

    const std::string fresh = skytest::TempDir() + "/new.log";
    ActionLog created;
    ASSERT_EQ(created.Open(fresh), 0);
    struct stat st;
    ASSERT_EQ(stat(fresh.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(ActionLogFile, LineThatWouldPassTheLimitMovesTheFileToDotOne) {
    const std::string line = ActionLog::FormatLine(0, "x");  // the size of any one-letter line
    struct Row {
        const char* what;
        int64_t before;  // bytes already in the log
        bool rotates;
    };
    const Row rows[] = {
        {"well below", 1000, false},
        {"ends exactly at the limit", ActionLog::kLimit - static_cast<int64_t>(line.size()), false},
        {"one byte over", ActionLog::kLimit - static_cast<int64_t>(line.size()) + 1, true},
        {"already over (a log from before)", ActionLog::kLimit + 10, true},
    };
    for (const Row& r : rows) {
        SetUp();
        const std::string old(static_cast<size_t>(r.before), 'o');
        WriteFile(path_, old, 0600);
        WriteFile(path_ + ".1", "the older file", 0600);
        {
            ActionLog log;
            ASSERT_EQ(log.Open(path_), 0);
            log.Write("x");
        }
        const std::string now = ReadFile(path_);
        if (r.rotates) {
            EXPECT_EQ(ReadFile(path_ + ".1"), old) << r.what << ": the old file replaces the older one";
            EXPECT_EQ(now.size(), line.size()) << r.what;
        } else {
            EXPECT_EQ(ReadFile(path_ + ".1"), "the older file") << r.what;
            EXPECT_EQ(now.size(), old.size() + line.size()) << r.what;
        }
        EXPECT_LE(static_cast<int64_t>(now.size()), ActionLog::kLimit) << r.what;
    }
}

TEST_F(ActionLogFile, LineLargerThanTheLimitIntoAnEmptyLogIsWrittenNotRotatedAway) {
    ActionLog log;
    ASSERT_EQ(log.Open(path_), 0);
    log.Write(std::string(static_cast<size_t>(ActionLog::kLimit), 'y'));
    EXPECT_FALSE(skytest::Exists(path_ + ".1"));
    EXPECT_GT(static_cast<int64_t>(ReadFile(path_).size()), ActionLog::kLimit);
}

TEST_F(ActionLogFile, LinkIsNotFollowed) {
    const std::string target = skytest::TempDir() + "/elsewhere";
    WriteFile(target, "keep\n", 0600);
    ASSERT_EQ(symlink(target.c_str(), path_.c_str()), 0);
    ActionLog log;
    EXPECT_EQ(log.Open(path_), -ELOOP);
    log.Write("must go nowhere");
    EXPECT_EQ(ReadFile(target), "keep\n");
}

// Many writers across a rotation: every line whole, none lost, none twice.
TEST_F(ActionLogFile, ThreadsWriteWholeLinesAcrossARotation) {
    const int kThreads = 8, kLines = 2000;
    WriteFile(path_, std::string(static_cast<size_t>(ActionLog::kLimit - 100000), 'f') + "\n", 0600);
    ActionLog log;
    ASSERT_EQ(log.Open(path_), 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&log, t] {
            for (int i = 0; i < kLines; ++i) log.Writef("thread %d line %d of a line long enough to matter", t, i);
        });
    for (std::thread& t : threads) t.join();
    std::vector<std::string> lines = Lines(ReadFile(path_ + ".1"));
    ASSERT_FALSE(lines.empty());
    lines.erase(lines.begin());  // the filler
    for (const std::string& l : Lines(ReadFile(path_))) lines.push_back(l);
    ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
    std::vector<int> next(kThreads, 0);
    const std::regex shape(".*Z thread (\\d) line (\\d+) of a line long enough to matter");
    for (const std::string& l : lines) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(l, m, shape)) << l;
        const int t = std::stoi(m[1]);
        EXPECT_EQ(std::stoi(m[2]), next[t]++) << "each thread's lines in its order";
    }
}

}  // namespace
}  // namespace sky::sync
