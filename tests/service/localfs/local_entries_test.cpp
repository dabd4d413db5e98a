// Entries and listing of the local tree.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <libgen.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "bandwidth_limiter.h"
#include "harness.h"
#include "localfs_support.h"
#include "localfsm.h"

using namespace skytest;

namespace {

// Checks how LocalFSM and LocalFile describe a real directory tree that each test builds in a
// fresh root. IDs are paths relative to that root, and P turns one into the physical path. The
// tree is read in two ways: Iterate walks the iterator, which passes over entries it cannot
// describe, and Chain fetches a linked list by offset and limit, which fails on them instead.
// Other tests cover single entries: their names, times, hashes and storage. Several capture the
// diagnostics to check the messages as well.
class LocalEntries : public ::testing::Test {
protected:
    void SetUp() override {
        SKYTEST_REQUIRE_SANDBOX();
        strRoot = TempDir() + "/sync";
        MakeDir(strRoot);
        fsm.reset(new LocalFSM(strRoot.c_str()));
    }
    std::string P(const std::string& id) { return strRoot + id; }

    // What a listing of the folder `id` gives, by name, and Next's last code.
    std::multiset<std::string> Iterate(const std::string& id, int* piLast) {
        LocalFileList* pRaw = nullptr;
        EXPECT_EQ(fsm->List(&pRaw, nullptr, id.c_str()), 0);
        std::unique_ptr<LocalFileList> list(pRaw);
        std::multiset<std::string> names;
        *piLast = 0;
        // GetFileInfo describes the current entry and Next moves on, so the entry has to be read
        // before Next is called. The code stored is that of the last step, or 0 for an empty
        // listing.
        while (list && list->HasNext()) {
            FileInfo* p = list->GetFileInfo();
            EXPECT_EQ(std::string(p->getID()), id + "/" + p->getName());
            names.insert(p->getName());
            *piLast = list->Next();
        }
        return names;
    }

    std::vector<std::string> Chain(const std::string& id, int iOffset, int iLimit, int* piRc) {
        // An invalid non-null start value shows that List sets the pointer even when it fails. If
        // it did not, the loop and the unique_ptr below would work on address 1.
        FileList* pHead = reinterpret_cast<FileList*>(1);
        *piRc = fsm->List(&pHead, nullptr, id.c_str(), iOffset, iLimit);
        std::unique_ptr<FileList> head(pHead);
        std::vector<std::string> ids;
        for (FileList* p = pHead; p; p = p->pNext) ids.push_back(p->pFileInfo->getID());
        return ids;
    }

    std::string strRoot;
    std::unique_ptr<LocalFSM> fsm;
};

// 255 bytes is the longest file name common Linux file systems allow, so it tests the name buffer
// at its limit.
const std::string kLongName(255, 'n');

}  // namespace

// A missing root is reported and then created by the constructor, so a new installation needs no
// folder made beforehand.
TEST_F(LocalEntries, ConstructionMakesAMissingRootFolder) {
    std::string root = TempDir() + "/new-root";
    StderrCapture capture;
    { LocalFSM other(root.c_str()); }
    EXPECT_TRUE(Contains(capture.Messages(), "Root folder isn't exist"));
    struct stat st;
    ASSERT_EQ(stat(root.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(fsm->CleanTempFile("/anything"), 0);
}

TEST_F(LocalEntries, SetPathDescribesFilesFoldersAndLinksToThem) {
    WriteFile(P("/a.txt"), "hello");
    MakeDir(P("/d"));
    WriteFile(P("/d/x.txt"), "xx");
    WriteFile(P("/" + kLongName), "");
    WriteFile(P("/d/" + kLongName), "");
    MakeLink("a.txt", P("/lf"));
    MakeLink("d", P("/ld"));
    MakeLink("gone", P("/dl"));
    MakeFifo(P("/p"));
    MakeLink("p", P("/lp"));
    // A link keeps its own name and parent, while the physical path is that of its target:
    // "/ld/x.txt" has the parent "/ld" but lies at "/d/x.txt". A link to nothing gives -2 just as
    // a missing entry does, and a pipe gives -124 whether reached directly or through a link.
    struct Case {
        std::string id;
        int rc;
        std::string name, parent, phy;
        long long size;
        bool folder;
    } cases[] = {
        {"/a.txt", 0, "a.txt", "/", "/a.txt", 5, false},
        {"/d", 0, "d", "/", "/d", 0, true},
        {"/d/x.txt", 0, "x.txt", "/d", "/d/x.txt", 2, false},
        {"/" + kLongName, 0, kLongName, "/", "/" + kLongName, 0, false},
        {"/d/" + kLongName, 0, kLongName, "/d", "/d/" + kLongName, 0, false},
        {"/lf", 0, "lf", "/", "/a.txt", 5, false},
        {"/ld", 0, "ld", "/", "/d", 0, true},
        {"/ld/x.txt", 0, "x.txt", "/ld", "/d/x.txt", 2, false},
        {"/dl", -2, "dl", "/", "", 0, false},
        {"/nope", -2, "nope", "/", "", 0, false},
        {"/p", -124, "p", "/", "/p", 0, false},
        {"/lp", -124, "lp", "/", "/p", 0, false},
    };
    for (const Case& c : cases) {
        LocalFile f;
        EXPECT_EQ(f.SetPath(c.id.c_str(), strRoot.c_str()), c.rc) << c.id;
        // Name and parent are known even when the entry is not.
        EXPECT_EQ(f.getName(), c.name) << c.id;
        EXPECT_EQ(f.getParentPath(), c.parent) << c.id;
        EXPECT_EQ(f.getID(), c.id);
        // For a failed entry the physical path, type and size are not compared, so those columns
        // of the table carry no promise there.
        if (c.rc != 0) continue;
        EXPECT_EQ(f.getPhyPath(), strRoot + c.phy) << c.id;
        EXPECT_EQ(f.isFolder(), c.folder) << c.id;
        if (!c.folder) {
            EXPECT_EQ(f.getSize(), c.size) << c.id;
        }
    }
    LocalFile f;
    EXPECT_EQ(f.SetPath(nullptr, strRoot.c_str()), -22);
    EXPECT_EQ(f.SetPath("/a.txt", nullptr), -22);
}

TEST_F(LocalEntries, NameAndParentOfUnusualIDsAreThoseOfPosix) {
    for (const std::string& id : std::vector<std::string>{"/", "a", "a/b", "/a/", "/a/b/", "//a", "/a//b", "//",
                                                        "/d/" + std::string(300, 'n')}) {
        LocalFile f;
        // The result is ignored because most of these IDs name nothing that exists. Name and
        // parent are filled in from the ID alone.
        f.SetPath(id.c_str(), strRoot.c_str());
        // dirname and basename may change the string they are given, so each works on its own
        // fresh copy. For "/a/b/" they give "/a" and "b".
        std::string work = id;
        EXPECT_EQ(f.getParentPath(), std::string(dirname(&work[0]))) << id;
        work = id;
        // The 300-character name does not fit the buffer, so the expected name is cut to leave
        // room for the terminator.
        EXPECT_EQ(f.getName(), std::string(basename(&work[0])).substr(0, sizeof f.szFilename - 1)) << id;
        EXPECT_EQ(f.getID(), id);
    }
}

// Entries made and deleted by turns, in numbers that fill several storage
// arenas, emptied and filled again, some deleted on another thread: each
// keeps its whole buffers to itself.
TEST_F(LocalEntries, EntriesNeverShareStorage) {
    const int kCount = 2000;
    std::vector<std::unique_ptr<LocalFile>> entries(kCount);
    auto fill = [&](int i) {
        entries[i].reset(new LocalFile);
        LocalFile& f = *entries[i];
        // Neighbouring entries get different letters, so a write that runs into the next one shows
        // up. The letters repeat after 50 entries.
        char c = static_cast<char>('A' + i % 50);
        // Fills the buffers to their last byte and leaves no terminator, so these entries must not
        // be read as strings.
        for (char* buf : {f.szPath, f.szPhyPath, f.szDirname}) memset(buf, c, 4096);
        memset(f.szFilename, c, sizeof f.szFilename);
        memset(f.szSha1, c, sizeof f.szSha1);
        memset(&f.filestat, c, sizeof f.filestat);
    };
    auto intact = [&](int i) {
        const LocalFile& f = *entries[i];
        char c = static_cast<char>('A' + i % 50);
        const char* first = reinterpret_cast<const char*>(&f.filestat);
        return std::all_of(f.szPath, f.szPath + 4096, [c](char x) { return x == c; }) &&
               std::all_of(f.szDirname, f.szDirname + 4096, [c](char x) { return x == c; }) &&
               std::all_of(first, first + sizeof f.filestat, [c](char x) { return x == c; });
    };
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < kCount; ++i) fill(i);
        // Frees every second entry while its neighbours live, then fills the gaps again. Storage
        // given out twice would overwrite one of the odd entries, which the count below would
        // find.
        for (int i = 0; i < kCount; i += 2) entries[i].reset();
        for (int i = 0; i < kCount; i += 2) fill(i);
        int bad = 0;
        for (int i = 0; i < kCount; ++i) bad += !intact(i);
        EXPECT_EQ(bad, 0) << "round " << round;
        // These entries were made on the main thread and are released on this one. The join comes
        // before the main thread touches the vector again.
        std::thread other([&] {
            for (int i = 0; i < kCount; i += 3) entries[i].reset();
        });
        other.join();
        // Resetting an entry that is already empty does nothing. After this loop all are gone, so
        // the second round starts by reusing released storage.
        for (int i = 0; i < kCount; ++i) entries[i].reset();
    }
}

TEST_F(LocalEntries, ModifiedTimeIsTruncatedToMilliseconds) {
    WriteFile(P("/t"), "");
    // The first value is the access time and the second the modification time, 1.999999999
    // seconds. Cut to milliseconds that is 1999, where rounding would give 2000.
    const struct timespec times[2] = {{0, 0}, {1, 999999999}};
    ASSERT_EQ(utimensat(AT_FDCWD, P("/t").c_str(), times, 0), 0);
    auto f = fsm->GetFileInfo("/t");
    ASSERT_TRUE(f);
    EXPECT_EQ(f->getTime(), 1);
    EXPECT_EQ(f->getModifiedTimeMS(), 1999);
}

TEST_F(LocalEntries, IteratorSkipsPipesDanglingLinksAndExcludedNames) {
    MakeDir(P("/box"));
    MakeFifo(P("/box/pipe"));
    MakeLink("missing", P("/box/dangling"));
    // A relative target is resolved from the folder that holds the link, so this leads to the pipe
    // made above and is skipped like it.
    MakeLink("../box/pipe", P("/box/to-pipe"));
    WriteFile(P("/box/thumbs.db"), "x");
    WriteFile(P("/box/a.txt"), "a");
    MakeLink("a.txt", P("/box/to-a"));
    MakeDir(P("/box/sub"));
    StderrCapture capture;
    int iLast = -1;
    std::multiset<std::string> names = Iterate("/box", &iLast);
    std::vector<std::string> diag = capture.Messages();
    // The dot entries are part of the listing, so a caller that descends into folders has to leave
    // them out itself.
    EXPECT_EQ(names, (std::multiset<std::string>{".", "..", "a.txt", "to-a", "sub"}));
    // Skipped entries do not show in the code: the last Next still returns 0.
    EXPECT_EQ(iLast, 0);
    EXPECT_TRUE(Contains(diag, "Dir end: /box/"));
    EXPECT_TRUE(Contains(diag, "Excluded thumbs.db"));
}

TEST_F(LocalEntries, IteratorOpeningFailures) {
    LocalFileList* pList = reinterpret_cast<LocalFileList*>(1);
    StderrCapture capture;
    EXPECT_EQ(fsm->List(&pList, nullptr, "/missing"), -1);
    EXPECT_EQ(pList, nullptr);
    EXPECT_EQ(fsm->List(&pList, nullptr, nullptr), -1);
    // The cast selects the overload that makes an iterator, as a bare nullptr has no type to
    // choose by.
    EXPECT_EQ(fsm->List(static_cast<LocalFileList**>(nullptr), nullptr, "/"), -1);
    std::vector<std::string> diag = capture.Messages();
    EXPECT_TRUE(Contains(diag, "Open Dir Error. " + P("/missing")));
    EXPECT_TRUE(Contains(diag, "Null Parameter."));
}

// One entry that cannot be described fails the whole chain: the list comes back empty, though
// "a.txt" is fine, and the code is the one SetPath gives for such an entry.
TEST_F(LocalEntries, ChainFailsOnAnEntryItCannotDescribe) {
    struct Case {
        const char* what;
        void (*make)(const std::string& path);
        int rc;
    } cases[] = {
        {"named pipe", [](const std::string& p) { MakeFifo(p); }, -124},
        {"dangling link", [](const std::string& p) { MakeLink("missing", p); }, -2},
    };
    for (const Case& c : cases) {
        std::string id = std::string("/") + c.what;
        MakeDir(P(id));
        WriteFile(P(id + "/a.txt"), "a");
        c.make(P(id + "/odd"));
        int rc = 0;
        EXPECT_TRUE(Chain(id, 0, 100, &rc).empty()) << c.what;
        EXPECT_EQ(rc, c.rc) << c.what;
    }
}

TEST_F(LocalEntries, ChainPagesCoverTheFolderInDirectoryOrder) {
    MakeDir(P("/f"));
    for (const char* n : {"a", "b", "c", "thumbs.db"}) WriteFile(P(std::string("/f/") + n), "");
    int rc = -1;
    std::vector<std::string> all = Chain("/f", 0, 100, &rc);
    EXPECT_EQ(rc, 0);
    // No exclusion here, and dot entries counted like any other.
    std::vector<std::string> sorted(all);
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<std::string>{"/f/.", "/f/..", "/f/a", "/f/b", "/f/c", "/f/thumbs.db"}));
    std::vector<std::string> paged;
    // Two pages, from offset 0 and offset 4, cover the six entries as four and two. The folder is
    // given with a trailing slash here, yet the IDs must equal those listed without it.
    for (int offset = 0; offset < 6; offset += 4) {
        std::vector<std::string> page = Chain("/f/", offset, 4, &rc);
        EXPECT_EQ(rc, 0);
        paged.insert(paged.end(), page.begin(), page.end());
    }
    EXPECT_EQ(paged, all);
    // An offset at or past the end and a limit of zero or less are no errors: each gives an empty
    // list and the code 0.
    struct Empty {
        int iOffset, iLimit;
    } empties[] = {{6, 10}, {50, 10}, {0, 0}, {0, -1}};
    for (const Empty& e : empties) {
        EXPECT_TRUE(Chain("/f", e.iOffset, e.iLimit, &rc).empty()) << e.iOffset << "," << e.iLimit;
        EXPECT_EQ(rc, 0);
    }
    Chain("/missing", 0, 10, &rc);
    EXPECT_EQ(rc, -2);
    FileList* pHead = nullptr;
    EXPECT_EQ(fsm->List(&pHead, nullptr, nullptr, 0, 10), -22);
}

TEST_F(LocalEntries, FindAndDescribeByID) {
    WriteFile(P("/a.txt"), "abc");
    MakeDir(P("/d"));
    StderrCapture capture;
    std::unique_ptr<File> asFile(fsm->FindFile("/d", "/"));
    ASSERT_TRUE(asFile);
    EXPECT_TRUE(asFile->isFolder());
    std::unique_ptr<Folder> folder(fsm->FindFolder("/d", "/"));
    EXPECT_TRUE(folder);
    // A file found under the ID is still no folder, so the result is null and a message is logged.
    EXPECT_EQ(fsm->FindFolder("/a.txt", "/"), nullptr);
    EXPECT_EQ(fsm->FindFile("/none", "/x"), nullptr);
    // The non-null start value shows that a failed lookup clears the pointer.
    FileInfo* pInfo = reinterpret_cast<FileInfo*>(1);
    EXPECT_EQ(fsm->GetFileInfo("/none", &pInfo), -2);
    EXPECT_EQ(pInfo, nullptr);
    LocalFile* pLocal = nullptr;
    EXPECT_EQ(fsm->GetFileInfo("/a.txt", &pLocal), 0);
    std::unique_ptr<LocalFile> local(pLocal);
    EXPECT_FALSE(fsm->GetFileInfo("/none"));
    std::vector<std::string> diag = capture.Messages();
    EXPECT_TRUE(Contains(diag, "Find Folder: \"/a.txt\" \"/\" failed"));
    EXPECT_TRUE(Contains(diag, "Find File: \"/none\" \"/x\" failed"));
    EXPECT_TRUE(Contains(diag, "Find File: \"/none\" failed"));

    // The physical path comes back as a string the caller releases with free. An ID that does not
    // exist gives null.
    std::unique_ptr<char, decltype(&free)> phy(fsm->Get("/a.txt"), &free);
    ASSERT_TRUE(phy);
    EXPECT_EQ(std::string(phy.get()), P("/a.txt"));
    EXPECT_EQ(fsm->Get("/none"), nullptr);
}

TEST_F(LocalEntries, Sha1IsComputedOnEveryCall) {
    WriteFile(P("/a.txt"), "abc");
    auto f = fsm->GetFileInfo("/a.txt");
    ASSERT_TRUE(f);
    double dProgress = -1;
    ASSERT_NE(f->getSha1(&dProgress), nullptr);
    EXPECT_STREQ(f->szSha1, "A9993E364706816ABA3E25717850C26C9CD0D89D");
    EXPECT_EQ(dProgress, 1.0);
    // The file is emptied behind the entry's back. The next call must give the SHA-1 of no bytes,
    // which shows that neither the old hash nor the old size is reused.
    WriteFile(P("/a.txt"), "");
    ProgressStatus ps;
    // A leftover value from an earlier use. The call has to set the total itself, to 0 for the
    // empty file.
    ps.iCurrent = 42;
    ASSERT_NE(f->getSha1(&ps), nullptr);
    EXPECT_STREQ(f->szSha1, "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709");
    EXPECT_EQ(ps.iTotal, 0);
    // The entry object outlives its file, and since the file is read on each call, the hash is now
    // null.
    unlink(P("/a.txt").c_str());
    EXPECT_EQ(f->getSha1(&dProgress), nullptr);
}
