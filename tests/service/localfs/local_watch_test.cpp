// Change watching: real inotify reports, coalesced per ID; the quiet time is
// passed by moving the clock by hand.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <thread>

#include "fake_clock.h"
#include "harness.h"
#include "localfs_support.h"
#include "localfsm.h"

using namespace skytest;

namespace {


using Events = std::map<std::string, LocalEvent::Type>;

// Each test gets an empty root folder and a manager over it. A test changes real files or queues
// records by hand, then calls PassQuietTime and compares the whole map of ID to event type, so an
// unexpected event fails the test just as a missing one does.
class LocalWatch : public ::testing::Test {
protected:
    void SetUp() override {
        SKYTEST_REQUIRE_SANDBOX();
        strRoot = TempDir() + "/sync";
        MakeDir(strRoot);
        fsm.reset(new LocalFSM(strRoot.c_str()));
    }
    void TearDown() override {
        // The manager goes while the clock and the root path are still there, since the fixture's
        // members are destroyed only after TearDown.
        fsm.reset();
    }
    // IDs begin with "/" and are relative to the root, so joining is enough: "/a/m" becomes
    // <root>/a/m.
    std::string P(const std::string& id) { return strRoot + id; }

    // ResetEvent has to come first, because WatchFolder returns -1 until there is a descriptor.
    // With bReady false the watches exist but the reader is not yet told to start, so reports stay
    // in the kernel. A failed ASSERT leaves only this helper, not the test that called it.
    void Watch(std::initializer_list<const char*> ids, bool bReady = true) {
        ASSERT_EQ(fsm->ResetEvent(), 0);
        for (const char* id : ids) ASSERT_EQ(fsm->WatchFolder(id), 0) << id;
        if (bReady) fsm->SetEventReady();
    }

    // Waits until the reader has taken every report from the kernel, then
    // lets the quiet time pass and collects what is due.
    Events PassQuietTime() {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // The loop ends when nothing is pending or the deadline has passed. Collection goes on in
        // both cases, so a reader that lags shows up as missing events in the caller's comparison.
        while (skytest::PendingInotifyBytes() > 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        fsm->HasEvent();  // waits for a read in progress to finish queueing
        // An event is due only when its age exceeds IS_EVENT_TIME_UP, hence the extra 1.
        clock.Advance(LocalFSM::IS_EVENT_TIME_UP + 1);
        Events out;
        // GetEvent returns null once nothing more is due, and the caller owns what it returns. The
        // count is checked before the map is written, because a second event for the same ID would
        // otherwise silently replace the first.
        while (LocalEvent* p = fsm->GetEvent()) {
            EXPECT_EQ(out.count(p->str_ID), 0u) << "twice: " << p->str_ID;
            out[p->str_ID] = p->type;
            delete p;
        }
        return out;
    }

    // Frozen unless moved by hand or ticking; the reader thread and
    // WaitEvent sleep for real between their polls. Made before the manager
    // and gone after it.
    FakeClock clock{FakeClock::Sleeps::kReal};
    std::string strRoot;
    std::unique_ptr<LocalFSM> fsm;
};

void Append(const std::string& path, const std::string& text) {
    // O_CREAT lets one helper serve both cases: a missing file gives a create report followed by a
    // modify report, an existing one only the modify.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);
}

// A kernel record carrying a name, for queueing events by hand.
struct Record {
    // The kernel's layout is a fixed header followed by the name, so the buffer has room for both
    // and is aligned for the cast in Get. It starts zeroed and at most 31 of the 32 name bytes are
    // copied, which keeps the name terminated.
    alignas(inotify_event) char buf[sizeof(inotify_event) + 32] = {};
    Record(uint32_t mask, const char* pszName) {
        inotify_event* p = Get();
        p->mask = mask;
        p->len = 32;
        strncpy(p->name, pszName, 31);
    }
    inotify_event* Get() { return reinterpret_cast<inotify_event*>(buf); }
};

}  // namespace

// In these rows the later report decides the type, except that a pending Create gives way only to
// a deletion. So create then modify stays Create, while delete then attribute change becomes
// Modify.
TEST_F(LocalWatch, CoalescingTable) {
    struct Case {
        uint32_t iPending, iNew;
        LocalEvent::Type result;
    } cases[] = {
        {IN_CREATE, IN_MODIFY, LocalEvent::Create},    {IN_CREATE, IN_MOVED_TO, LocalEvent::Create},
        {IN_CREATE, 0, LocalEvent::Create},            {IN_CREATE, IN_Q_OVERFLOW, LocalEvent::Create},
        {IN_CREATE, IN_DELETE, LocalEvent::Delete},    {IN_MOVED_TO, IN_MOVED_FROM, LocalEvent::Delete},
        {IN_MODIFY, IN_CREATE, LocalEvent::Create},    {IN_DELETE, IN_CREATE, LocalEvent::Create},
        {IN_DELETE, IN_ATTRIB, LocalEvent::Modify},    {IN_MODIFY, IN_DELETE_SELF, LocalEvent::Delete},
        {IN_Q_OVERFLOW, IN_MODIFY, LocalEvent::Modify}, {0, IN_CREATE, LocalEvent::Create},
    };
    Events expected;
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        // Each row has an ID of its own, "/e0", "/e1" and so on, so rows cannot merge with each
        // other and one quiet time settles the whole table.
        std::string name = "e" + std::to_string(i);
        Record first(cases[i].iPending, name.c_str()), second(cases[i].iNew, name.c_str());
        fsm->AddEvent(new LocalEvent(first.Get(), "/"));
        fsm->AddEvent(new LocalEvent(second.Get(), "/"));
        expected["/" + name] = cases[i].result;
    }
    EXPECT_EQ(PassQuietTime(), expected);
}

TEST_F(LocalWatch, ReportsOfRealChangesBecomeOneEventPerID) {
    // Whatever is made before Watch goes unreported, so these files count as old ones.
    for (const char* f : {"/f3", "/f4", "/f5", "/f7", "/f9", "/thumbs.db"}) WriteFile(P(f), "old");
    for (const char* d : {"/a", "/b", "/d8", "/.cache"}) MakeDir(P(d));
    WriteFile(P("/a/m"), "m");
    WriteFile(P("/.cache/x"), "x");
    Watch({"/", "/a", "/b", "/.cache"});

    Append(P("/f1"), "1");
    Append(P("/f1"), "2");
    // Created and deleted within one quiet time still ends as Delete; it does not cancel out to
    // nothing.
    Append(P("/f2"), "x");
    unlink(P("/f2").c_str());
    // The reverse order, delete then create, ends as Create, not Modify.
    unlink(P("/f3").c_str());
    Append(P("/f3"), "again");
    Append(P("/f4"), "more");
    Append(P("/f5"), "more");
    unlink(P("/f5").c_str());
    Append(P("/f6"), "new");
    chmod(P("/f6").c_str(), 0600);
    // A rename gives two events, Delete for the old ID and Create for the new one.
    rename(P("/f7").c_str(), P("/f7r").c_str());
    // An attribute change on a folder is expected to give no event, unlike the same change on the
    // file /f9.
    chmod(P("/d8").c_str(), 0700);
    chmod(P("/f9").c_str(), 0600);
    // No event is expected for thumbs.db or for anything in .cache, although both parent folders
    // are watched.
    Append(P("/thumbs.db"), "more");
    Append(P("/.cache/x"), "more");
    rename(P("/a/m").c_str(), P("/b/m").c_str());
    // The new folder itself is reported through the watch on "/". Nothing adds a watch for it, so
    // the file inside stays unseen.
    MakeDir(P("/n"));
    Append(P("/n/inner"), "unwatched");

    EXPECT_EQ(PassQuietTime(), (Events{
                                   {"/f1", LocalEvent::Create},
                                   {"/f2", LocalEvent::Delete},
                                   {"/f3", LocalEvent::Create},
                                   {"/f4", LocalEvent::Modify},
                                   {"/f5", LocalEvent::Delete},
                                   {"/f6", LocalEvent::Create},
                                   {"/f7", LocalEvent::Delete},
                                   {"/f7r", LocalEvent::Create},
                                   {"/f9", LocalEvent::Modify},
                                   {"/a/m", LocalEvent::Delete},
                                   {"/b/m", LocalEvent::Create},
                                   {"/n", LocalEvent::Create},
                               }));
}

TEST_F(LocalWatch, DeletingAWatchedFolderForgetsItsWatch) {
    MakeDir(P("/w"));
    WriteFile(P("/w/w1"), "1");
    WriteFile(P("/w/w2"), "2");
    Watch({"/", "/w"});
    StderrCapture capture;
    std::string error;
    ASSERT_EQ(fsm->Remove("/w", error), 0);
    Events due = PassQuietTime();
    // Read only after the queue has drained, so that lines logged while the reports were handled
    // are included.
    std::vector<std::string> diag = capture.Messages();
    EXPECT_EQ(due, (Events{{"/w", LocalEvent::Delete}, {"/w/w1", LocalEvent::Delete}, {"/w/w2", LocalEvent::Delete}}));
    bool bForgotten = false;
    // rfind with position 0 can match only at the start of the line, which makes it a prefix test.
    for (const std::string& line : diag) bForgotten |= line.rfind("remove WD ", 0) == 0;
    EXPECT_TRUE(bForgotten);
    // Nothing about the old watch arrives any more.
    MakeDir(P("/w"));
    // The new folder has the old name but no watch, so only its own creation, seen from "/", may
    // arrive.
    Append(P("/w/late"), "x");
    EXPECT_EQ(PassQuietTime(), (Events{{"/w", LocalEvent::Create}}));
}

TEST_F(LocalWatch, AQueueOverflowAsksForARescanOfTheRoot) {
    int iLimit = atoi(ReadFile("/proc/sys/fs/inotify/max_queued_events").c_str());
    ASSERT_GT(iLimit, 0);
    MakeDir(P("/flood"));
    // Watching, but not reading yet: the kernel queue fills up.
    Watch({"/flood"}, false);
    // Makes 100 more files than the queue has slots; with a limit of 16384 that is 16484. Each is
    // closed at once so the process does not run out of descriptors.
    for (int i = 0; i < iLimit + 100; ++i) close(open(P("/flood/" + std::to_string(i)).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
    fsm->SetEventReady();
    StderrCapture capture;
    Events due = PassQuietTime();
    // Checked before the lookup below, because operator[] would insert a missing key.
    ASSERT_EQ(due.count("/"), 1u);
    EXPECT_EQ(due["/"], LocalEvent::Overflow);
    due.erase("/");
    // One file may take more than one slot, so fewer files than the limit may get through. Half is
    // the floor: more than 8192 for a limit of 16384.
    EXPECT_GT(due.size(), static_cast<size_t>(iLimit) / 2);
    for (const auto& e : due) {
        EXPECT_EQ(e.second, LocalEvent::Create) << e.first;
        EXPECT_EQ(e.first.rfind("/flood/", 0), 0u) << e.first;
    }
}

TEST_F(LocalWatch, EventsFallDueOnlyAfterMoreThanTheQuietTime) {
    Record r(IN_CREATE, "x");
    fsm->AddEvent(new LocalEvent(r.Get(), "/d"));
    // Exactly the quiet time is not enough; the event falls due one step later.
    clock.Advance(LocalFSM::IS_EVENT_TIME_UP);
    EXPECT_FALSE(fsm->HasEvent());
    EXPECT_EQ(fsm->GetEvent(), nullptr);
    clock.Advance(1);
    EXPECT_TRUE(fsm->HasEvent());
    std::unique_ptr<LocalEvent> e(fsm->GetEvent());
    ASSERT_TRUE(e);
    EXPECT_EQ(e->str_ID, "/d/x");
    // The event keeps the clock's reading from when it was queued, before either advance.
    EXPECT_EQ(e->tTime, 1000);
    EXPECT_EQ(fsm->GetEvent(), nullptr);
}

// WaitEvent returns -1 while watching is off, 0 when the time runs out and 1 when an event is due.
TEST_F(LocalWatch, WaitEvent) {
    EXPECT_EQ(fsm->WaitEvent(5), -1);  // watching is off
    Watch({"/"});
    EXPECT_EQ(fsm->WaitEvent(0), 0);
    // With the clock moving at each reading, the 5 second limit is reached after a few polls
    // instead of five real seconds.
    clock.tickUs = 1000000;  // every reading a second later
    EXPECT_EQ(fsm->WaitEvent(5), 0);
    // Ticking stops so that only Advance decides the age of the next event.
    clock.tickUs = 0;
    Record r(IN_MODIFY, "x");
    fsm->AddEvent(new LocalEvent(r.Get(), "/"));
    clock.Advance(LocalFSM::IS_EVENT_TIME_UP + 1);
    EXPECT_EQ(fsm->WaitEvent(5), 1);
}

TEST_F(LocalWatch, ResetDropsPendingEventsAndWatches) {
    EXPECT_EQ(fsm->WatchFolder("/"), -1);  // no descriptor yet
    MakeDir(P("/a"));
    MakeLink("a", P("/alias"));
    // inotify follows the link and gives the same watch descriptor for the same folder, so the
    // second ID takes the place of the first.
    Watch({"/a", "/alias"});
    EXPECT_EQ(fsm->WatchFolder("/missing"), -2);
    Append(P("/a/x"), "x");
    // The same folder watched twice keeps one watch, under the later ID.
    EXPECT_EQ(PassQuietTime(), (Events{{"/alias/x", LocalEvent::Create}}));

    // Once the kernel queue is empty the report for "y" is with the manager but not yet due, so
    // the reset has a pending event to drop.
    Append(P("/a/y"), "y");
    while (skytest::PendingInotifyBytes() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    StderrCapture capture;
    EXPECT_EQ(fsm->ResetEvent(), 0);
    EXPECT_TRUE(Contains(capture.Messages(), "Reset Event"));
    EXPECT_FALSE(fsm->IsEventReady());
    EXPECT_EQ(fsm->WaitEvent(5), -1);
    // The quiet time passes after the reset, so "y" would come out here if it had survived.
    EXPECT_TRUE(PassQuietTime().empty());
}
