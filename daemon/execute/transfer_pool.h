// The transfer threads: a few for small files, one for large ones, so a
// large transfer never holds up the small ones and never runs beside
// another large one. Each thread has its own DropboxFSM (the client's
// manager is not shared between threads) and its own progress record.
//
// The engine's thread submits jobs and takes their results; the jobs touch
// no state of the engine, so the index keeps one writer. The threads run
// only while there is work: the first job starts them, Rest ends them, so
// an idle daemon holds no client and no stack of theirs.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "executor.h"

class DropboxFSM;
class ProgressStatus;
namespace dbx {
class RequestPacer;
}

namespace sky::sync {

class TransferPool {
public:
    using Job = std::function<ActionResult(DropboxFSM&, ProgressStatus&)>;

    struct Finished {
        uint64_t id = 0;
        ActionResult result;
    };
    // A transfer under way, for the board.
    struct Running {
        uint64_t id = 0;
        bool upload = false;
        std::string item;
        int64_t done = 0;
        int64_t total = 0;
        int64_t kept = 0;    // of `done`, what a continued download had before this run
        double seconds = 0;  // since it began
    };

    // `abort` ends the transfers under way (DropboxFSM::pAbortTransfers).
    explicit TransferPool(const std::atomic<bool>& abort);
    ~TransferPool();  // Stop()
    TransferPool(const TransferPool&) = delete;
    TransferPool& operator=(const TransferPool&) = delete;

    // How many threads the jobs get: `small` for small files and one for
    // large ones.
    void Start(int small) { small_threads_ = small; }
    void SetToken(const std::string& token);
    // What paces the threads' requests (null: nothing); before Start, and
    // it must outlive the pool. A job whose request was throttled or got
    // no answer from the service is run again on its thread after the
    // pacer's wait, a few times, before it counts as failed.
    void SetPacer(dbx::RequestPacer* pacer) { pacer_ = pacer; }
    // While held, queued jobs of that direction end at once as failed with
    // -ENOSPC, sending nothing (the account, or the local disk, is full). A
    // job that fails with -ENOSPC holds its direction itself.
    void HoldUploads(bool hold) { hold_uploads_ = hold; }
    void HoldDownloads(bool hold) { hold_downloads_ = hold; }

    // 0, or a negative errno when the threads cannot be started (the job is
    // not taken).
    int Submit(uint64_t id, bool large, bool upload, std::string item, int64_t total, Job job);
    // The jobs not begun yet, taken back.
    std::vector<uint64_t> TakeBackQueued();
    // A job that ended, waiting at most `ms`; false when none did.
    bool Wait(int ms, Finished& out);
    // Jobs submitted whose results have not been taken.
    size_t Outstanding() const;
    std::vector<Running> Snapshot() const;

    // Ends the threads once nothing is outstanding; the next job starts them
    // again.
    void Rest();
    // Ends the threads (the transfers under way are aborted by the caller's
    // flag) and drops what is queued.
    void Stop();

private:
    struct Queued {
        uint64_t id;
        bool upload;
        std::string item;
        int64_t total;
        Job job;
    };
    struct Worker;

    int Wake();
    void EndThreads();
    void Loop(Worker& w);
    ActionResult RunJob(Worker& w, DropboxFSM& fsm, Queued& job);

    const std::atomic<bool>& abort_;
    mutable std::mutex mutex_;
    std::condition_variable work_;
    std::condition_variable done_;
    std::deque<Queued> small_, large_;
    std::deque<Finished> finished_;
    std::vector<std::unique_ptr<Worker>> workers_;
    std::string token_;
    dbx::RequestPacer* pacer_ = nullptr;
    std::atomic<bool> hold_uploads_{false};
    std::atomic<bool> hold_downloads_{false};
    size_t outstanding_ = 0;
    int small_threads_ = 0;
    bool stopping_ = false;
    bool resting_ = false;
};

}  // namespace sky::sync
