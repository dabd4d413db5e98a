// The engine's life: requests from the socket and the signals, the loop of
// passes, and the sleep between them, which waits on the wake-up, the
// configuration folder and, while watching, the due changes, so an idle
// engine costs nothing measurable.
#include <malloc.h>
#include <poll.h>
#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>

#include "bandwidth_limiter.h"
#include "budget_config.h"
#include "dropbox_api_v2.h"
#include "localfsm.h"
#include "sync_engine.h"

namespace sky::sync {

namespace {

// When changes that are due were left in the watch's queue (a pass that
// ended before it looked at the folder), or the watch has no notice to
// wait on, how soon to look again.
const int kWatchLookMs = 1000;

}  // namespace

SyncEngine::SyncEngine(const EngineContext& ctx)
    : ctx_(ctx),
      board_(ctx.board),
      log_(ctx.log),
      login_(ctx.identity.conf_dir.get(), ctx.identity.uid, ctx.identity.gid),
      remote_watch_([this] { wake_.Notify(); }),
      pool_(stop_),
      budget_(DropboxFSM::uploadBL, DropboxFSM::downloadBL, SKYLOFT_BUDGET_SOCKET) {
    // A rate-limited transfer asleep in its limiter wakes for the stop.
    DropboxFSM::uploadBL.SetAbortFlag(&stop_);
    DropboxFSM::downloadBL.SetAbortFlag(&stop_);
    board_.Update([this](StatusSnapshot& s) {
        s.state = SyncState::Init;
        s.errors = &errors_;
    });
}

SyncEngine::~SyncEngine() {
    Shutdown();
    DropboxFSM::uploadBL.SetAbortFlag(nullptr);
    DropboxFSM::downloadBL.SetAbortFlag(nullptr);
    // The board outlives the engine; the status server has stopped by now.
    board_.Update([](StatusSnapshot& s) { s.errors = nullptr; });
}

int SyncEngine::Open() {
    int rc = wake_.Open();
    if (rc != 0) {
        log_.Writef("cannot make the engine's wake-up: %s", strerror(-rc));
        return rc;
    }
    if (conf_.Open(ctx_.identity.conf_dir.get()) != 0)
        log_.Write("cannot watch the configuration folder: settings are read again on SIGHUP only");
    rc = OpenIndex();
    if (rc != 0) return rc;
    LoadSettings(true);
    budget_.Start();
    LoadToken();
    LoadConfirmations();
    pool_.SetPacer(&throttle_);
    pool_.Start(kSmallSlots);
    if ((rc = remote_watch_.Start()) != 0) {
        log_.Writef("cannot start the engine's threads: %s", strerror(-rc));
        return rc;
    }
    pool_.SetToken(token_);
    remote_watch_.SetCursor(store_.cursor());
    return 0;
}

// ---- requests ----------------------------------------------------------------

void SyncEngine::Pause(bool paused) {
    paused_ = paused;
    board_.SetPaused(paused);
    wake_.Notify();
}

void SyncEngine::Rescan() {
    rescan_ = true;
    wake_.Notify();
}

void SyncEngine::ConfirmDeletions() {
    confirm_ = true;
    wake_.Notify();
}

void SyncEngine::ReloadSettings() {
    reload_ = true;
    wake_.Notify();
}

void SyncEngine::Stop() {
    stop_ = true;  // also the abort flag of the requests, the transfers, the limiters and the hashing
    DropboxFSM::WakeRequests(&stop_);
    remote_watch_.Abort();
    wake_.Notify();
}

void SyncEngine::TakeRequests() {
    wake_.Drain();
    const bool reload = reload_.exchange(false);
    const ConfWatch::Changes changes = conf_.Fd() >= 0 ? conf_.Take() : ConfWatch::Changes();
    if (reload || changes.settings) {
        LoadSettings(false);
        log_.Write("settings read again");
    }
    if (reload || changes.token) LoadToken();
    if (confirm_.exchange(false)) TakeConfirmation();
    if (rescan_.exchange(false)) {
        // The account listed whole, not continued: a continued listing
        // leaves out renames of letter case only.
        full_local_ = list_remote_ = relist_remote_ = true;
        RoomMayBeBack();
        failures_.RetryNow(MonotonicMs());  // a fresh look tries again what may have been cured
        // Not "Idle" from here on until the rescan's pass has ended (a
        // paused engine makes that pass once resumed).
        if (!paused_) ShowState(SyncState::Check);
        log_.Write("full rescan asked for");
    }
    if (remote_watch_.TakeChanged()) {
        list_remote_ = true;
        if (space_.remote_full()) RoomMayBeBack();
    }
    if (root_watch_.Changed()) replan_ = true;  // the folder went or came: the pass finds out which
    if (paused_ != was_paused_) {
        was_paused_ = paused_;
        log_.Write(was_paused_ ? "paused" : "resumed");
        replan_ = true;
    }
}

// ---- the loop ----------------------------------------------------------------

bool SyncEngine::WorkDue() {
    const int64_t now = MonotonicMs();
    if (no_folder_) return now >= folder_check_at_ || replan_;
    if (full_local_ || list_remote_ || replan_ || !rescan_paths_.empty()) return true;
    if (watch_ && watch_->Active() && local_->HasEvent()) return true;
    if (watch_ && watch_->Active() && !local_->IsEventReady()) return true;  // the watch reset itself
    if (retry_at_ && now >= retry_at_) return true;
    if (relist_due_ && now >= relist_at_) return true;
    if (SpaceDue(now)) return true;
    if (item_due_at_ && now >= item_due_at_) return true;
    if (unwatched_at_ && now >= unwatched_at_) return true;
    return later_at_ && now >= later_at_;
}

// Sleeps until a request, a change of the settings or of the folder
// itself, a change the watch queues, or the next deadline: the retry, a
// file still being written, the next look for a missing folder, the
// moment the oldest queued change falls due. Paused, only a request ends
// the sleep. Nothing else wakes an idle engine.
void SyncEngine::WaitForWork() {
    int timeout = -1;
    const int64_t now = MonotonicMs();
    auto until = [&](int64_t at) {
        if (!at) return;
        int ms = static_cast<int>(std::min<int64_t>(std::max<int64_t>(0, at - now), INT32_MAX));
        timeout = timeout < 0 ? ms : std::min(timeout, ms);
    };
    const bool watching = !paused_ && watch_ && watch_->Active();
    // Cleared before the queue is read: what comes after wakes the poll.
    const int notice = watching ? watch_->ArmNotice() : -1;
    if (watching) {
        const int64_t due = watch_->MsUntilDue();
        if (due > 0) until(now + due);
        // Due already, or no notice to wait on: looked at every so often.
        if (due == 0 || notice < 0) until(now + kWatchLookMs);
    }
    if (!paused_) {
        if (no_folder_) until(folder_check_at_);
        until(retry_at_);
        if (relist_due_) until(relist_at_);
        until(later_at_);
        until(space_.NextAt());
        until(item_due_at_);
        until(unwatched_at_);
    }
    // A descriptor of -1 is left out by poll.
    struct pollfd p[4] = {
        {wake_.Fd(), POLLIN, 0}, {conf_.Fd(), POLLIN, 0}, {root_watch_.Fd(), POLLIN, 0}, {notice, POLLIN, 0}};
    poll(p, 4, timeout);
}

void SyncEngine::Pass() {
    const int64_t now = MonotonicMs();
    replan_ = false;
    if (retry_at_ && now >= retry_at_) retry_at_ = 0;
    if (later_at_ && now >= later_at_) later_at_ = 0;
    if (item_due_at_ && now >= item_due_at_) item_due_at_ = 0;
    if (relist_due_ && now >= relist_at_) {
        relist_due_ = false;
        list_remote_ = true;
    }
    if (!have_settings_ || token_.empty()) {
        ShowState(SyncState::Init);
        ScheduleRetry(-EINVAL);
        return;
    }
    if (!LoginUsable()) return;
    if (!FolderPresent()) return EnterNoFolder("is missing or not a folder");
    // Back after a while away: whatever happened to it meanwhile is looked
    // at whole.
    if (no_folder_) full_local_ = true;
    if (!CheckRootIdentity()) return;
    PrepareTemp();
    if (!ObserveLocal() || stop_) return;
    if (no_folder_) {
        no_folder_ = false;
        log_.Writef("the sync folder %s is back", settings_.root.c_str());
    }
    if (!ObserveRemote() || stop_) return;
    Reconcile();
    // At least a second on: an item found due but not reached makes no loop.
    const int64_t due = failures_.NextDue();
    item_due_at_ = due ? std::max(due, MonotonicMs() + 1000) : 0;
}

int SyncEngine::Run() {
    // Named, so that the engine's thread can be told among the others (ps, /proc).
    pthread_setname_np(pthread_self(), "sync-engine");
    while (!stop_) {
        TakeRequests();
        if (!paused_ && !stop_ && WorkDue()) {
            Pass();
            // What the pass held (its plans, the transfers' threads and
            // clients, the index's log) goes back before the engine sleeps.
            pool_.Rest();
            index_.Checkpoint();
            malloc_trim(0);
        }
        if (stop_) break;
        WaitForWork();
    }
    Shutdown();
    return 0;
}

void SyncEngine::Shutdown() {
    stop_ = true;
    remote_watch_.Stop();
    pool_.Stop();
    if (watch_) watch_->Stop();
    // Every step was its own committed batch: nothing is left to write.
    index_.Close();
}

}  // namespace sky::sync
