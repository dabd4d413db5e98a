// The local scanner on a real temporary folder: exact name bytes, links and
// other kinds reported and never followed or opened, hashes read only for
// what changed, subtree rescans, and a missing sync folder that never reads
// as an empty tree.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "content_hash.h"
#include "local_scan.h"

namespace {

namespace fs = std::filesystem;
using sky::sync::LocalNode;
using sky::sync::LocalScanner;
using sky::sync::LocalScanHooks;
using sky::sync::LocalScanResult;
using sky::sync::LocalScanStatus;
using sky::sync::LocalTree;
using sky::sync::NodeKind;
using sky::sync::SkippedKind;

// Permissions do not stop root: a test run as root checks unreadable
// entries as the unprivileged user, over a tree given to that user. The
// effective ids come back when the guard ends.
class Unprivileged {
public:
    // The tree is handed over while the process is still root, since afterwards it could no longer
    // give files away. Without root there is nothing to drop and dropped_ stays false.
    explicit Unprivileged(const std::string& tree) {
        if (geteuid() != 0) return;
        const uid_t kNobody = 65534;
        lchown(tree.c_str(), kNobody, kNobody);
        for (const auto& e : fs::recursive_directory_iterator(tree)) lchown(e.path().c_str(), kNobody, kNobody);
        // The group goes first: once the effective user is no longer root, changing to a foreign
        // group would be refused.
        dropped_ = setegid(kNobody) == 0 && seteuid(kNobody) == 0;
    }
    ~Unprivileged() {
        if (!dropped_) return;
        // seteuid in the constructor changed only the effective id of a root process, so root can
        // be taken back here.
        seteuid(0);
        setegid(0);
    }
    Unprivileged(const Unprivileged&) = delete;
    Unprivileged& operator=(const Unprivileged&) = delete;
    // Asks for the effective user and not for dropped_, so it also holds for a run that was never
    // root.
    bool ok() const { return geteuid() != 0; }

private:
    bool dropped_ = false;
};

// The hash expected for a file of no bytes. It differs from an empty hash field, which the tests
// below expect for folders and for files that were not or could not be read.
const char kEmptyHash[] = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// Each test gets a temporary base_ with the sync folder one level down, so it can put things
// beside the sync folder, or move it away, and still have all of it removed at the end. Scans
// share tree_, which is how one scan learns what the last one saw.
class LocalScan : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = ::testing::TempDir() + "/local_scan.XXXXXX";
        // mkdtemp writes the real name over the X's in place, hence the writable buffer; base_ may
        // be taken from it only after the call.
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr) << strerror(errno);
        base_ = tmpl;
        root_ = base_ + "/sync";
        ASSERT_EQ(mkdir(root_.c_str(), 0700), 0);
        // The path arrives as a view, so a string of its own is stored to outlive the call.
        hooks_.skipped = [this](std::string_view path, SkippedKind kind) {
            skipped_.emplace(std::string(path), kind);
        };
        hooks_.unreadable = [this](std::string_view path, int err) { unreadable_.emplace(std::string(path), err); };
    }
    void TearDown() override {
        // A folder with mode 0 cannot be listed by an ordinary user, so its rights must come back
        // before remove_all can empty it.
        for (const std::string& dir : locked_) chmod(dir.c_str(), 0700);
        std::error_code ec;
        fs::remove_all(base_, ec);  // removes links, never what they point to
    }

    // Paths here have the form used in the tree, with a leading slash, so plain joining is enough:
    // "/a/x" becomes root_ + "/a/x".
    std::string Abs(const std::string& rel) const { return root_ + rel; }
    void Write(const std::string& rel, const std::string& content) {
        fs::create_directories(fs::path(Abs(rel)).parent_path());
        // The stream is a temporary: it is flushed and closed at the end of this statement, so a
        // scan that follows sees the full content and the final mtime.
        std::ofstream(Abs(rel), std::ios::binary | std::ios::trunc) << content;
    }
    void Dir(const std::string& rel) { fs::create_directories(Abs(rel)); }
    // Takes all rights from an entry and notes it, so that TearDown can undo this even when the
    // test stops early.
    void Lock(const std::string& rel) {
        ASSERT_EQ(chmod(Abs(rel).c_str(), 0), 0);
        locked_.push_back(Abs(rel));
    }
    // Reads the file anew at the moment of the call, so the result speaks for what is on disk now
    // and not for what a scan stored.
    std::string HashOf(const std::string& rel) {
        std::string hex;
        EXPECT_EQ(sky::ContentHashOfFile(Abs(rel).c_str(), hex), 0) << rel;
        return hex;
    }
    // The records are cleared first, so they tell of the latest scan alone. The scanner is built
    // anew each time: nothing but tree_ carries over, and hooks changed by a test between two
    // scans take effect.
    LocalScanResult Scan() {
        skipped_.clear();
        unreadable_.clear();
        return LocalScanner(root_, hooks_).Scan(tree_);
    }
    LocalScanResult Rescan(const std::string& path) {
        skipped_.clear();
        unreadable_.clear();
        return LocalScanner(root_, hooks_).Rescan(path, tree_);
    }
    std::vector<std::string> Paths() const {
        std::vector<std::string> out;
        for (const LocalNode& n : tree_) out.push_back(n.path);
        return out;
    }
    // Gives null for a path without a node. The pointer goes into tree_, so fetch it again after a
    // scan instead of keeping it.
    const LocalNode* Node(const std::string& path) const {
        auto it = tree_.find(path);
        return it == tree_.end() ? nullptr : &*it;
    }
    // Puts a hash into the tree that no file has: it stays only while the
    // scanner does not read the file again.
    void MarkHash(const std::string& path, const std::string& hash) {
        auto it = tree_.find(path);
        ASSERT_NE(it, tree_.end()) << path;
        // Elements cannot be changed while they are in the tree, so the node is taken out, given
        // the hash and put back. Its path stays the same, and so does its place.
        auto handle = tree_.extract(it);
        handle.value().content_hash = hash;
        tree_.insert(std::move(handle));
    }

    std::string base_, root_;
    std::vector<std::string> locked_;
    LocalScanHooks hooks_;
    LocalTree tree_;
    std::set<std::pair<std::string, SkippedKind>> skipped_;
    std::map<std::string, int> unreadable_;
};

TEST(ScanOrder, SubtreeFollowsItsFolder) {
    struct Case {
        const char* a;
        const char* b;
        bool before;
    } cases[] = {
        {"/a", "/a/x", true},  {"/a/x", "/a b", true}, {"/a b", "/a/x", false}, {"/a", "/a b", true},
        {"/a/z", "/a0", true}, {"/A", "/a", true},     {"/a", "/a", false},     {"/\xC3\xA9", "/f", false},
    };
    // A slash ranks before other bytes, which keeps a subtree together: "/a/x" comes before "/a b"
    // although a space is the smaller byte. Bytes compare as unsigned, so 0xC3 comes after "f".
    // Equal paths give false, as a strict order needs.
    for (const Case& c : cases) EXPECT_EQ(sky::sync::PathBefore(c.a, c.b), c.before) << c.a << " | " << c.b;
    EXPECT_TRUE(sky::sync::InSubtree("/a/x", "/a"));
    EXPECT_TRUE(sky::sync::InSubtree("/a", "/a"));
    EXPECT_FALSE(sky::sync::InSubtree("/a b", "/a"));
    // A shared prefix is not enough: after "/a" the path must end or go on with a slash.
    EXPECT_FALSE(sky::sync::InSubtree("/ab", "/a"));
    // The top folder already ends in its slash, so no second one can be asked for after it.
    EXPECT_TRUE(sky::sync::InSubtree("/anything", "/"));
}

TEST_F(LocalScan, NamesKeptByteForByte) {
    // Some of these names fall together if names are folded or normalized: the two spellings of
    // Café, and the upper and lower case pair. Others break code that trims spaces, splits at
    // newlines or insists on UTF-8.
    const std::vector<std::string> files = {
        "/plain.txt",
        "/with space.txt",
        "/ leading and trailing ",
        "/emoji \xF0\x9F\x98\x80.txt",
        "/Cafe\xCC\x81.txt",  // NFD
        "/Caf\xC3\xA9.txt",   // NFC: another name on disk
        "/UPPER.TXT",
        "/upper.txt",
        "/tab\tand\nnewline",
        "/not utf-8 \xFF\xFE",
        "/a b/inside",
        "/a/x",
        "/a/\xE2\x80\x8B zero width",
    };
    // File number i holds i bytes, so no two in the list have the same size or hash, and a node
    // that got another file's data shows up below.
    for (size_t i = 0; i < files.size(); ++i) Write(files[i], std::string(i, 'x'));
    Write("/empty", "");

    LocalScanResult r = Scan();
    ASSERT_EQ(r.status, LocalScanStatus::Ok);
    std::set<std::string> want(files.begin(), files.end());
    // The two folders were made by Write on the way to their files and are nodes of their own; the
    // sync folder itself is not one.
    want.insert({"/empty", "/a b", "/a"});
    std::vector<std::string> paths = Paths();
    EXPECT_EQ(std::set<std::string>(paths.begin(), paths.end()), want);
    EXPECT_EQ(r.stats.files, files.size() + 1);
    EXPECT_EQ(r.stats.folders, 2u);

    // Tree order: each folder directly followed by what it holds, though
    // "/a b" sorts before "/a/x" byte by byte.
    size_t a = std::find(paths.begin(), paths.end(), "/a") - paths.begin();
    // Guards the three lookups below. If "/a" was not found, a equals the size of the list and the
    // test stops here.
    ASSERT_LT(a + 3, paths.size());
    EXPECT_EQ(paths[a + 1], "/a/x");
    EXPECT_EQ(paths[a + 2], "/a/\xE2\x80\x8B zero width");
    EXPECT_EQ(paths[a + 3], "/a b");

    for (size_t i = 0; i < files.size(); ++i) {
        const LocalNode* n = Node(files[i]);
        ASSERT_NE(n, nullptr) << files[i];
        EXPECT_EQ(n->kind, NodeKind::File);
        EXPECT_EQ(n->size, static_cast<int64_t>(i)) << files[i];
        EXPECT_EQ(n->content_hash, HashOf(files[i])) << files[i];
        struct stat st;
        ASSERT_EQ(lstat(Abs(files[i]).c_str(), &st), 0);
        EXPECT_EQ(n->inode, st.st_ino);
        // The time is kept as one number of nanoseconds: 2 seconds and 5 nanoseconds give
        // 2000000005. Comparing whole seconds would miss a tick lost on the way.
        EXPECT_EQ(n->mtime_ns, st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec) << files[i];
    }
    EXPECT_EQ(Node("/empty")->content_hash, kEmptyHash);
    EXPECT_EQ(Node("/a")->kind, NodeKind::Folder);
    EXPECT_TRUE(Node("/a")->content_hash.empty());
}

TEST_F(LocalScan, LinksAndSpecialFilesReportedNeverFollowed) {
    Write("/real.txt", "real");
    fs::create_directories(base_ + "/outside");
    std::ofstream(base_ + "/outside/secret.txt") << "not ours";
    ASSERT_EQ(symlink("real.txt", Abs("/link to file").c_str()), 0);
    // This link leads out of the sync folder: a scanner that followed it would list secret.txt as
    // a file of the tree.
    ASSERT_EQ(symlink((base_ + "/outside").c_str(), Abs("/link to folder").c_str()), 0);
    ASSERT_EQ(symlink("nowhere", Abs("/dangling").c_str()), 0);
    Dir("/sub");
    // A FIFO that was opened would block the scan: it must not be.
    ASSERT_EQ(mkfifo(Abs("/sub/pipe").c_str(), 0600), 0);
    int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string sockPath = Abs("/sub/sock");
    // sun_path is a short fixed array, and the copy below also takes the ending zero, so the path
    // must be strictly shorter than the array. A long temporary folder name stops the test here.
    ASSERT_LT(sockPath.size(), sizeof addr.sun_path);
    memcpy(addr.sun_path, sockPath.c_str(), sockPath.size() + 1);
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // Closing the socket does not remove its name, so the entry is still there for the scan.
    close(sock);
    // Making a device node takes privileges that an ordinary run lacks, so "/null" is expected
    // below only if this worked.
    bool bDevice = mknod(Abs("/null").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;

    LocalScanResult r = Scan();
    ASSERT_EQ(r.status, LocalScanStatus::Ok);
    EXPECT_EQ(Paths(), (std::vector<std::string>{"/real.txt", "/sub"}));
    std::set<std::pair<std::string, SkippedKind>> want = {
        {"/link to file", SkippedKind::SymLink},
        {"/link to folder", SkippedKind::SymLink},
        {"/dangling", SkippedKind::SymLink},
        {"/sub/pipe", SkippedKind::Fifo},
        {"/sub/sock", SkippedKind::Socket},
    };
    if (bDevice) want.insert({"/null", SkippedKind::Device});
    EXPECT_EQ(skipped_, want);
    EXPECT_EQ(r.stats.skipped, want.size());
    // Only real.txt was read; none of the reported entries cost a hash.
    EXPECT_EQ(r.stats.hashed, 1u);

    // A file that became a link leaves the tree like a deleted one.
    ASSERT_EQ(unlink(Abs("/real.txt").c_str()), 0);
    // The target exists and is a regular file, so a scanner that looked through the link would
    // still find a file at "/real.txt" and keep the node.
    ASSERT_EQ(symlink("../outside/secret.txt", Abs("/real.txt").c_str()), 0);
    ASSERT_EQ(Scan().status, LocalScanStatus::Ok);
    EXPECT_EQ(Node("/real.txt"), nullptr);
    EXPECT_EQ(skipped_.count({"/real.txt", SkippedKind::SymLink}), 1u);
}

TEST_F(LocalScan, UnchangedFilesAreNotReadAgain) {
    for (const char* p : {"/a.txt", "/b.txt", "/deep/c.txt"}) Write(p, p);
    ASSERT_EQ(Scan().stats.hashed, 3u);
    // Holds the true hashes of the first scan, to compare with after the second one.
    LocalTree first = tree_;
    MarkHash("/a.txt", std::string(64, '0'));

    LocalScanResult again = Scan();
    ASSERT_EQ(again.status, LocalScanStatus::Ok);
    // Reading is counted as well as compared: for "/b.txt" the hash alone would not tell, as a
    // second reading gives the same value.
    EXPECT_EQ(again.stats.hashed, 0u);
    EXPECT_EQ(again.stats.files, 3u);
    EXPECT_EQ(Node("/a.txt")->content_hash, std::string(64, '0')) << "an unchanged file was read again";
    EXPECT_EQ(Node("/b.txt")->content_hash, first.find("/b.txt")->content_hash);
}

TEST_F(LocalScan, ChangedFilesAreReadAgain) {
    struct Case {
        const char* name;
        void (*change)(const std::string& file);
    } cases[] = {
        {"content and size", [](const std::string& f) { std::ofstream(f, std::ios::app) << "more"; }},
        {"mtime only",
         [](const std::string& f) {
             // The access time is left alone and the mtime is set far into the past. A scanner
             // that read only files with a later mtime would miss this; it has to look for any
             // difference.
             struct timespec t[2] = {{0, UTIME_OMIT}, {1234567890, 123456789}};
             utimensat(AT_FDCWD, f.c_str(), t, 0);
         }},
        {"same size and mtime, another inode",
         [](const std::string& f) {
             struct stat st;
             stat(f.c_str(), &st);
             // The replacement is made beside the file while that still exists, so the two cannot
             // share an inode. The rename then puts it in place, and no extra name is left for the
             // scan.
             std::string other = f + ".new";
             std::ofstream(other, std::ios::binary) << std::string(static_cast<size_t>(st.st_size), 'Z');
             struct timespec t[2] = {st.st_atim, st.st_mtim};
             utimensat(AT_FDCWD, other.c_str(), t, 0);
             rename(other.c_str(), f.c_str());
         }},
        {"rewritten in place, size and mtime put back",
         [](const std::string& f) {
             struct stat st;
             stat(f.c_str(), &st);
             // "ORIGINAL" is as long as "original", and opening for both reading and writing does
             // not truncate, so size and inode stay. With the mtime put back, the change time is
             // what still differs, as utimensat cannot set that back.
             std::fstream(f, std::ios::in | std::ios::out | std::ios::binary) << "ORIGINAL";
             struct timespec t[2] = {st.st_atim, st.st_mtim};
             utimensat(AT_FDCWD, f.c_str(), t, 0);
         }},
    };
    for (const Case& c : cases) {
        // Both files are written and scanned anew for each case, which replaces the marks left by
        // the case before.
        Write("/f.txt", "original");
        Write("/other.txt", "other");
        ASSERT_EQ(Scan().status, LocalScanStatus::Ok) << c.name;
        // The marks go in after the scan and before the change. Afterwards "/f.txt" must have lost
        // its mark through a new reading, while "/other.txt" must still have its own.
        MarkHash("/f.txt", std::string(64, '1'));
        MarkHash("/other.txt", std::string(64, '2'));
        c.change(Abs("/f.txt"));

        LocalScanResult r = Scan();
        ASSERT_EQ(r.status, LocalScanStatus::Ok) << c.name;
        EXPECT_EQ(r.stats.hashed, 1u) << c.name;
        EXPECT_EQ(Node("/f.txt")->content_hash, HashOf("/f.txt")) << c.name;
        EXPECT_EQ(Node("/other.txt")->content_hash, std::string(64, '2')) << c.name;
        struct stat st;
        ASSERT_EQ(stat(Abs("/f.txt").c_str(), &st), 0);
        EXPECT_EQ(Node("/f.txt")->inode, st.st_ino) << c.name;
        EXPECT_EQ(Node("/f.txt")->size, st.st_size) << c.name;
    }
}

// What a scan reports as touched is all a copy of the tree (the index)
// needs to stay alike; an unchanged folder touches nothing.
TEST_F(LocalScan, TheTouchedPathsKeepACopyOfTheTreeAlike) {
    // Puts the node's fields into one string, so that a difference in any of them makes the copies
    // unequal.
    auto show = [](const LocalNode& n) {
        return n.path + " " + std::to_string(int(n.kind)) + " " + std::to_string(n.inode) + " " +
               std::to_string(n.size) + " " + std::to_string(n.mtime_ns) + " " + n.content_hash.Text();
    };
    Write("/a/x", "x");
    Write("/a/y", "y");
    Write("/a/deep/z", "z");
    Write("/b", "b");
    Write("/c/w", "w");
    ASSERT_EQ(Scan().status, LocalScanStatus::Ok);
    // Filled from the tree once; from here on it changes only through the touched paths.
    std::map<std::string, std::string> copy;
    for (const LocalNode& n : tree_) copy[n.path] = show(n);
    // The steps build on each other: each starts from the files and the tree that the step before
    // left behind.
    const struct {
        const char* what;
        std::function<void()> change;
        std::string rescan;
        bool quiet = false;  // touches nothing
    } steps[] = {
        {"nothing changed", [] {}, "/", true},
        {"a new file, a changed one, one gone",
         [&] {
             Write("/a/new", "n");
             Write("/a/y", "yy");
             ASSERT_EQ(unlink(Abs("/a/x").c_str()), 0);
         },
         "/"},
        {"a folder gone with what it held", [&] { fs::remove_all(Abs("/a/deep")); }, "/"},
        {"a file became a folder, a folder a file",
         [&] {
             // The file must go first, or Write could not make a folder of the same name.
             ASSERT_EQ(unlink(Abs("/b").c_str()), 0);
             Write("/b/inner", "i");
             fs::remove_all(Abs("/c"));
             Write("/c", "now a file");
         },
         "/"},
        {"a rescan of one folder",
         [&] {
             Write("/a/y", "yyy");
             Write("/a/more", "m");
             ASSERT_EQ(unlink(Abs("/a/new").c_str()), 0);
         },
         "/a"},
        {"a rescan of a path that went", [&] { fs::remove_all(Abs("/b")); }, "/b"},
    };
    for (const auto& step : steps) {
        step.change();
        LocalScanResult r = step.rescan == "/" ? Scan() : Rescan(step.rescan);
        ASSERT_EQ(r.status, LocalScanStatus::Ok) << step.what;
        if (step.quiet) {
            EXPECT_TRUE(r.touched.empty()) << step.what;
        }
        // A touched path with a node is written over, one without is erased. Erasing takes a
        // single path, so a folder that went must be reported with all it held: for "/a/deep" that
        // means "/a/deep/z" too, or the copy would keep it.
        for (const std::string& path : r.touched) {
            const LocalNode* n = Node(path);
            if (n) copy[path] = show(*n);
            else copy.erase(path);
        }
        std::map<std::string, std::string> now;
        for (const LocalNode& n : tree_) now[n.path] = show(n);
        EXPECT_EQ(copy, now) << step.what;
    }
}

TEST_F(LocalScan, SubtreeRescan) {
    Write("/a/x", "x");
    Write("/a/y", "y");
    Write("/a/deeper/z", "z");
    Write("/a b/kept", "k");
    Write("/b/z", "z");
    ASSERT_EQ(Scan().status, LocalScanStatus::Ok);

    Write("/a/new", "new");
    ASSERT_EQ(unlink(Abs("/a/x").c_str()), 0);
    Write("/a/deeper/z", "zz");
    // This change and the new "/c" lie outside "/a". The tree must go on showing "/b/z" with its
    // old size of 1 and no "/c" at all, although the disk says otherwise.
    Write("/b/z", "changed outside the rescanned folder");
    Write("/c", "not rescanned");
    LocalScanResult r = Rescan("/a");
    ASSERT_EQ(r.status, LocalScanStatus::Ok);
    EXPECT_EQ(Paths(), (std::vector<std::string>{"/a", "/a/deeper", "/a/deeper/z", "/a/new", "/a/y", "/a b",
                                                 "/a b/kept", "/b", "/b/z"}));
    EXPECT_EQ(Node("/a/deeper/z")->size, 2);
    EXPECT_EQ(Node("/b/z")->size, 1) << "outside the rescan nothing is touched";
    // The two are "/a/new" and "/a/deeper/z"; "/a/y" did not change and is not read.
    EXPECT_EQ(r.stats.hashed, 2u);

    // The cases run in order on the same folder and tree, so each wanted list is the one before it
    // with a single change. "/c" was written above and comes in only when its own path is
    // rescanned.
    struct Case {
        const char* name;
        const char* path;
        void (*change)(const std::string& root);
        std::vector<std::string> want;
    } cases[] = {
        {"a file that is gone", "/a/y", [](const std::string& root) { unlink((root + "/a/y").c_str()); },
         {"/a", "/a/deeper", "/a/deeper/z", "/a/new", "/a b", "/a b/kept", "/b", "/b/z"}},
        {"a new file", "/c", [](const std::string&) {},
         {"/a", "/a/deeper", "/a/deeper/z", "/a/new", "/a b", "/a b/kept", "/b", "/b/z", "/c"}},
        {"a folder now a link", "/b",
         [](const std::string& root) {
             fs::remove_all(root + "/b");
             // The link points to "/a", a folder in the same tree, so following it would bring
             // entries below "/b". Instead "/b" and "/b/z" both leave the tree.
             symlink("a", (root + "/b").c_str());
         },
         {"/a", "/a/deeper", "/a/deeper/z", "/a/new", "/a b", "/a b/kept", "/c"}},
        {"below a folder that is gone", "/a/deeper/z",
         [](const std::string& root) { fs::remove_all(root + "/a/deeper"); },
         {"/a", "/a/deeper", "/a/new", "/a b", "/a b/kept", "/c"}},
        {"below a file", "/c/inside", [](const std::string&) {},
         {"/a", "/a/deeper", "/a/new", "/a b", "/a b/kept", "/c"}},
        {"a folder now a file", "/a",
         [](const std::string& root) {
             fs::remove_all(root + "/a");
             std::ofstream(root + "/a") << "file";
         },
         {"/a", "/a b", "/a b/kept", "/c"}},
    };
    for (const Case& c : cases) {
        c.change(root_);
        ASSERT_EQ(Rescan(c.path).status, LocalScanStatus::Ok) << c.name;
        // A rescan speaks only for its own path. After "/a/deeper" is deleted and "/a/deeper/z"
        // rescanned, the file's node goes but the folder's node stays. A path below a file is no
        // error either: it changes nothing.
        EXPECT_EQ(Paths(), c.want) << c.name;
    }
    // The last case turned "/a" from a folder into a file, so the node must change its kind and
    // get a hash as well as lose its children.
    EXPECT_EQ(Node("/a")->kind, NodeKind::File);
    EXPECT_EQ(Node("/a")->content_hash, HashOf("/a"));
}

TEST_F(LocalScan, BadRescanPathsChangeNothing) {
    Write("/a/x", "x");
    ASSERT_EQ(Scan().status, LocalScanStatus::Ok);
    // Paths are refused by their form: no leading slash, a slash at the end, an empty part, "." or
    // "..". "/a/../a" would lead to a real folder and is refused all the same.
    for (const char* path : {"", "a", "/a/", "/a//x", "/a/./x", "/a/../a", "/.."}) {
        LocalScanResult r = Rescan(path);
        EXPECT_EQ(r.status, LocalScanStatus::Failed) << path;
        EXPECT_EQ(r.error, -EINVAL) << path;
        EXPECT_EQ(Paths(), (std::vector<std::string>{"/a", "/a/x"})) << path;
    }
}

TEST_F(LocalScan, MissingSyncFolderIsNoFolderNeverEmpty) {
    Write("/kept.txt", "k");
    ASSERT_EQ(Scan().status, LocalScanStatus::Ok);
    const std::vector<std::string> before = Paths();
    // The content survives under another name, and the link in the last case points there, so even
    // a folder holding the right files does not count when reached through a link.
    fs::rename(root_, base_ + "/moved away");
    struct Case {
        const char* name;
        void (*make)(const std::string& root, const std::string& base);
    } cases[] = {
        {"missing", [](const std::string&, const std::string&) {}},
        {"a file", [](const std::string& root, const std::string&) { std::ofstream(root) << "x"; }},
        {"a link to a folder",
         [](const std::string& root, const std::string& base) { symlink((base + "/moved away").c_str(), root.c_str()); }},
    };
    for (const Case& c : cases) {
        std::error_code ec;
        // Clears away what the case before put in place. For a link this removes the link and not
        // the folder behind it; in the first case there is nothing to remove, and that is no
        // error.
        fs::remove(root_, ec);
        c.make(root_, base_);
        // A single file matters as much as the whole tree: below a missing sync folder "/kept.txt"
        // cannot be found either, and that must not pass for a deletion.
        for (const char* path : {"/", "/kept.txt"}) {
            LocalScanResult r = Rescan(path);
            EXPECT_EQ(r.status, LocalScanStatus::NoFolder) << c.name << " " << path;
            EXPECT_LT(r.error, 0) << c.name;
            EXPECT_EQ(Paths(), before) << c.name << " " << path;
        }
    }
}

TEST_F(LocalScan, SyncFolderGoneDuringTheScanIsNoFolder) {
    for (const char* p : {"/a/1", "/b/2", "/c/3"}) Write(p, p);
    ASSERT_EQ(Scan().status, LocalScanStatus::Ok);
    const std::vector<std::string> before = Paths();
    // The folder is renamed away once the walk has begun.
    hooks_.prune = [this](std::string_view path, NodeKind) {
        // The prune hook serves here as a way to act in the middle of a walk: it moves the sync
        // folder when "/a" comes up. It returns false throughout, so no node is missing because of
        // pruning.
        if (path == "/a") fs::rename(root_, base_ + "/renamed");
        return false;
    };
    LocalScanResult r = Scan();
    EXPECT_EQ(r.status, LocalScanStatus::NoFolder);
    EXPECT_EQ(Paths(), before) << "nodes the walk no longer saw are kept";
}

TEST_F(LocalScan, UnreadableFolderKeepsWhatItHeld) {
    Write("/locked/inside.txt", "i");
    Write("/locked/sub/deeper.txt", "d");
    Write("/open.txt", "o");
    // Made after the files, so that they are handed over too. It ends with the test body, before
    // TearDown, which thus cleans up with the rights the run began with.
    Unprivileged user(base_);
    ASSERT_TRUE(user.ok());
    // This scan has to come before the lock: it gives the tree the nodes that the next scan must
    // keep.
    ASSERT_EQ(Scan().status, LocalScanStatus::Ok);
    Lock("/locked");
    Write("/open2.txt", "o2");

    LocalScanResult r = Scan();
    ASSERT_EQ(r.status, LocalScanStatus::Ok);
    EXPECT_EQ(Paths(), (std::vector<std::string>{"/locked", "/locked/inside.txt", "/locked/sub",
                                                 "/locked/sub/deeper.txt", "/open.txt", "/open2.txt"}));
    // Only the locked folder itself is reported; what it held is kept without an error for each
    // entry.
    EXPECT_EQ(unreadable_, (std::map<std::string, int>{{"/locked", -EACCES}}));

    // Under a locked folder even looking at an entry is refused. Being refused is not the same as
    // being gone, so the nodes stay.
    ASSERT_EQ(Rescan("/locked/sub").status, LocalScanStatus::Ok);
    EXPECT_NE(Node("/locked/sub/deeper.txt"), nullptr);

    // A file that cannot be read keeps its node, without a hash.
    Write("/secret.txt", "s");
    // Lock is not needed for a file: removing it takes rights on the folder around it, not on the
    // file.
    ASSERT_EQ(chmod(Abs("/secret.txt").c_str(), 0), 0);
    ASSERT_EQ(Rescan("/secret.txt").status, LocalScanStatus::Ok);
    ASSERT_NE(Node("/secret.txt"), nullptr);
    EXPECT_TRUE(Node("/secret.txt")->content_hash.empty());
    EXPECT_EQ(unreadable_.count("/secret.txt"), 1u);
}

TEST_F(LocalScan, HooksPruneAndSpareHashing) {
    Write("/#Recycle/old.txt", "o");
    Write("/big.iso", std::string(4096, 'b'));
    Write("/small.txt", "s");
    // A FIFO would be reported as skipped if the pruned folder were read, so the empty skipped_
    // below shows that it was not.
    ASSERT_EQ(mkfifo(Abs("/#Recycle/pipe").c_str(), 0600), 0);
    hooks_.prune = [](std::string_view path, NodeKind kind) { return kind == NodeKind::Folder && path == "/#Recycle"; };
    // With this limit "/big.iso" at 4096 bytes gets no hash and "/small.txt" at one byte does.
    hooks_.want_hash = [](std::string_view, int64_t size) { return size < 1024; };

    LocalScanResult r = Scan();
    ASSERT_EQ(r.status, LocalScanStatus::Ok);
    EXPECT_EQ(Paths(), (std::vector<std::string>{"/big.iso", "/small.txt"}));
    EXPECT_TRUE(skipped_.empty()) << "a pruned folder is not read";
    EXPECT_TRUE(Node("/big.iso")->content_hash.empty());
    EXPECT_EQ(Node("/big.iso")->size, 4096);
    EXPECT_EQ(Node("/small.txt")->content_hash, HashOf("/small.txt"));
    EXPECT_EQ(r.stats.hashed, 1u);
    // The missing hash of "/big.iso" must not make it look changed or unfinished, or it would come
    // up again in each scan.
    EXPECT_EQ(Scan().stats.hashed, 0u) << "a file not to hash is not read on the next scan either";
}

}  // namespace
