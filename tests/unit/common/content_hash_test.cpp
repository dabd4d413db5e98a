// The service's content hash of files and of bytes fed in pieces, against
// values computed independently by Python's hashlib, and its refusals.
#include <fcntl.h>
#include <ftw.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "content_hash.h"
#include "harness.h"
#include "sys_result.h"

namespace {

// 4 MiB, the same number as the read size in the Python script; the two must change together. The
// sample sizes are set around multiples of it.
const size_t kBlock = 4194304;

// Blocks differ from each other, so a hash that dropped, repeated or
// reordered blocks gives another value.
std::string Pattern(size_t n) {
    // A xorshift generator with a fixed seed: the same length gives the same bytes in each call,
    // so a test can rebuild a sample's content without reading its file. The seed must not be
    // zero, since the shifts and XORs would then yield zeros for ever.
    std::string s(n, '\0');
    uint32_t x = 2463534242u;
    for (size_t i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        s[i] = static_cast<char>(x);
    }
    return s;
}

// The service's rule written out by another implementation.
std::string PythonContentHash(const std::string& path) {
    // The outer hash takes the raw 32-byte digests of the blocks, not their hex text. A file of
    // 4194305 bytes gives two blocks, the second of one byte, so the outer hash is fed 64 bytes.
    // An empty file leaves the loop at once and gives the plain SHA-256 of nothing.
    const char* kScript =
        "import hashlib, sys\n"
        "outer = hashlib.sha256()\n"
        "with open(sys.argv[1], 'rb') as f:\n"
        "    while True:\n"
        "        block = f.read(4194304)\n"
        "        if not block:\n"
        "            break\n"
        "        outer.update(hashlib.sha256(block).digest())\n"
        "print(outer.hexdigest())\n";
    skytest::ProcResult r = skytest::Run({"/usr/bin/python3", "-c", kScript, path});
    if (r.status != 0) throw std::runtime_error("python3: " + r.err);
    return r.out.substr(0, r.out.find('\n'));
}

// remove() deletes files as well as empty folders; a nonzero result makes nftw stop the walk.
int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }
// The samples take some 70 MB; they do not stay.
void RemoveTree(const std::string& dir) { nftw(dir.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS); }

struct Sample {
    const char* what;
    size_t size;
};

const Sample kSamples[] = {
    {"empty", 0},
    {"one byte", 1},
    {"one block less a byte", kBlock - 1},
    {"exactly one block", kBlock},
    {"one block and a byte", kBlock + 1},
    {"exactly two blocks", 2 * kBlock},
    {"two and a half blocks", 2 * kBlock + kBlock / 2},
    // Large enough to be read ahead on a second thread.
    {"exactly five blocks", 5 * kBlock},
    {"five blocks and some", 5 * kBlock + 12345},
};

// Writes each sample and has Python hash it once; the cases share them.
class ContentHash : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new std::string(skytest::TempDir());
        expected_ = new std::vector<std::string>;
        for (const Sample& s : kSamples) {
            // The size doubles as the file name, so each sample needs a size of its own.
            skytest::WriteFile(PathOf(s), Pattern(s.size));
            expected_->push_back(PythonContentHash(PathOf(s)));
        }
    }
    static void TearDownTestSuite() {
        RemoveTree(*dir_);
        delete dir_;
        delete expected_;
    }
    static std::string PathOf(const Sample& s) { return *dir_ + "/" + std::to_string(s.size); }
    // The index comes from the address of s, so s must refer to an element of kSamples; a copy
    // would give a meaningless index. It works because the setup pushes the hashes in table order.
    static const std::string& ExpectedOf(const Sample& s) { return (*expected_)[&s - kSamples]; }

    static std::string* dir_;
    static std::vector<std::string>* expected_;
};
std::string* ContentHash::dir_ = nullptr;
std::vector<std::string>* ContentHash::expected_ = nullptr;

TEST_F(ContentHash, EmptyIsTheDigestOfNothing) {
    std::string hex;
    ASSERT_EQ(sky::ContentHashOfFile(PathOf(kSamples[0]).c_str(), hex), 0);
    // The SHA-256 of zero bytes, written out so that this case does not lean on Python.
    EXPECT_EQ(hex, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST_F(ContentHash, FilesMatchAnIndependentImplementation) {
    for (const Sample& s : kSamples) {
        SCOPED_TRACE(s.what);
        const std::string path = PathOf(s);
        const std::string& expected = ExpectedOf(s);
        ASSERT_EQ(expected.size(), sky::kContentHashHexLength);

        std::string byPath;
        // A start value that no sample has as its size, so a count left unwritten shows, even for
        // the empty file.
        uint64_t bytes = 7;
        ASSERT_EQ(sky::ContentHashOfFile(path.c_str(), byPath, &bytes), 0);
        EXPECT_EQ(byPath, expected);
        EXPECT_EQ(bytes, s.size);

        // The descriptor's offset neither limits the hash nor moves.
        sky::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(fd.valid());
        // The middle of the file; for the empty and the one-byte sample this is offset 0.
        const off_t at = static_cast<off_t>(s.size / 2);
        ASSERT_EQ(lseek(fd.get(), at, SEEK_SET), at);
        std::string byFd;
        ASSERT_EQ(sky::ContentHashOfFd(fd.get(), byFd), 0);
        EXPECT_EQ(byFd, expected);
        EXPECT_EQ(lseek(fd.get(), 0, SEEK_CUR), at);
    }
}

// Pieces as a download delivers them: tiny, odd, and ones that end just
// before, on and after a block's edge.
TEST_F(ContentHash, BytesFedInAnyPiecesGiveTheFileHash) {
    struct Feed {
        const char* what;
        std::vector<size_t> pieces;  // repeated until the bytes are used up
    };
    // The list of pieces is cycled through. The third feed reaches kBlock - 1, kBlock, kBlock + 1,
    // 2 * kBlock - 1 and 2 * kBlock + 1 in its first round, so it stops just before, on and just
    // after the first edge and then steps across the second. SIZE_MAX is cut to what is left,
    // which makes one single piece.
    const Feed kFeeds[] = {
        {"whole", {SIZE_MAX}},
        {"odd pieces", {1, 4095, 65537, 3}},
        {"around the block edge", {kBlock - 1, 1, 1, kBlock - 2, 2}},
        {"block-sized", {kBlock}},
    };
    sky::ContentHasher hasher;  // reused: Final starts it over
    for (const Sample& s : kSamples) {
        const std::string data = Pattern(s.size);
        const std::string& expected = ExpectedOf(s);
        for (const Feed& f : kFeeds) {
            SCOPED_TRACE(std::string(s.what) + ", " + f.what);
            size_t done = 0;
            // For the empty sample the loop does not run, so Final must give the right hash
            // without a single Update.
            for (size_t i = 0; done < data.size(); ++i) {
                size_t n = std::min(f.pieces[i % f.pieces.size()], data.size() - done);
                ASSERT_EQ(hasher.Update(data.data() + done, n), 0);
                done += n;
            }
            EXPECT_EQ(hasher.Bytes(), s.size);
            std::string hex;
            ASSERT_EQ(hasher.Final(hex), 0);
            EXPECT_EQ(hex, expected);
            EXPECT_EQ(hasher.Bytes(), 0u);
        }
    }
}

TEST_F(ContentHash, ResetForgetsWhatWasFed) {
    sky::ContentHasher hasher;
    // One full block and five bytes more, so Reset has to drop both a completed block and a partly
    // filled one.
    const std::string junk = Pattern(kBlock + 5);
    ASSERT_EQ(hasher.Update(junk.data(), junk.size()), 0);
    hasher.Reset();
    std::string hex;
    ASSERT_EQ(hasher.Final(hex), 0);
    EXPECT_EQ(hex, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(ContentHashRefusals, WhatIsNotARegularFile) {
    const std::string dir = skytest::TempDir();
    skytest::WriteFile(dir + "/target", "data");
    ASSERT_EQ(symlink((dir + "/target").c_str(), (dir + "/link").c_str()), 0);
    ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0600), 0);
    struct Case {
        const char* what;
        std::string path;
        int rc;
    };
    // Opening a FIFO for reading normally blocks until a writer comes, and none does here, so an
    // implementation that waited would hang the test rather than fail it. The link points to a
    // regular file, so following it would succeed and show as a wrong result.
    const Case kCases[] = {
        {"symbolic link", dir + "/link", -ELOOP},
        {"FIFO (no waiting for a writer)", dir + "/fifo", -EINVAL},
        {"folder", dir, -EINVAL},
        {"missing", dir + "/missing", -ENOENT},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        std::string hex = "untouched";
        EXPECT_EQ(sky::ContentHashOfFile(c.path.c_str(), hex), c.rc);
        EXPECT_EQ(hex, "untouched");
    }
    std::string hex = "untouched";
    EXPECT_EQ(sky::ContentHashOfFile(nullptr, hex), -EINVAL);
    EXPECT_EQ(sky::ContentHashOfFd(-1, hex), -EBADF);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    sky::UniqueFd r(fds[0]), w(fds[1]);
    EXPECT_EQ(sky::ContentHashOfFd(r.get(), hex), -EINVAL) << "a pipe";
    // One check covers the three calls above, since they share the string.
    EXPECT_EQ(hex, "untouched");
    RemoveTree(dir);
}

}  // namespace

TEST_F(ContentHash, AnAbortFlagLetsGoOfTheFile) {
    std::atomic<bool> flag{false};
    for (const Sample& s : kSamples) {
        SCOPED_TRACE(s.what);
        std::string hex;
        uint64_t bytes = 7;
        ASSERT_EQ(sky::ContentHashOfFile(PathOf(s).c_str(), hex, &bytes, &flag), 0);
        EXPECT_EQ(hex, ExpectedOf(s)) << "a clear flag changes nothing";
        EXPECT_EQ(bytes, s.size);
    }
    flag = true;
    // The one-byte file and the one of five blocks and some: a set flag must stop a hash that has
    // hardly anything to read as well as one large enough for reading ahead.
    for (const Sample* s : {&kSamples[1], &kSamples[8]}) {
        std::string hex = "untouched";
        EXPECT_EQ(sky::ContentHashOfFile(PathOf(*s).c_str(), hex, nullptr, &flag), -ECANCELED) << s->what;
        EXPECT_EQ(hex, "untouched");
    }

    // Set while a file of minutes' hashing is read: let go of at once.
    const std::string huge = *dir_ + "/huge";
    sky::UniqueFd fd(open(huge.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    ASSERT_TRUE(fd.valid());
    // 64 GiB of zeros that take next to no disk space, since nothing is written.
    ASSERT_EQ(ftruncate(fd.get(), off_t{64} << 30), 0);  // sparse
    flag = false;
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        flag = true;
    });
    std::string hex = "untouched";
    uint64_t bytes = 0;
    EXPECT_EQ(sky::ContentHashOfFd(fd.get(), hex, &bytes, &flag), -ECANCELED);
    // The thread refers to the local flag, so it must be joined before the flag goes out of scope.
    stopper.join();
    EXPECT_EQ(hex, "untouched");
    unlink(huge.c_str());
}
