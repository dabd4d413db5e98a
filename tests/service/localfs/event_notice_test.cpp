// The queue's notice for a waiter: a descriptor readable once something is
// queued (until cleared), and the time the oldest event falls due, so that
// a caller can sleep on both instead of polling.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>

#include <cstring>
#include <memory>

#include "fake_clock.h"
#include "harness.h"
#include "localfs_support.h"
#include "localfsm.h"

using namespace skytest;

namespace {

bool Readable(int fd, int ms = 0) {
    struct pollfd p = {fd, POLLIN, 0};
    return poll(&p, 1, ms) == 1 && (p.revents & POLLIN);
}

// A kernel record carrying a name, for queueing events by hand.
struct Record {
    alignas(inotify_event) char buf[sizeof(inotify_event) + 32] = {};
    Record(uint32_t mask, const char* pszName) {
        inotify_event* p = reinterpret_cast<inotify_event*>(buf);
        p->mask = mask;
        p->len = 32;
        strncpy(p->name, pszName, 31);
    }
    inotify_event* Get() { return reinterpret_cast<inotify_event*>(buf); }
};

class EventNotice : public ::testing::Test {
protected:
    void SetUp() override {
        SKYTEST_REQUIRE_SANDBOX();
        root_ = TempDir() + "/sync";
        MakeDir(root_);
        fsm_.reset(new LocalFSM(root_.c_str()));
        fd_ = fsm_->EventNoticeFd();
        ASSERT_GE(fd_, 0);
    }
    void Queue(uint32_t mask, const char* name) {
        Record r(mask, name);
        fsm_->AddEvent(new LocalEvent(r.Get(), "/"));
    }
    time_t Now() { return clock_.Now().tv_sec; }

    // Still unless moved by hand; the reader thread sleeps for real.
    FakeClock clock_{FakeClock::Sleeps::kReal};
    std::string root_;
    std::unique_ptr<LocalFSM> fsm_;
    int fd_ = -1;
};

}  // namespace

TEST_F(EventNotice, ReadableWhenQueuedAndDueAfterTheQuietTime) {
    EXPECT_EQ(fsm_->EventNoticeFd(), fd_) << "one descriptor for the manager's life";
    EXPECT_FALSE(Readable(fd_));
    EXPECT_EQ(fsm_->EventDueAt(), 0);

    const time_t first = Now();
    Queue(IN_CREATE, "a");
    EXPECT_TRUE(Readable(fd_));
    EXPECT_TRUE(Readable(fd_)) << "readable until cleared";
    const time_t due = first + LocalFSM::IS_EVENT_TIME_UP + 1;
    EXPECT_EQ(fsm_->EventDueAt(), due);
    fsm_->ClearEventNotice();
    EXPECT_FALSE(Readable(fd_));

    // A later event of another ID tells again; the oldest still decides.
    clock_.Advance(3);
    Queue(IN_MODIFY, "b");
    EXPECT_TRUE(Readable(fd_));
    fsm_->ClearEventNotice();
    EXPECT_EQ(fsm_->EventDueAt(), due);

    // The due time is exactly when HasEvent turns true.
    clock_.Advance(static_cast<double>(due - Now() - 1));
    EXPECT_FALSE(fsm_->HasEvent());
    clock_.Advance(1);
    EXPECT_TRUE(fsm_->HasEvent());
    delete fsm_->GetEvent();
    EXPECT_EQ(fsm_->EventDueAt(), first + 3 + LocalFSM::IS_EVENT_TIME_UP + 1) << "the next one's";
    EXPECT_FALSE(Readable(fd_)) << "taking an event tells nothing";

    // Changed again, the ID starts its quiet time anew.
    clock_.Advance(2);
    const time_t again = Now();
    Queue(IN_MODIFY, "b");
    EXPECT_TRUE(Readable(fd_));
    EXPECT_EQ(fsm_->EventDueAt(), again + LocalFSM::IS_EVENT_TIME_UP + 1);
    fsm_->ClearEventNotice();

    // A reset drops what was queued, and tells of it.
    ASSERT_EQ(fsm_->ResetEvent(), 0);
    EXPECT_TRUE(Readable(fd_));
    EXPECT_EQ(fsm_->EventDueAt(), 0);
}

TEST_F(EventNotice, ARealChangeWakesAWaiter) {
    ASSERT_EQ(fsm_->ResetEvent(), 0);
    ASSERT_EQ(fsm_->WatchFolder("/"), 0);
    fsm_->SetEventReady();
    fsm_->ClearEventNotice();
    const time_t written = Now();
    WriteFile(root_ + "/new.txt", "new");
    // The reader thread takes the report within its poll interval.
    ASSERT_TRUE(Readable(fd_, 10000)) << "no notice of the change";
    EXPECT_EQ(fsm_->EventDueAt(), written + LocalFSM::IS_EVENT_TIME_UP + 1);
    EXPECT_FALSE(fsm_->HasEvent());
}
