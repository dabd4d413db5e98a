// Large transfers of the real dropboxd cut short by SIGKILL at about half
// way: started again, it continues them (the upload session from the offset
// the service holds, the download by a Range request into the kept
// temporary file) unless the file changed meanwhile on the side it comes
// from, in which case it starts over. The rate limits of the settings make
// each transfer take a few seconds, so the kill lands in the middle.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <json-c/json.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "daemon_child.h"
#include "fake_service.h"
#include "harness.h"
#include "skyloft_config.h"
#include "sync_fixture.h"

using namespace skytest;
using namespace std::chrono_literals;

namespace {

const std::string kTemp = kRoot + "/.dropbox.cache";
const long long kMiB = 1024 * 1024;
const long long kFragment = 10 * kMiB;  // what one upload request carries
const long long kRateKiB = 24 * 1024;   // both directions: 100 MiB in about four seconds
const std::chrono::milliseconds kTransferWait = 30000ms;

// Bytes that differ with the seed everywhere, so a changed version shares
// no stretch with the old one.
std::string Content(long long size, uint64_t seed) {
    std::string out(static_cast<size_t>(size), '\0');
    uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
    for (size_t i = 0; i + 8 <= out.size(); i += 8) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        memcpy(&out[i], &x, 8);
    }
    return out;
}

// One request of the fake's log, as far as these tests read it.
struct Seen {
    std::string endpoint;
    long long status = 0;  // 0 when the request got no HTTP answer
    long long offset = -1;  // the session cursor's, for appends and finishes
    long long body = 0;
    std::string range;  // the download's Range header; "" for none
};

class Resume : public SyncFixture {
protected:
    Resume() {
        SyncSettings s;
        s.upload_limit = kRateKiB;
        s.download_limit = kRateKiB;
        settings_ = SettingJson(s);
    }

    static std::vector<std::string> Names(const std::string& dir) {
        std::vector<std::string> out;
        DIR* d = opendir(dir.c_str());
        if (!d) return out;
        for (dirent* e; (e = readdir(d)) != nullptr;)
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) out.push_back(e->d_name);
        closedir(d);
        return out;
    }
    // The largest temporary file of a download.
    static long long TempBytes() {
        long long most = 0;
        for (const std::string& n : Names(kTemp)) {
            struct stat st;
            if (lstat((kTemp + "/" + n).c_str(), &st) == 0 && st.st_size > most) most = st.st_size;
        }
        return most;
    }

    // The requests after `mark` whose endpoint begins with `prefix`.
    std::vector<Seen> Since(long long mark, const std::string& prefix) const {
        std::vector<Seen> out;
        JsonPtr log = fake_.Log();
        for (size_t i = 0; log && i < json_object_array_length(log.get()); ++i) {
            json_object* r = json_object_array_get_idx(log.get(), i);
            Seen s;
            s.endpoint = JsonStr(r, "endpoint");
            if (JsonInt(r, "seq") <= mark || s.endpoint.compare(0, prefix.size(), prefix) != 0) continue;
            s.status = JsonInt(r, "status", 0);
            s.offset = JsonInt(r, "arg.offset", JsonInt(r, "arg.cursor.offset"));
            s.body = JsonInt(r, "body_bytes", 0);
            s.range = JsonStr(r, "range");
            out.push_back(s);
        }
        return out;
    }
    // The bytes of the session's requests the fake took since `mark`.
    long long UploadedSince(long long mark) const {
        long long n = 0;
        for (const Seen& s : Since(mark, "/2/files/upload_session/"))
            if (s.status == 200) n += s.body;
        return n;
    }
    bool Finished(long long mark) const {
        for (const Seen& s : Since(mark, "/2/files/upload_session/finish"))
            if (s.status == 200) return true;
        return false;
    }
    static std::string Rev(json_object* meta) { return meta ? JsonStr(meta, "rev") : ""; }
};

struct UploadCase {
    const char* what;
    bool changed;  // the file changed while the daemon was down
    long long size;
};

const UploadCase kUploads[] = {
    {"unchanged", false, 100 * kMiB},
    {"changed meanwhile", true, 40 * kMiB},
};

TEST_F(Resume, AnUploadContinuesItsSessionUnlessTheFileChanged) {
    int n = 0;
    for (const UploadCase& c : kUploads) {
        SCOPED_TRACE(c.what);
        const std::string rel = "/up" + std::to_string(++n) + ".bin";
        const std::string first = Content(c.size, n);
        long long mark = fake_.LogMark();
        long long held = 0;  // what the service held when the daemon was killed
        {
            DaemonChild d(kUser, {kLog});
            ASSERT_TRUE(WaitFor([] { return State() == "Idle"; }, kTransferWait)) << d.Err();
            WriteLocal(rel, first, 60);
            ASSERT_EQ(RunCtl({"status", kUser, "rescan"}).status, 0);
            ASSERT_TRUE(WaitFor([&] { return UploadedSince(mark) >= c.size / 2; }, kTransferWait)) << ReadFile(kLog);
            ASSERT_EQ(kill(d.pid(), SIGKILL), 0);
            ASSERT_EQ(d.Exit(3000ms), 128 + SIGKILL);
            held = UploadedSince(mark);
        }
        ASSERT_LT(held, c.size) << "killed before the end";
        ASSERT_FALSE(fake_.Metadata(account_.id, rel));
        const std::string last = c.changed ? Content(c.size, 100 + n) : first;
        if (c.changed) WriteLocal(rel, last, 120);

        mark = fake_.LogMark();
        DaemonChild d(kUser, {kLog});
        ASSERT_TRUE(WaitFor([&] { return Finished(mark); }, kTransferWait)) << ReadFile(kLog);
        EXPECT_TRUE(fake_.Content(account_.id, rel) == last) << "byte for byte";
        const std::vector<Seen> after = Since(mark, "/2/files/upload_session/");
        std::vector<std::string> endpoints;
        for (const Seen& s : after) endpoints.push_back(s.endpoint);
        if (c.changed) {
            ASSERT_FALSE(after.empty());
            EXPECT_EQ(after[0].endpoint, "/2/files/upload_session/start") << ::testing::PrintToString(endpoints);
            EXPECT_EQ(UploadedSince(mark), c.size) << "from the first byte";
        } else {
            EXPECT_EQ(std::count(endpoints.begin(), endpoints.end(), "/2/files/upload_session/start"), 0)
                << ::testing::PrintToString(endpoints);
            // The first bytes sent go where the service's part ended: nothing
            // of it is sent again.
            const Seen* resumed = nullptr;
            for (const Seen& s : after)
                if (s.body > 0 && !resumed) resumed = &s;
            ASSERT_TRUE(resumed) << ::testing::PrintToString(endpoints);
            // (One more fragment when the kill cut off only its answer.)
            EXPECT_GE(resumed->offset, held);
            EXPECT_LE(resumed->offset, held + kFragment);
            EXPECT_EQ(resumed->offset % kFragment, 0);
            EXPECT_EQ(UploadedSince(mark), c.size - resumed->offset);
        }
        ASSERT_TRUE(WaitFor([] { return State() == "Idle"; }, kTransferWait)) << ReadFile(kLog);
    }
}

// What happens to a download while the daemon is down.
enum class Meanwhile { Nothing, EntryChanged, EntryDeleted, KeptPartDamaged };
struct DownloadCase {
    const char* what;
    Meanwhile meanwhile;
    long long size;
    std::vector<bool> ranged;  // the downloads after the restart: asked for by Range?
};

const DownloadCase kDownloads[] = {
    {"unchanged", Meanwhile::Nothing, 100 * kMiB, {true}},
    {"changed meanwhile", Meanwhile::EntryChanged, 40 * kMiB, {false}},
    // The whole fails the hash check: once more from nothing.
    {"kept part damaged", Meanwhile::KeptPartDamaged, 40 * kMiB, {true, false}},
    // Never continued: the kept part goes.
    {"deleted meanwhile", Meanwhile::EntryDeleted, 40 * kMiB, {}},
};

TEST_F(Resume, ADownloadContinuesByRangeWhileItsKeptPartHolds) {
    int n = 0;
    for (const DownloadCase& c : kDownloads) {
        SCOPED_TRACE(c.what);
        const std::string rel = "/down" + std::to_string(++n) + ".bin";
        const std::string source = TempDir() + "/source.bin";
        WriteFile(source, Content(c.size, n));
        const std::string rev = Rev(fake_.PutFileFrom(account_.id, rel, source).get());
        long long kept = 0;  // what the temporary file held when the daemon was killed
        {
            DaemonChild d(kUser, {kLog});
            ASSERT_TRUE(WaitFor([&] { return TempBytes() >= c.size / 2; }, kTransferWait)) << ReadFile(kLog);
            ASSERT_EQ(kill(d.pid(), SIGKILL), 0);
            ASSERT_EQ(d.Exit(3000ms), 128 + SIGKILL);
            kept = TempBytes();
        }
        ASSERT_LT(kept, c.size) << "killed before the end";
        ASSERT_FALSE(Exists(kRoot + rel)) << "no part of it under its name";
        if (c.meanwhile == Meanwhile::EntryChanged) {
            WriteFile(source, Content(c.size, 100 + n));
            ASSERT_NE(Rev(fake_.PutFileFrom(account_.id, rel, source).get()), rev);
        }
        if (c.meanwhile == Meanwhile::EntryDeleted) {
            ASSERT_TRUE(fake_.DeleteEntry(account_.id, rel));
        }
        if (c.meanwhile == Meanwhile::KeptPartDamaged) {
            for (const std::string& name : Names(kTemp)) {
                int fd = open((kTemp + "/" + name).c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
                ASSERT_GE(fd, 0);
                ASSERT_EQ(pwrite(fd, "damage", 6, kept / 2), 6);
                close(fd);
            }
        }

        const long long mark = fake_.LogMark();
        DaemonChild d(kUser, {kLog});
        // Shown under way from where it stands, never from nothing again.
        long long least = -1;
        ASSERT_TRUE(WaitFor([&] {
            JsonPtr s = ParseJson(RunCtl({"status", kUser, "status"}).out);
            const std::string state = s ? JsonStr(s.get(), "state") : "";
            const long long done = s ? JsonInt(s.get(), "progress.done") : -1;
            if (state == "Download" && done > 0 && (least < 0 || done < least)) least = done;
            return state == "Idle";
        }, kTransferWait)) << ReadFile(kLog);
        if (c.meanwhile == Meanwhile::Nothing) {
            EXPECT_GE(least, kept);
            EXPECT_LE(least, c.size);
        }
        if (c.meanwhile == Meanwhile::EntryDeleted) {
            EXPECT_FALSE(Exists(kRoot + rel));
        } else {
            EXPECT_TRUE(ReadFile(kRoot + rel) == ReadFile(source)) << "byte for byte";
        }
        std::vector<std::string> ranges;
        for (const Seen& s : Since(mark, "/2/files/download")) ranges.push_back(s.range);
        std::vector<std::string> expected;
        for (bool ranged : c.ranged) expected.push_back(ranged ? "bytes=" + std::to_string(kept) + "-" : "");
        EXPECT_EQ(ranges, expected);
        EXPECT_TRUE(Names(kTemp).empty()) << ::testing::PrintToString(Names(kTemp));
    }
    std::vector<std::string> names = Names(kRoot);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".dropbox.cache", "down1.bin", "down2.bin", "down3.bin"}));
}

}  // namespace
