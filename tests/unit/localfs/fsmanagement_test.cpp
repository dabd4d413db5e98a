// The abstract entries: kind answers and releasing a list.
#include <gtest/gtest.h>
#include <pthread.h>

#include "fsmanagement.h"

namespace {

// Checks the abstract entry types through small concrete ones: which kind isFolder answers, and
// that deleting a FileList frees its entries and the nodes after it. Each Stub destructor adds to
// this one counter, so a test sets it to zero right before the delete and compares it afterwards
// with the number of entries it made.
int g_iReleased = 0;

// The smallest entry: every operation answers a constant.
template <typename Base>
class Stub : public Base {
public:
    ~Stub() override { ++g_iReleased; }
    const char* getName() override { return "n"; }
    long long getSize() override { return 0; }
    time_t getTime() override { return 0; }
    long long getModifiedTimeMS() override { return 0; }
    const char* getParentPath() override { return "/"; }
    const char* getFullPath() override { return "/n"; }
    const char* getID() override { return "/n"; }
};

// Both kinds at once, deciding at run time.
class Either : public Stub<File>, public Folder {
public:
    explicit Either(bool bFolder) : bFolder(bFolder) {}
    // The final override for both bases, so the answer is the same from the File side and from the
    // Folder side.
    bool isFolder() override { return bFolder; }
    bool bFolder;
};

FileList* Node(bool bWithEntry, FileList* pNext = nullptr) {
    FileList* p = new FileList;
    if (bWithEntry) p->pFileInfo = new Stub<File>;
    // The new node goes in front of pNext and takes it over: deleting the head frees the rest.
    p->pNext = pNext;
    return p;
}

}  // namespace

TEST(FileSystemAbstraction, KindsComeFromTheBaseOrTheOverride) {
    Stub<File> file;
    Stub<Folder> folder;
    Either eitherFile(false), eitherFolder(true);
    EXPECT_FALSE(static_cast<FileInfo&>(file).isFolder());
    EXPECT_TRUE(static_cast<FileInfo&>(folder).isFolder());
    EXPECT_FALSE(static_cast<FileInfo*>(static_cast<File*>(&eitherFile))->isFolder());
    EXPECT_TRUE(static_cast<FileInfo*>(static_cast<Folder*>(&eitherFolder))->isFolder());
    // One FileInfo, whichever base it is reached through.
    EXPECT_EQ(static_cast<FileInfo*>(static_cast<File*>(&eitherFolder)),
              static_cast<FileInfo*>(static_cast<Folder*>(&eitherFolder)));
}

TEST(FileSystemAbstraction, DeletingAListReleasesWhatItHolds) {
    struct Case {
        const char* what;
        FileList* (*make)();
        int iEntries;
    } cases[] = {
        {"one node, no entry", [] { return Node(false); }, 0},
        {"one node with an entry", [] { return Node(true); }, 1},
        {"a gap in the middle", [] { return Node(true, Node(false, Node(true))); }, 2},
    };
    for (const Case& c : cases) {
        g_iReleased = 0;
        delete c.make();
        EXPECT_EQ(g_iReleased, c.iEntries) << c.what;
    }
}

TEST(FileSystemAbstraction, AMillionNodeChainIsReleasedOnASmallStack) {
    const int kNodes = 1000000;
    FileList* pHead = nullptr;
    // Even numbers get an entry, so 500000 of the nodes hold one. Adding at the head avoids
    // walking the chain.
    for (int i = 0; i < kNodes; ++i) pHead = Node(i % 2 == 0, pHead);
    g_iReleased = 0;
    // Recursing once per node would need far more than this stack.
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 256 * 1024);
    pthread_t thread;
    ASSERT_EQ(pthread_create(
                  &thread, &attr, [](void* p) -> void* { delete static_cast<FileList*>(p); return nullptr; }, pHead),
              0);
    // The counter has no lock; joining first makes the other thread's additions visible here.
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    EXPECT_EQ(g_iReleased, kNodes / 2);
}
