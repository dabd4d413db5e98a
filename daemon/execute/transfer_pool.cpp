#include "transfer_pool.h"

#include <cerrno>
#include <chrono>
#include <system_error>

#include "bandwidth_limiter.h"
#include "clock.h"
#include "dropbox_api_v2.h"
#include "throttle.h"

namespace sky::sync {

namespace {

// Times a job is run while the service throttles it, and while it fails or
// does not answer; the pacer's waits lie between them.
const int kThrottledTries = 200;
const int kFaultTries = 5;

}  // namespace

struct TransferPool::Worker {
    bool large = false;
    std::thread thread;
    // Under the pool's mutex: the job under way, if any.
    bool busy = false;
    uint64_t id = 0;
    bool upload = false;
    std::string item;
    int64_t total = 0;
    int64_t began_ms = 0;
    // Written by the worker's transfer only; read with relaxed atomic loads.
    ProgressStatus progress;
};

TransferPool::TransferPool(const std::atomic<bool>& abort) : abort_(abort) {}

TransferPool::~TransferPool() { Stop(); }

// On the engine's thread, the only one that starts or ends the workers.
int TransferPool::Wake() {
    if (!workers_.empty()) return 0;
    for (int i = 0; i <= small_threads_; ++i) {
        auto w = std::make_unique<Worker>();
        w->large = i == small_threads_;
        Worker& ref = *w;
        try {
            w->thread = std::thread([this, &ref] { Loop(ref); });
        } catch (const std::system_error& e) {
            EndThreads();
            return e.code().value() > 0 ? -e.code().value() : -EAGAIN;
        }
        std::lock_guard<std::mutex> guard(mutex_);
        workers_.push_back(std::move(w));
    }
    return 0;
}

void TransferPool::SetToken(const std::string& token) {
    std::lock_guard<std::mutex> guard(mutex_);
    token_ = token;
}

int TransferPool::Submit(uint64_t id, bool large, bool upload, std::string item, int64_t total, Job job) {
    if (int rc = Wake()) return rc;
    std::lock_guard<std::mutex> guard(mutex_);
    (large ? large_ : small_).push_back(Queued{id, upload, std::move(item), total, std::move(job)});
    ++outstanding_;
    work_.notify_all();
    return 0;
}

std::vector<uint64_t> TransferPool::TakeBackQueued() {
    std::lock_guard<std::mutex> guard(mutex_);
    std::vector<uint64_t> ids;
    for (auto* q : {&small_, &large_}) {
        for (const Queued& job : *q) ids.push_back(job.id);
        outstanding_ -= q->size();
        q->clear();
    }
    return ids;
}

bool TransferPool::Wait(int ms, Finished& out) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!done_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return !finished_.empty(); })) return false;
    out = std::move(finished_.front());
    finished_.pop_front();
    --outstanding_;
    return true;
}

size_t TransferPool::Outstanding() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return outstanding_;
}

std::vector<TransferPool::Running> TransferPool::Snapshot() const {
    std::lock_guard<std::mutex> guard(mutex_);
    std::vector<Running> out;
    const int64_t now_ms = MonotonicMs();
    for (const auto& w : workers_) {
        if (!w->busy) continue;
        Running r;
        r.id = w->id;
        r.upload = w->upload;
        r.item = w->item;
        r.total = w->total;
        // The transfer's thread writes these as bytes go; a torn value is
        // impossible for an aligned 64-bit load, and a stale one harmless.
        r.done = __atomic_load_n(&w->progress.iCurrent, __ATOMIC_RELAXED);
        // A download counts the bytes of its request; an upload's count is
        // of the whole file already.
        if (!w->upload) r.kept = __atomic_load_n(&w->progress.iResumeFrom, __ATOMIC_RELAXED);
        r.done += r.kept;
        r.seconds = static_cast<double>(now_ms - w->began_ms) / 1000.0;
        out.push_back(std::move(r));
    }
    return out;
}

void TransferPool::Loop(Worker& w) {
    DropboxFSM fsm;
    fsm.SetCheckPathCase(false);
    fsm.pAbortTransfers = &abort_;
    fsm.pPacer = pacer_;
    fsm.pAbortRequests = &abort_;
    std::unique_lock<std::mutex> lock(mutex_);
    std::deque<Queued>& queue = w.large ? large_ : small_;
    for (;;) {
        work_.wait(lock, [&] { return stopping_ || resting_ || !queue.empty(); });
        if (stopping_ || (resting_ && queue.empty())) return;
        Queued job = std::move(queue.front());
        queue.pop_front();
        w.busy = true;
        w.id = job.id;
        w.upload = job.upload;
        w.item = job.item;
        w.total = job.total;
        w.began_ms = MonotonicMs();
        fsm.SetAccessToken(token_);
        lock.unlock();
        ActionResult result = RunJob(w, fsm, job);
        lock.lock();
        w.busy = false;
        finished_.push_back(Finished{job.id, std::move(result)});
        done_.notify_all();
    }
}

ActionResult TransferPool::RunJob(Worker& w, DropboxFSM& fsm, Queued& job) {
    ActionResult result;
    for (int tries = 1;; ++tries) {
        if ((job.upload ? hold_uploads_ : hold_downloads_).load()) return Failed(-ENOSPC, "no space left");
        w.progress.Reset();
        fsm.ClearLastFailure();
        result = job.job(fsm, w.progress);
        // The first to find the room gone holds the rest of its direction
        // back at once; the engine lets them go again.
        if (result.outcome == ActionResult::Outcome::Failed && result.rc == -ENOSPC)
            (job.upload ? hold_uploads_ : hold_downloads_) = true;
        if (result.outcome != ActionResult::Outcome::Failed || !fsm.HasLastFailure() || abort_) return result;
        // The service's pace, not the item: sent again once the pacer lets
        // it, a rate limit for as long as it lasts within reason.
        const dbx::ServiceAnswer& answer = fsm.LastFailure();
        const int limit = answer.kind == dbx::AnswerKind::RateLimited ? kThrottledTries : kFaultTries;
        if (!dbx::AsksForWait(answer) || tries >= limit) return result;
        // The try before looked at the account's space already: the next
        // one costs one request, not two, per wait.
        fsm.bCheckSpace = false;
    }
}

void TransferPool::Rest() {
    if (Outstanding() == 0) EndThreads();
}

void TransferPool::EndThreads() {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        resting_ = true;
        work_.notify_all();
    }
    // Only this thread changes the list: it is read without the lock here.
    for (auto& w : workers_)
        if (w->thread.joinable()) w->thread.join();
    std::lock_guard<std::mutex> guard(mutex_);
    workers_.clear();
    resting_ = false;
}

void TransferPool::Stop() {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        stopping_ = true;
        small_.clear();
        large_.clear();
        work_.notify_all();
    }
    EndThreads();
}

}  // namespace sky::sync
