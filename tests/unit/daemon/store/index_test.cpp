// The index over SQLite: every field of every table back as written, batches
// all or nothing, the file's mode, one instance at a time, unusable files
// set aside and replaced, and large trees.
#include <fcntl.h>
#include <ftw.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "harness.h"
#include "index.h"

using namespace sky::sync;

namespace {

const int64_t kMin = std::numeric_limits<int64_t>::min();
const int64_t kMax = std::numeric_limits<int64_t>::max();
const uint64_t kMaxU = std::numeric_limits<uint64_t>::max();

// Bytes as C escapes, so a failing row shows what it held.
std::string Esc(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char buf[8];
            snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        }
    }
    return out;
}

std::string Show(const LocalRow& r) {
    const LocalNode& n = r.node;
    return "key=" + Esc(r.key) + " path=" + Esc(n.path) + " kind=" + std::to_string(static_cast<int>(n.kind)) +
           " inode=" + std::to_string(n.inode) + " size=" + std::to_string(n.size) +
           " mtime_ns=" + std::to_string(n.mtime_ns) + " hash=" + Esc(n.content_hash.Text());
}
std::string Show(const RemoteRow& r) {
    const RemoteNode& n = r.node;
    return "key=" + Esc(r.key) + " id=" + Esc(n.id.str()) + " display=" + Esc(n.path_display) +
           " lower=" + Esc(n.path_lower) + " kind=" + std::to_string(static_cast<int>(n.kind)) + " rev=" + Esc(n.rev) +
           " hash=" + Esc(n.content_hash.Text()) + " size=" + std::to_string(n.size) +
           " server_modified=" + std::to_string(n.server_modified);
}
std::string Show(const SyncedNode& n) {
    return "key=" + Esc(n.key) + " local=" + Esc(n.local_path) + " remote=" + Esc(n.remote_path) +
           " kind=" + std::to_string(static_cast<int>(n.kind)) + " id=" + Esc(n.id.str()) + " rev=" + Esc(n.rev) +
           " hash=" + Esc(n.content_hash.Text()) + " size=" + std::to_string(n.size) + " inode=" + std::to_string(n.inode) +
           " mtime_ns=" + std::to_string(n.mtime_ns) + " tombstone=" + std::to_string(static_cast<int>(n.tombstone));
}
std::string Show(const UploadRecord& u) {
    return "key=" + Esc(u.key) + " local=" + Esc(u.local_path) + " session=" + Esc(u.session_id) +
           " offset=" + std::to_string(u.offset) + " size=" + std::to_string(u.size) +
           " mtime_ns=" + std::to_string(u.mtime_ns) + " inode=" + std::to_string(u.inode) +
           " started=" + std::to_string(u.started);
}
std::string Show(const DownloadRecord& d) {
    return "key=" + Esc(d.key) + " temp=" + Esc(d.temp_path) + " rev=" + Esc(d.rev) +
           " size=" + std::to_string(d.size) + " started=" + std::to_string(d.started);
}

template <class Row>
std::vector<std::string> ShowAll(const std::vector<Row>& rows) {
    std::vector<std::string> out;
    for (const Row& r : rows) out.push_back(Show(r));
    return out;
}

// Every row of every tree, as read back.
struct Loaded {
    std::vector<LocalRow> l;
    std::vector<RemoteRow> r;
    std::vector<SyncedNode> s;
    std::vector<UploadRecord> u;
    std::vector<DownloadRecord> d;
};
void LoadAll(Index& index, Loaded& all) {
    ASSERT_EQ(index.LoadLocal(all.l), 0);
    ASSERT_EQ(index.LoadRemote(all.r), 0);
    ASSERT_EQ(index.LoadSynced(all.s), 0);
    ASSERT_EQ(index.LoadUploads(all.u), 0);
    ASSERT_EQ(index.LoadDownloads(all.d), 0);
}

// Every field of a row differs from every other, so a value written to or
// read from the wrong column shows.
LocalRow Local(const std::string& key, const std::string& path, int64_t seed = 1) {
    LocalRow r;
    r.key = key;
    r.node.path = path;
    r.node.kind = seed % 2 ? NodeKind::File : NodeKind::Folder;
    r.node.inode = static_cast<uint64_t>(seed) * 1000 + 1;
    r.node.size = seed * 1000 + 2;
    r.node.mtime_ns = seed * 1000 + 3;
    r.node.ctime_ns = seed * 1000 + 9;
    r.node.content_hash = "hash-" + std::to_string(seed);
    return r;
}
RemoteRow Remote(const std::string& key, int64_t seed = 1) {
    RemoteRow r;
    r.key = key;
    r.node.id = "id:" + std::to_string(seed);
    r.node.path_display = key + "-display";
    r.node.path_lower = key + "-lower";
    r.node.kind = seed % 2 ? NodeKind::File : NodeKind::Folder;
    r.node.rev = "rev" + std::to_string(seed);
    r.node.content_hash = "hash-" + std::to_string(seed);
    r.node.size = seed * 1000 + 4;
    r.node.server_modified = seed * 1000 + 5;
    return r;
}
SyncedNode Synced(const std::string& key, int64_t seed = 1) {
    SyncedNode n;
    n.key = key;
    n.local_path = key + "-local";
    n.remote_path = key + "-remote";
    n.kind = seed % 2 ? NodeKind::File : NodeKind::Folder;
    n.id = "id:" + std::to_string(seed);
    n.rev = "rev" + std::to_string(seed);
    n.content_hash = "hash-" + std::to_string(seed);
    n.size = seed * 1000 + 6;
    n.inode = static_cast<uint64_t>(seed) * 1000 + 7;
    n.mtime_ns = seed * 1000 + 8;
    n.ctime_ns = seed * 1000 + 9;
    n.tombstone = static_cast<SyncedNode::Tombstone>(seed % 3);
    return n;
}

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

// A folder of its own for each case, removed afterwards: the large cases
// leave tens of megabytes.
struct Files {
    std::string dir = skytest::TempDir();
    std::string db = dir + "/index.db";
    ~Files() { nftw(dir.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS); }
};

int OpenAt(Index& index, const std::string& path, IndexOpenInfo* info = nullptr) {
    int rc = index.Open(path, info);
    if (rc != 0) ADD_FAILURE() << "Open: " << rc << " " << index.LastError();
    return rc;
}

mode_t ModeOf(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

void Python(const std::string& script, const std::string& path) {
    skytest::ProcResult r = skytest::Run({"/usr/bin/python3", "-c", script, path});
    ASSERT_EQ(r.status, 0) << r.err;
}

}  // namespace

TEST(IndexRoundTrip, EveryFieldOfEveryTable) {
    const std::string kOdd = std::string("/caf\xc3\xa9/\xff\xfe not UTF-8 \"quoted\" 'x' ;--", 37);
    const std::string kLong = "/" + std::string(4095, 'n');
    const std::vector<LocalRow> locals = {
        Local("/a", "/A", 1),
        Local("/b", "/b", 2),
        Local(kOdd, kOdd, 3),
        Local(kLong, kLong, 4),
        [] {
            LocalRow r = Local("/extremes", "/Extremes", 5);
            r.node.inode = kMaxU;
            r.node.size = kMax;
            r.node.mtime_ns = kMin;
            r.node.ctime_ns = kMax;
            r.node.content_hash = {};  // not computed yet
            return r;
        }(),
        [] {
            LocalRow r = Local("/before-1970", "/before-1970", 7);
            r.node.inode = 0;
            r.node.size = 0;
            r.node.mtime_ns = -1;
            return r;
        }(),
    };
    const std::vector<RemoteRow> remotes = {
        Remote("/a", 1),
        Remote("/b", 2),
        Remote(kOdd, 3),
        [] {
            RemoteRow r = Remote("/extremes", 4);
            r.node.size = kMax;
            r.node.server_modified = kMin;
            r.node.rev.clear();  // a folder has neither
            r.node.content_hash = {};
            return r;
        }(),
    };
    const std::vector<SyncedNode> synceds = {
        Synced("/a", 0),  // no tombstone
        Synced("/b", 1),  // local deleted
        Synced("/c", 2),  // remote deleted
        Synced(kOdd, 3),
        [] {
            SyncedNode n = Synced("/extremes", 4);
            n.inode = kMaxU;
            n.size = kMin;
            n.mtime_ns = kMax;
            n.ctime_ns = kMin;
            return n;
        }(),
    };
    const std::vector<UploadRecord> uploads = {
        {"/big", "/Big", "session-1", 150 << 20, kMax, kMin, kMax, kMaxU, 1700000000},
        {kOdd, kOdd, "session-2", 0, 0, 0, 0, 0, 0},
    };
    const std::vector<DownloadRecord> downloads = {
        {"/big", "/.tmp/big.part", "015f1", kMax, 1700000001},
        {kOdd, kOdd + ".part", "", 0, kMin},
    };

    Files f;
    {
        Index index;
        ASSERT_EQ(OpenAt(index, f.db), 0);
        IndexBatch batch(index);
        ASSERT_EQ(batch.Status(), 0);
        for (const auto& r : locals) ASSERT_EQ(index.PutLocal(r), 0) << Show(r);
        for (const auto& r : remotes) ASSERT_EQ(index.PutRemote(r), 0) << Show(r);
        for (const auto& r : synceds) ASSERT_EQ(index.PutSynced(r), 0) << Show(r);
        for (const auto& r : uploads) ASSERT_EQ(index.PutUpload(r), 0) << Show(r);
        for (const auto& r : downloads) ASSERT_EQ(index.PutDownload(r), 0) << Show(r);
        ASSERT_EQ(index.SetCursor(kOdd + "cursor"), 0);
        ASSERT_EQ(batch.Commit(), 0);
    }
    // Read back by a fresh instance, from the file.
    Index index;
    ASSERT_EQ(OpenAt(index, f.db), 0);
    auto sorted = [](std::vector<std::string> v) {
        std::sort(v.begin(), v.end());
        return v;
    };
    Loaded all;
    ASSERT_NO_FATAL_FAILURE(LoadAll(index, all));
    auto& [l, r, s, u, d] = all;
    EXPECT_EQ(sorted(ShowAll(l)), sorted(ShowAll(locals)));
    EXPECT_EQ(sorted(ShowAll(r)), sorted(ShowAll(remotes)));
    EXPECT_EQ(sorted(ShowAll(s)), sorted(ShowAll(synceds)));
    EXPECT_EQ(sorted(ShowAll(u)), sorted(ShowAll(uploads)));
    EXPECT_EQ(sorted(ShowAll(d)), sorted(ShowAll(downloads)));
    std::string cursor;
    ASSERT_EQ(index.GetCursor(cursor), 0);
    EXPECT_EQ(Esc(cursor), Esc(kOdd + "cursor"));

    for (const UploadRecord& want : uploads) {
        UploadRecord got;
        ASSERT_EQ(index.GetUpload(want.key, got), 0);
        EXPECT_EQ(Show(got), Show(want));
    }
    for (const DownloadRecord& want : downloads) {
        DownloadRecord got;
        ASSERT_EQ(index.GetDownload(want.key, got), 0);
        EXPECT_EQ(Show(got), Show(want));
    }
}

TEST(IndexRoundTrip, LoadsComeInIdentityOrderAndCallbacksSeeTheSame) {
    Files f;
    Index index;
    ASSERT_EQ(OpenAt(index, f.db), 0);
    for (const char* p : {"/b", "/a/z", "/a", "/A", "/a b", "/\xc3\xa9"}) ASSERT_EQ(index.PutLocal(Local(p, p)), 0);
    std::vector<LocalRow> rows;
    ASSERT_EQ(index.LoadLocal(rows), 0);
    std::vector<std::string> paths;
    for (const LocalRow& r : rows) paths.push_back(r.node.path);
    EXPECT_EQ(paths, (std::vector<std::string>{"/A", "/a", "/a b", "/a/z", "/b", "/\xc3\xa9"})) << "bytewise order";

    std::vector<std::string> seen;
    ASSERT_EQ(index.ForEachLocal([&](LocalRow& r) { seen.push_back(Show(r)); }), 0);
    EXPECT_EQ(seen, ShowAll(rows));
}

TEST(IndexRoundTrip, PutReplacesByIdentity) {
    Files f;
    Index index;
    ASSERT_EQ(OpenAt(index, f.db), 0);
    // Local rows are told apart by their exact path: two names on disk
    // that fold to one key are two rows.
    ASSERT_EQ(index.PutLocal(Local("/readme", "/README", 1)), 0);
    ASSERT_EQ(index.PutLocal(Local("/readme", "/readme", 2)), 0);
    ASSERT_EQ(index.PutLocal(Local("/readme", "/README", 3)), 0);
    ASSERT_EQ(index.PutRemote(Remote("/x", 1)), 0);
    ASSERT_EQ(index.PutRemote(Remote("/x", 2)), 0);
    ASSERT_EQ(index.PutSynced(Synced("/x", 1)), 0);
    ASSERT_EQ(index.PutSynced(Synced("/x", 2)), 0);
    ASSERT_EQ(index.PutUpload({"/x", "/x", "s1", 1, 1, 1, 1, 1}), 0);
    ASSERT_EQ(index.PutUpload({"/x", "/x", "s2", 2, 2, 2, 2, 2}), 0);

    Loaded all;
    ASSERT_NO_FATAL_FAILURE(LoadAll(index, all));
    auto& [l, r, s, u, d] = all;
    EXPECT_EQ(ShowAll(l), (std::vector<std::string>{Show(Local("/readme", "/README", 3)), Show(Local("/readme", "/readme", 2))}));
    EXPECT_EQ(ShowAll(r), std::vector<std::string>{Show(Remote("/x", 2))});
    EXPECT_EQ(ShowAll(s), std::vector<std::string>{Show(Synced("/x", 2))});
    ASSERT_EQ(u.size(), 1u);
    EXPECT_EQ(u[0].session_id, "s2");

    // Both names come back for their key, no other row; deleting one of
    // them leaves the other.
    ASSERT_EQ(index.PutLocal(Local("/readme.txt", "/readme.txt", 4)), 0);
    ASSERT_EQ(index.PutLocal(Local("/readm", "/readm", 5)), 0);
    ASSERT_EQ(index.LoadLocalByKey("/readme", l), 0);
    EXPECT_EQ(ShowAll(l), (std::vector<std::string>{Show(Local("/readme", "/README", 3)), Show(Local("/readme", "/readme", 2))}));
    ASSERT_EQ(index.DeleteLocal("/README"), 0);
    ASSERT_EQ(index.LoadLocalByKey("/readme", l), 0);
    EXPECT_EQ(ShowAll(l), std::vector<std::string>{Show(Local("/readme", "/readme", 2))});
    ASSERT_EQ(index.LoadLocalByKey("/none", l), 0);
    EXPECT_TRUE(l.empty());
}

// The same deletions on each tree, by its identity.
TEST(IndexRoundTrip, DeleteOneSubtreeAndAll) {
    const std::vector<std::string> kAll = {"/a", "/a b", "/a.txt", "/a/b", "/a/b/c", "/a0", "/ab", "/b"};
    struct Case {
        const char* what;
        std::function<int(Index&, const std::string& tree)> op;
        std::vector<std::string> left;
    };
    auto one = [](const std::string& id) {
        return [id](Index& x, const std::string& t) {
            return t == "local" ? x.DeleteLocal(id) : t == "remote" ? x.DeleteRemote(id) : x.DeleteSynced(id);
        };
    };
    auto subtree = [](const std::string& id) {
        return [id](Index& x, const std::string& t) {
            return t == "local" ? x.DeleteLocalSubtree(id)
                   : t == "remote" ? x.DeleteRemoteSubtree(id)
                                   : x.DeleteSyncedSubtree(id);
        };
    };
    auto clear = [](Index& x, const std::string& t) {
        return t == "local" ? x.ClearLocal() : t == "remote" ? x.ClearRemote() : x.ClearSynced();
    };
    const Case kCases[] = {
        {"one entry, not what is below it", one("/a"), {"/a b", "/a.txt", "/a/b", "/a/b/c", "/a0", "/ab", "/b"}},
        {"one that is not there", one("/missing"), kAll},
        {"a subtree, not its look-alikes", subtree("/a"), {"/a b", "/a.txt", "/a0", "/ab", "/b"}},
        {"a subtree named with a slash", subtree("/a/"), {"/a b", "/a.txt", "/a0", "/ab", "/b"}},
        {"an inner subtree", subtree("/a/b"), {"/a", "/a b", "/a.txt", "/a0", "/ab", "/b"}},
        {"the root's subtree", subtree("/"), {}},
        {"a whole tree", clear, {}},
    };
    for (const char* tree : {"local", "remote", "synced"}) {
        for (const Case& c : kCases) {
            SCOPED_TRACE(std::string(tree) + ": " + c.what);
            Files f;
            Index index;
            ASSERT_EQ(OpenAt(index, f.db), 0);
            for (const std::string& id : kAll) {
                ASSERT_EQ(index.PutLocal(Local("/key" + id, id)), 0);
                ASSERT_EQ(index.PutRemote(Remote(id)), 0);
                ASSERT_EQ(index.PutSynced(Synced(id)), 0);
            }
            ASSERT_EQ(c.op(index, tree), 0) << index.LastError();
            Loaded all;
            ASSERT_NO_FATAL_FAILURE(LoadAll(index, all));
            auto& [l, r, s, u, d] = all;
            std::vector<std::string> ls, rs, ss;
            for (const auto& x : l) ls.push_back(x.node.path);
            for (const auto& x : r) rs.push_back(x.key);
            for (const auto& x : s) ss.push_back(x.key);
            const std::string t = tree;
            EXPECT_EQ(ls, t == "local" ? c.left : kAll);
            EXPECT_EQ(rs, t == "remote" ? c.left : kAll);
            EXPECT_EQ(ss, t == "synced" ? c.left : kAll);
        }
    }
}

TEST(IndexRoundTrip, CursorAndTransfersStartEmptyAndClear) {
    Files f;
    Index index;
    ASSERT_EQ(OpenAt(index, f.db), 0);
    std::string cursor = "stale";
    ASSERT_EQ(index.GetCursor(cursor), 0);
    EXPECT_EQ(cursor, "");
    UploadRecord up;
    DownloadRecord down;
    EXPECT_EQ(index.GetUpload("/x", up), -ENOENT);
    EXPECT_EQ(index.GetDownload("/x", down), -ENOENT);
    EXPECT_EQ(index.ClearUpload("/x"), 0) << "clearing none is no failure";

    ASSERT_EQ(index.SetCursor("c1"), 0);
    ASSERT_EQ(index.SetCursor("c2"), 0);
    ASSERT_EQ(index.PutUpload({"/x", "/x", "s", 1, 2, 3, 4, 5}), 0);
    ASSERT_EQ(index.PutDownload({"/x", "/t", "r", 1, 2}), 0);
    ASSERT_EQ(index.PutDownload({"/y", "/u", "r", 1, 2}), 0);
    ASSERT_EQ(index.GetCursor(cursor), 0);
    EXPECT_EQ(cursor, "c2");
    ASSERT_EQ(index.ClearUpload("/x"), 0);
    ASSERT_EQ(index.ClearDownload("/x"), 0);
    EXPECT_EQ(index.GetUpload("/x", up), -ENOENT);
    EXPECT_EQ(index.GetDownload("/x", down), -ENOENT);
    ASSERT_EQ(index.GetDownload("/y", down), 0) << "the other key stays";
    EXPECT_EQ(down.temp_path, "/u");
}

TEST(IndexRefusals, RowsWithoutIdentityAndAClosedIndex) {
    Files f;
    Index index;
    std::vector<LocalRow> rows;
    std::string cursor;
    EXPECT_EQ(index.LoadLocal(rows), -EBADF) << "never opened";
    EXPECT_EQ(index.PutLocal(Local("/a", "/a")), -EBADF);
    EXPECT_EQ(index.SetCursor("c"), -EBADF);
    EXPECT_EQ(index.Begin(), -EBADF);

    ASSERT_EQ(OpenAt(index, f.db), 0);
    struct Case {
        const char* what;
        std::function<int()> put;
    };
    const Case kCases[] = {
        {"local without key", [&] { return index.PutLocal(Local("", "/a")); }},
        {"local without path", [&] { return index.PutLocal(Local("/a", "")); }},
        {"remote without key", [&] { return index.PutRemote(Remote("")); }},
        {"synced without key", [&] { return index.PutSynced(Synced("")); }},
        {"upload without key", [&] { return index.PutUpload(UploadRecord{}); }},
        {"download without key", [&] { return index.PutDownload(DownloadRecord{}); }},
        {"an empty subtree", [&] { return index.DeleteRemoteSubtree(""); }},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.put(), -EINVAL);
        EXPECT_FALSE(index.LastError().empty());
    }
    EXPECT_EQ(index.Commit(), -EINVAL) << "no batch";
    ASSERT_EQ(index.Begin(), 0);
    EXPECT_EQ(index.Begin(), -EINVAL) << "no nesting";
    index.Rollback();

    index.Close();
    EXPECT_FALSE(index.IsOpen());
    EXPECT_EQ(index.LoadLocal(rows), -EBADF);
    EXPECT_EQ(index.GetCursor(cursor), -EBADF);
}

namespace {

// What a batch could have touched, as text: equal before and after a
// batch that failed.
std::string Everything(Index& index) {
    std::vector<LocalRow> l;
    std::vector<RemoteRow> r;
    std::vector<SyncedNode> s;
    std::vector<UploadRecord> u;
    std::vector<DownloadRecord> d;
    std::string cursor;
    if (index.LoadLocal(l) || index.LoadRemote(r) || index.LoadSynced(s) || index.LoadUploads(u) ||
        index.LoadDownloads(d) || index.GetCursor(cursor))
        return "unreadable: " + index.LastError();
    std::string all = "cursor=" + cursor + "\n";
    for (auto& x : ShowAll(l)) all += x + "\n";
    for (auto& x : ShowAll(r)) all += x + "\n";
    for (auto& x : ShowAll(s)) all += x + "\n";
    for (auto& x : ShowAll(u)) all += x + "\n";
    for (auto& x : ShowAll(d)) all += x + "\n";
    return all;
}

// One change of each kind: rows of `seed` added, those of the batch
// before (seed - 1) deleted, so that undoing a batch must bring rows back
// as well as take rows out.
int ChangeEverything(Index& index, int seed) {
    const std::string k = "/k" + std::to_string(seed);
    const std::string old = "/k" + std::to_string(seed - 1);
    int rc = 0;
    if (rc == 0) rc = index.DeleteLocal(old);
    if (rc == 0) rc = index.DeleteRemoteSubtree(old);
    if (rc == 0) rc = index.ClearSynced();
    if (rc == 0) rc = index.ClearUpload(old);
    if (rc == 0) rc = index.ClearDownload(old);
    if (rc == 0) rc = index.PutLocal(Local(k, k, seed));
    if (rc == 0) rc = index.PutRemote(Remote(k, seed));
    if (rc == 0) rc = index.PutSynced(Synced(k, seed));
    if (rc == 0) rc = index.PutUpload({k, k, "s", seed, 1, 2, 3, 4});
    if (rc == 0) rc = index.PutDownload({k, k + ".part", "r", seed, 5});
    if (rc == 0) rc = index.SetCursor("cursor" + std::to_string(seed));
    return rc;
}

}  // namespace

TEST(IndexBatch, AFailedBatchLeavesNothing) {
    struct Case {
        const char* what;
        // Runs a batch that must not stay; returns what Commit gave (0 when
        // the batch was never committed).
        std::function<int(Index&)> batch;
        bool bCommitFails;
    };
    const Case kCases[] = {
        {"a change refused in the middle",
         [](Index& x) {
             EXPECT_EQ(x.Begin(), 0);
             EXPECT_EQ(ChangeEverything(x, 1), 0);
             EXPECT_EQ(x.PutRemote(Remote("")), -EINVAL);
             EXPECT_EQ(x.PutRemote(Remote("/later")), -EINVAL) << "later changes refused alike";
             EXPECT_EQ(x.SetCursor("later"), -EINVAL);
             return x.Commit();
         },
         true},
        {"rolled back", [](Index& x) {
             EXPECT_EQ(x.Begin(), 0);
             EXPECT_EQ(ChangeEverything(x, 2), 0);
             x.Rollback();
             return 0;
         },
         false},
        {"a guard left without commit", [](Index& x) {
             IndexBatch batch(x);
             EXPECT_EQ(batch.Status(), 0);
             EXPECT_EQ(ChangeEverything(x, 3), 0);
             return 0;
         },
         false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        Files f;
        Index index;
        ASSERT_EQ(OpenAt(index, f.db), 0);
        ASSERT_EQ(ChangeEverything(index, 0), 0);
        const std::string before = Everything(index);

        int rc = c.batch(index);
        if (c.bCommitFails) {
            EXPECT_EQ(rc, -EINVAL);
        }
        EXPECT_FALSE(index.InBatch());
        EXPECT_EQ(Everything(index), before);
        index.Close();
        ASSERT_EQ(OpenAt(index, f.db), 0);
        EXPECT_EQ(Everything(index), before) << "nothing of it in the file either";
        // The index goes on working.
        ASSERT_EQ(index.Begin(), 0);
        ASSERT_EQ(ChangeEverything(index, 4), 0);
        ASSERT_EQ(index.Commit(), 0);
        EXPECT_NE(Everything(index), before);
    }
}

// A write the file system refuses (here: beyond the file size limit) fails
// the batch; what was written of it is not kept.
TEST(IndexBatch, AWriteFailureFailsTheWholeBatch) {
    Files f;
    Index index;
    ASSERT_EQ(OpenAt(index, f.db), 0);
    ASSERT_EQ(ChangeEverything(index, 0), 0);
    const std::string before = Everything(index);

    struct rlimit old;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    sighandler_t oldHandler = signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = 256 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    int rc = index.Begin();
    for (int i = 1; rc == 0 && i <= 20000; ++i) rc = index.PutLocal(Local("/many/" + std::to_string(i), "/many/" + std::to_string(i), i));
    int commit = index.Commit();
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, oldHandler);

    EXPECT_NE(commit, 0) << "20,000 rows cannot fit in 256 KiB";
    EXPECT_FALSE(index.LastError().empty());
    EXPECT_EQ(Everything(index), before);
    index.Close();
    ASSERT_EQ(OpenAt(index, f.db), 0);
    EXPECT_EQ(Everything(index), before);
    ASSERT_EQ(ChangeEverything(index, 5), 0) << "and works afterwards";
}

// A daemon killed in the middle of a batch: the next one finds the index
// as it was before the batch, and nothing to set aside.
TEST(IndexBatch, AProcessKilledInTheMiddleLeavesNothing) {
    Files f;
    {
        Index index;
        ASSERT_EQ(OpenAt(index, f.db), 0);
        ASSERT_EQ(ChangeEverything(index, 0), 0);
    }
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        Index index;
        if (index.Open(f.db) != 0 || index.Begin() != 0) _exit(1);
        for (int i = 1; i <= 50000; ++i)
            if (index.PutLocal(Local("/big/" + std::to_string(i), "/big/" + std::to_string(i), i)) != 0) _exit(2);
        if (write(ready[1], "x", 1) != 1) _exit(3);
        pause();
        _exit(4);
    }
    close(ready[1]);
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1) << "the child wrote its batch";
    close(ready[0]);
    kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status));

    Index index;
    IndexOpenInfo info;
    ASSERT_EQ(OpenAt(index, f.db, &info), 0);
    EXPECT_EQ(info.problem, IndexProblem::None);
    EXPECT_FALSE(info.created);
    std::vector<LocalRow> rows;
    ASSERT_EQ(index.LoadLocal(rows), 0);
    EXPECT_EQ(ShowAll(rows), std::vector<std::string>{Show(Local("/k0", "/k0", 0))});
}

TEST(IndexFiles, TheUsersOwnWhateverTheUmask) {
    struct Case {
        const char* what;
        mode_t umask;
        mode_t existing;  // 0: no file before
    };
    const Case kCases[] = {
        {"new, no umask", 0, 0},
        {"new, the usual umask", 022, 0},
        {"new, a umask that takes the owner's bits", 0277, 0},
        {"left readable by others", 022, 0644},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        Files f;
        if (c.existing) {
            Index first;
            ASSERT_EQ(OpenAt(first, f.db), 0);
            ASSERT_EQ(first.PutLocal(Local("/kept", "/kept")), 0);
            first.Close();
            ASSERT_EQ(chmod(f.db.c_str(), c.existing), 0);
        }
        mode_t old = umask(c.umask);
        Index index;
        int rc = index.Open(f.db);
        // Written, so the log and the shared index exist.
        if (rc == 0) rc = index.PutLocal(Local("/x", "/x"));
        umask(old);
        ASSERT_EQ(rc, 0) << index.LastError();
        for (const char* suffix : {"", "-wal", "-shm", ".lock"}) {
            EXPECT_EQ(ModeOf(f.db + suffix), 0600u) << suffix;
        }
        std::vector<LocalRow> rows;
        ASSERT_EQ(index.LoadLocal(rows), 0);
        EXPECT_EQ(rows.size(), c.existing ? 2u : 1u);
    }
}

TEST(IndexFiles, OneInstanceAtATime) {
    Files f;
    Index first;
    ASSERT_EQ(OpenAt(first, f.db), 0);
    ASSERT_EQ(first.PutLocal(Local("/mine", "/mine")), 0);

    // Another open in this process and one in another process both fail at
    // once, and leave the first one's file alone.
    Index second;
    IndexOpenInfo info;
    EXPECT_EQ(second.Open(f.db, &info), kIndexInUse);
    EXPECT_FALSE(second.IsOpen());
    EXPECT_NE(second.LastError().find("in use"), std::string::npos) << second.LastError();
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        Index other;
        _exit(other.Open(f.db) == kIndexInUse ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "another process is refused too";
    EXPECT_FALSE(skytest::Exists(f.db + ".bad.1"));

    std::vector<LocalRow> rows;
    ASSERT_EQ(first.LoadLocal(rows), 0);
    EXPECT_EQ(rows.size(), 1u);
    first.Close();
    ASSERT_EQ(second.Open(f.db, &info), 0) << "free once the first is closed";
    EXPECT_EQ(info.problem, IndexProblem::None);
    ASSERT_EQ(second.LoadLocal(rows), 0);
    EXPECT_EQ(rows.size(), 1u);
}

TEST(IndexFiles, WhatCannotBeOpenedIsLeftAlone) {
    Files f;
    skytest::WriteFile(f.dir + "/target", "someone's file");
    ASSERT_EQ(symlink((f.dir + "/target").c_str(), f.db.c_str()), 0);
    Index index;
    EXPECT_EQ(index.Open(f.db), -ELOOP) << "a link is not followed";
    EXPECT_EQ(skytest::ReadFile(f.dir + "/target"), "someone's file");
    EXPECT_FALSE(skytest::Exists(f.db + ".bad.1"));
    EXPECT_EQ(index.Open(f.dir + "/missing/index.db"), -ENOENT);
    EXPECT_EQ(index.Open(""), -EINVAL);
    ASSERT_EQ(mkdir((f.dir + "/folder.db").c_str(), 0700), 0);
    EXPECT_EQ(index.Open(f.dir + "/folder.db"), -EISDIR);
}

namespace {

// An index of ours with some rows, closed (so all is in the main file).
void MakeIndex(const std::string& path, int rows) {
    Index index;
    ASSERT_EQ(OpenAt(index, path), 0);
    ASSERT_EQ(index.Begin(), 0);
    for (int i = 0; i < rows; ++i) {
        const std::string p = "/folder/file-" + std::to_string(i);
        ASSERT_EQ(index.PutLocal(Local(p, p, i)), 0);
        ASSERT_EQ(index.PutRemote(Remote(p, i)), 0);
    }
    ASSERT_EQ(index.Commit(), 0);
}

void Overwrite(const std::string& path, off_t at, size_t n, char byte) {
    int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::string junk(n, byte);
    ASSERT_EQ(pwrite(fd, junk.data(), n, at), static_cast<ssize_t>(n));
    close(fd);
}

off_t SizeOf(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

}  // namespace

TEST(IndexFiles, UnusableFilesAreSetAsideAndReplaced) {
    struct Case {
        const char* what;
        std::function<void(const std::string& path)> spoil;
        IndexProblem problem;
    };
    const Case kCases[] = {
        {"a text file", [](const std::string& p) { skytest::WriteFile(p, "not a database\n", 0600); },
         IndexProblem::NotADatabase},
        {"an index cut to its first 60 bytes",
         [](const std::string& p) {
             MakeIndex(p, 10);
             ASSERT_EQ(truncate(p.c_str(), 60), 0);
         },
         IndexProblem::Corrupt},
        {"random bytes", [](const std::string& p) { skytest::WriteFile(p, std::string(65536, '\x9c'), 0600); },
         IndexProblem::NotADatabase},
        {"an index cut to half",
         [](const std::string& p) {
             MakeIndex(p, 3000);
             ASSERT_EQ(truncate(p.c_str(), SizeOf(p) / 2), 0);
         },
         IndexProblem::Corrupt},
        {"an index with a page overwritten in the middle",
         [](const std::string& p) {
             MakeIndex(p, 3000);
             Overwrite(p, SizeOf(p) / 2 / 4096 * 4096, 4096, '\x5a');
         },
         IndexProblem::Corrupt},
        {"another program's database",
         [](const std::string& p) {
             Python("import sqlite3, sys\n"
                    "c = sqlite3.connect(sys.argv[1])\n"
                    "c.execute('CREATE TABLE notes (body TEXT)')\n"
                    "c.execute(\"INSERT INTO notes VALUES ('hello')\")\n"
                    "c.commit()\n",
                    p);
         },
         IndexProblem::Foreign},
        {"an empty database of another program",
         [](const std::string& p) {
             Python("import sqlite3, sys\n"
                    "c = sqlite3.connect(sys.argv[1])\n"
                    "c.execute('PRAGMA application_id=1234')\n"
                    "c.commit()\n",
                    p);
         },
         IndexProblem::Foreign},
        {"an index of a later schema version",
         [](const std::string& p) {
             MakeIndex(p, 10);
             Python("import sqlite3, sys\n"
                    "c = sqlite3.connect(sys.argv[1])\n"
                    "c.execute('PRAGMA user_version=77')\n"
                    "c.commit()\n",
                    p);
         },
         IndexProblem::WrongVersion},
        {"an index whose tables differ",
         [](const std::string& p) {
             MakeIndex(p, 10);
             Python("import sqlite3, sys\n"
                    "c = sqlite3.connect(sys.argv[1])\n"
                    "c.execute('ALTER TABLE local DROP COLUMN content_hash')\n"
                    "c.commit()\n",
                    p);
         },
         IndexProblem::WrongVersion},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        Files f;
        c.spoil(f.db);
        if (::testing::Test::HasFatalFailure()) return;
        const std::string original = skytest::ReadFile(f.db);

        Index index;
        IndexOpenInfo info;
        ASSERT_EQ(OpenAt(index, f.db, &info), 0);
        EXPECT_EQ(info.problem, c.problem) << IndexProblemName(info.problem) << ": " << info.detail;
        EXPECT_FALSE(info.detail.empty());
        EXPECT_TRUE(info.created);
        EXPECT_EQ(info.moved_to, f.db + ".bad.1");
        EXPECT_TRUE(skytest::ReadFile(info.moved_to) == original) << "moved whole, not rewritten";
        EXPECT_EQ(ModeOf(f.db), 0600u);

        // A fresh, empty, working index in its place.
        std::vector<LocalRow> rows;
        ASSERT_EQ(index.LoadLocal(rows), 0);
        EXPECT_TRUE(rows.empty());
        ASSERT_EQ(index.PutLocal(Local("/new", "/new")), 0);
        index.Close();
        ASSERT_EQ(OpenAt(index, f.db, &info), 0);
        EXPECT_EQ(info.problem, IndexProblem::None);
        EXPECT_FALSE(info.created);
        EXPECT_TRUE(info.moved_to.empty());
        ASSERT_EQ(index.LoadLocal(rows), 0);
        EXPECT_EQ(rows.size(), 1u);
    }
}

TEST(IndexFiles, EachFileSetAsideKeepsItsOwnName) {
    Files f;
    for (int round = 1; round <= 3; ++round) {
        const std::string text = "not a database, round " + std::to_string(round);
        skytest::WriteFile(f.db, text, 0600);
        Index index;
        IndexOpenInfo info;
        ASSERT_EQ(OpenAt(index, f.db, &info), 0);
        EXPECT_EQ(info.moved_to, f.db + ".bad." + std::to_string(round));
    }
    for (int round = 1; round <= 3; ++round)
        EXPECT_EQ(skytest::ReadFile(f.db + ".bad." + std::to_string(round)),
                  "not a database, round " + std::to_string(round));
}

// The write-ahead log goes aside with its database, and a log whose
// database was removed by hand is not replayed into the new one.
TEST(IndexFiles, TheLogGoesWithItsDatabase) {
    struct Case {
        const char* what;
        bool bRemoveDatabase;
        std::string moved;  // the file that must hold the old log now
    };
    const Case kCases[] = {
        {"a foreign database with its log", false, "/index.db.bad.1-wal"},
        {"a log without its database", true, "/index.db.bad.1-wal"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        Files f;
        // A live log: written by a process that is killed before it could
        // copy the log into the database.
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            const char* kScript =
                "import sqlite3, sys, os\n"
                "c = sqlite3.connect(sys.argv[1])\n"
                "c.execute('PRAGMA journal_mode=WAL')\n"
                "c.execute('CREATE TABLE notes (body TEXT)')\n"
                "c.execute(\"INSERT INTO notes VALUES ('hello')\")\n"
                "c.commit()\n"
                "os._exit(0)\n";
            execl("/usr/bin/python3", "python3", "-c", kScript, f.db.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        ASSERT_GT(SizeOf(f.db + "-wal"), 0);
        const std::string log = skytest::ReadFile(f.db + "-wal");
        if (c.bRemoveDatabase) {
            ASSERT_EQ(unlink(f.db.c_str()), 0);
        }

        Index index;
        IndexOpenInfo info;
        ASSERT_EQ(OpenAt(index, f.db, &info), 0);
        EXPECT_TRUE(info.created);
        EXPECT_TRUE(skytest::ReadFile(f.dir + c.moved) == log);
        std::vector<LocalRow> rows;
        ASSERT_EQ(index.PutLocal(Local("/new", "/new")), 0);
        index.Close();
        ASSERT_EQ(OpenAt(index, f.db, &info), 0);
        EXPECT_EQ(info.problem, IndexProblem::None) << info.detail;
        ASSERT_EQ(index.LoadLocal(rows), 0);
        EXPECT_EQ(rows.size(), 1u);
    }
}

// The planner loads every tree at start: 100,000 rows each, read back
// whole and in order; the log of the batch that wrote them is emptied by a
// checkpoint, and nothing of them is lost by it.
TEST(IndexLarge, HundredThousandRowsPerTree) {
    const int kRows = 100000;
    Files f;
    auto path = [](int i) {
        char buf[64];
        snprintf(buf, sizeof buf, "/folder-%03d/file-%06d.txt", i % 997, i);
        return std::string(buf);
    };
    {
        Index index;
        ASSERT_EQ(OpenAt(index, f.db), 0);
        IndexBatch batch(index);
        for (int i = 0; i < kRows; ++i) {
            const std::string p = path(i);
            ASSERT_EQ(index.PutLocal(Local(p, p, i)), 0);
            ASSERT_EQ(index.PutRemote(Remote(p, i)), 0);
            ASSERT_EQ(index.PutSynced(Synced(p, i)), 0);
        }
        ASSERT_EQ(batch.Commit(), 0) << index.LastError();
        EXPECT_GT(SizeOf(f.db + "-wal"), 4 << 20);
        ASSERT_EQ(index.Checkpoint(), 0) << index.LastError();
        EXPECT_EQ(SizeOf(f.db + "-wal"), 0);
    }
    Index index;
    IndexOpenInfo info;
    ASSERT_EQ(OpenAt(index, f.db, &info), 0);
    EXPECT_EQ(info.problem, IndexProblem::None);
    Loaded all;
    ASSERT_NO_FATAL_FAILURE(LoadAll(index, all));
    auto& [l, r, s, u, d] = all;
    ASSERT_EQ(l.size(), static_cast<size_t>(kRows));
    ASSERT_EQ(r.size(), static_cast<size_t>(kRows));
    ASSERT_EQ(s.size(), static_cast<size_t>(kRows));
    std::set<std::string> seen;
    for (size_t i = 0; i < l.size(); ++i) {
        if (i > 0) {
            ASSERT_LT(l[i - 1].node.path, l[i].node.path);
        }
        seen.insert(l[i].node.path);
    }
    EXPECT_EQ(seen.size(), static_cast<size_t>(kRows));
    // Rows are whole, not only present.
    for (int i : {0, 1, 4242, kRows - 1}) {
        const std::string p = path(i);
        auto at = std::lower_bound(l.begin(), l.end(), p, [](const LocalRow& a, const std::string& b) { return a.node.path < b; });
        ASSERT_NE(at, l.end());
        EXPECT_EQ(Show(*at), Show(Local(p, p, i)));
        auto rat = std::lower_bound(r.begin(), r.end(), p, [](const RemoteRow& a, const std::string& b) { return a.key < b; });
        EXPECT_EQ(Show(*rat), Show(Remote(p, i)));
        auto sat = std::lower_bound(s.begin(), s.end(), p, [](const SyncedNode& a, const std::string& b) { return a.key < b; });
        EXPECT_EQ(Show(*sat), Show(Synced(p, i)));
    }
    size_t n = 0;
    ASSERT_EQ(index.ForEachRemote([&](RemoteRow&) { ++n; }), 0);
    EXPECT_EQ(n, static_cast<size_t>(kRows));
}
