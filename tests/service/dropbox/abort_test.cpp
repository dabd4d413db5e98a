// Requests that end at once when told: WakeRequests shuts down the
// connections opened under a flag, so a request whose answer is ten
// seconds away fails now (even with the flag clear, which shows it is the
// wake that ends it); without the wake it would succeed once the answer
// came.
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "fake_fixture.h"
#include "skyloft_util.h"

using namespace dbxtest;

namespace {

class Abort : public FakeTest {
protected:
    std::string WriteLocal(const std::string& name, const std::string& content) {
        std::string path = ::testing::TempDir() + "/" + name;
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
};

}  // namespace

TEST_F(Abort, AWakeEndsTheRequestsUnderItsFlag) {
    // Set before the manager's first request: every connection it opens is
    // then under the flag.
    std::atomic<bool> flag{false};
    fsm_->pAbortRequests = &flag;
    fsm_->pAbortTransfers = &flag;
    fake_->PutFile(acct_.id, "/down.txt", "to be downloaded");
    const std::string up = WriteLocal("up.txt", "to be uploaded");
    std::string cursor, err;
    ASSERT_EQ(fsm_->GetLatestCursor("/", true, cursor, err), 0) << err;
    fake_->Configure(R"({"longpoll_max_wait": 300})");
    ProgressStatus progress;
    struct Case {
        const char* what;
        const char* endpoint;  // delayed ten seconds; null: the long poll, which waits anyway
        bool set;              // the flag set before the wake
        int expected;
        std::function<int()> run;
    };
    const Case cases[] = {
        {"a listing page", "/2/files/list_folder", false, -1,
         [&] {
             std::string c;
             bool more = false;
             return fsm_->ListFolderPage(
                 "/", true, c, more, [](DropboxFile&) { return 0; }, err);
         }},
        {"a listing page, aborted", "/2/files/list_folder", true, -ECANCELED,
         [&] {
             std::string c;
             bool more = false;
             return fsm_->ListFolderPage(
                 "/", true, c, more, [](DropboxFile&) { return 0; }, err);
         }},
        {"a download", "/2/files/download", false, -1,
         [&] {
             char* path = nullptr;
             int rc = fsm_->Get("/down.txt", &progress, nullptr, &path, err);
             if (path) unlink(path);
             free(path);
             return rc;
         }},
        {"an upload", "/2/files/upload_session/start", false, -1,
         [&] { return fsm_->Put(up.c_str(), "/up.txt", true, &progress, nullptr, err); }},
        {"a long poll", nullptr, false, -1,
         [&] {
             DropboxFSM::LongPollAnswer answer;
             return fsm_->LongPoll(cursor, 300, answer, err, &flag);
         }},
        {"a long poll, aborted", nullptr, true, -ECANCELED,
         [&] {
             DropboxFSM::LongPollAnswer answer;
             return fsm_->LongPoll(cursor, 300, answer, err, &flag);
         }},
    };
    fsm_->SetTempDir(::testing::TempDir().c_str());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        flag = false;
        const int fault =
            c.endpoint
                ? fake_->AddFault(std::string(R"({"kind": "slow", "delay": 10, "endpoint": ")") + c.endpoint + "\"}")
                : 0;
        // On a thread of its own, whose connections are its own and new:
        // libcurl sends a request again, unasked, when a reused one dies
        // before any answer.
        int rc = 0;
        // The fake still counts a woken poll until its own wait ends.
        const int polls = fake_->WaitingLongpolls(acct_.id);
        std::thread request([&] { rc = c.run(); });
        for (int i = 0; i < 1000; ++i) {
            if (c.endpoint ? fake_->FaultHits(fault) > 0 : fake_->WaitingLongpolls(acct_.id) > polls) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (c.set) flag = true;
        DropboxFSM::WakeRequests(&flag);
        request.join();
        EXPECT_EQ(rc, c.expected) << err;
        fake_->ClearFaults();
    }
    flag = false;
    std::string c;
    bool more = false;
    EXPECT_EQ(fsm_->ListFolderPage(
                  "/", true, c, more, [](DropboxFile&) { return 0; }, err),
              0)
        << "a woken manager goes on with new connections: " << err;
}

TEST_F(Abort, ASetFlagSendsNothing) {
    std::atomic<bool> flag{true};
    fsm_->pAbortRequests = &flag;
    std::string cursor, err;
    bool more = false;
    EXPECT_EQ(fsm_->ListFolderPage(
                  "/", true, cursor, more, [](DropboxFile&) { return 0; }, err),
              -ECANCELED);
    EXPECT_THROW(fsm_->get_metadata("/a.txt"), std::string);
    EXPECT_EQ(Endpoints(), std::vector<std::string>{});
}
