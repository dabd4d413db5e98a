// Requests of one manager from several threads at once: each thread has
// its own connections, and the path-case cache stays consistent.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "fake_fixture.h"
#include "skyloft_util.h"

namespace {

class Threads : public dbxtest::FakeTest {};

// Four threads share one manager, but each stays in its own folder, so the number of files it must
// see is exact in spite of the others.
TEST_F(Threads, ConcurrentRequestsOnOneManager) {
    for (int f = 0; f < 4; ++f) {
        std::string folder = "/Dir" + std::to_string(f);
        fake_->MakeFolder(acct_.id, folder);
        for (int i = 0; i < 5; ++i) fake_->PutFile(acct_.id, folder + "/F" + std::to_string(i), "x");
    }
    std::string local = skytest::TempDir() + "/up.txt";
    skytest::WriteFile(local, std::string(100000, 'u'));
    fsm_->bCheckSpace = false;
    // The threads only count what went wrong; the check comes after the join, when the diagnostics
    // are complete.
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 5; ++round) {
                json_object* info = nullptr;
                if (fsm_->GetUserInfo(&info) != 0) ++failures;
                // Releases the reference taken by GetUserInfo; json-c accepts null here, so the
                // failure path needs no check.
                json_object_put(info);
                std::unique_ptr<DropboxFileList> list(fsm_->List(("/dir" + std::to_string(t)).c_str()));
                int n = 0;
                while (list && list->HasNext()) {
                    ++n;
                    if (list->Next() != 0) break;
                }
                // Each round ends by adding one file, so round 0 sees 5 and round 4 sees 9.
                if (n != 5 + round) ++failures;  // the files of the earlier rounds too
                ProgressStatus ps;
                std::string error;
                std::string remote = "/Dir" + std::to_string(t) + "/up" + std::to_string(round);
                if (fsm_->Put(local.c_str(), remote.c_str(), true, &ps, nullptr, error) != 0) ++failures;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0) << Diag();
    // After the race the cache must hold each folder once, in its display spelling.
    for (int f = 0; f < 4; ++f) {
        std::string lower = "/dir" + std::to_string(f);
        ASSERT_EQ(fsm_->map_lower_path.count(lower), 1u);
        EXPECT_EQ(fsm_->map_lower_path[lower], "/Dir" + std::to_string(f));
    }
}

}  // namespace
