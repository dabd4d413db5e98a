// Observing both sides: the folder scanned whole (at start, on a rescan,
// after an overflow) or path by path as the watch's events fall due; the
// account listed whole only without a cursor, otherwise continued from it.
// Each observation goes to the index before anything is planned from it.
#include <algorithm>
#include <cstring>
#include <set>

#include "dropbox_api_v2.h"
#include "exclusion.h"
#include "localfsm.h"
#include "names.h"
#include "sync_engine.h"

namespace sky::sync {

namespace {

const std::string kTempPath = std::string("/") + kDownloadFolder;

// The paths to look at, without those that lie below another of them.
std::vector<std::string> Outermost(std::vector<std::string> paths) {
    std::sort(paths.begin(), paths.end(), [](const std::string& a, const std::string& b) { return PathBefore(a, b); });
    std::vector<std::string> out;
    for (std::string& p : paths)
        if (out.empty() || !InSubtree(p, out.back())) out.push_back(std::move(p));
    return out;
}

}  // namespace

LocalScanHooks SyncEngine::ScanHooks() {
    LocalScanHooks hooks;
    hooks.skipped = [this](std::string_view path, SkippedKind kind) { SkippedMet(path, kind); };
    hooks.unreadable = [this](std::string_view path, int error) {
        std::string item(path);
        errors_.Add("read", item, item, strerror(-error), 0);
    };
    // The downloads' own folder is no part of the tree; and a stop ends a
    // walk at once (what it found is then not stored).
    hooks.prune = [this](std::string_view path, NodeKind) { return stop_ || path == kTempPath; };
    hooks.want_hash = [this](std::string_view, int64_t) { return !stop_; };
    hooks.abort = &stop_;  // and a stop lets go of a large file being hashed
    return hooks;
}

bool SyncEngine::FullScan() {
    ShowState(SyncState::LocalIndex);
    // Watched before the walk, so that nothing made during it goes unseen;
    // the folders the walk finds are watched after it.
    watch_->Start(store_.local());
    LocalScanner scanner(settings_.root, ScanHooks());
    skipped_.Begin("/");
    LocalScanResult result = scanner.Scan(store_.local());
    if (stop_) return false;
    if (result.status == LocalScanStatus::NoFolder) {
        EnterNoFolder("went away");
        return false;
    }
    if (result.status == LocalScanStatus::Failed) {
        log_.Writef("cannot read the sync folder %s: %s", settings_.root.c_str(), strerror(-result.error));
        ScheduleRetry(result.error);
        return false;
    }
    SkippedEnd();
    if (store_.StoreLocal(result.touched) != 0) log_.Writef("cannot store the scan: %s", index_.LastError().c_str());
    watch_->WatchAll(store_.local());
    if (watch_->Failed() && reported_.insert("watch").second)
        log_.Writef("%zu folders cannot be watched: their changes are seen on the next full scan", watch_->Failed());
    full_local_ = false;
    return true;
}

bool SyncEngine::RescanPath(const std::string& path) {
    LocalScanner scanner(settings_.root, ScanHooks());
    skipped_.Begin(path);
    LocalScanResult result = scanner.Rescan(path, store_.local());
    if (stop_) return false;
    if (result.status == LocalScanStatus::NoFolder) {
        EnterNoFolder("went away");
        return false;
    }
    if (result.status == LocalScanStatus::Failed) return true;  // a bad path of an event: nothing to see there
    SkippedEnd();
    store_.StoreLocal(result.touched);
    // Folders that came or changed, the path itself or any below it (made
    // before a watch was on where they are): watched, then looked at again
    // for what came into them before the watch was on.
    std::vector<std::string> folders;
    for (const std::string& t : result.touched) {
        auto now = store_.local().find(t);
        if (now != store_.local().end() && now->kind == NodeKind::Folder) folders.push_back(t);
    }
    if (folders.empty()) return true;
    for (const std::string& f : Outermost(std::move(folders))) watch_->WatchSubtree(f, store_.local());
    skipped_.Begin(path);
    result = scanner.Rescan(path, store_.local());
    if (result.status == LocalScanStatus::Ok) SkippedEnd();
    if (stop_) return false;
    store_.StoreLocal(result.touched);
    return true;
}

bool SyncEngine::ObserveLocal() {
    bool full = full_local_ || !watch_->Active();
    std::vector<std::string> paths;
    paths.swap(rescan_paths_);
    watch_->TakeDue(paths, full);
    // Nothing tells of a change in a folder that could not be watched: it
    // is looked at again now and then (a full scan tries every watch anew).
    if (!full && unwatched_at_ && MonotonicMs() >= unwatched_at_)
        for (std::string& p : watch_->RetryUnwatched(store_.local())) paths.push_back(std::move(p));
    if (full) {
        if (!FullScan()) return false;
    } else {
        for (const std::string& p : Outermost(std::move(paths)))
            if (!RescanPath(p)) return false;
    }
    const int64_t now = MonotonicMs();
    if (!watch_->HasUnwatched()) unwatched_at_ = 0;
    else if (!unwatched_at_ || now >= unwatched_at_) unwatched_at_ = now + kUnwatchedLookMs;
    return true;
}

// Each shown in the status while listings bring it unreadable; a full
// listing that reads it again ends that.
void SyncEngine::ReportUnreadable(const RemoteScanResult& result, bool full) {
    if (full) {
        const std::set<std::string> now(result.unreadable_paths.begin(), result.unreadable_paths.end());
        for (auto it = unreadable_.begin(); it != unreadable_.end();) {
            if (now.count(*it)) {
                ++it;
                continue;
            }
            errors_.ResetInfo(*it);
            it = unreadable_.erase(it);
        }
    }
    if (result.unreadable == 0) return;
    for (const std::string& path : result.unreadable_paths)
        if (unreadable_.insert(path).second)
            errors_.AddLasting("unreadable", "unreadable:" + path, path,
                               "the service lists an entry here that cannot be read: left as it was", 0);
    log_.Writef("%llu entries of the service's listing cannot be read and are left as they were, %s first",
                static_cast<unsigned long long>(result.unreadable), result.unreadable_paths.front().c_str());
}

bool SyncEngine::ListAll() {
    ShowState(SyncState::RemoteIndex);
    RemoteScanResult result = ListRemote(*remote_, store_.remote());
    if (stop_) return false;
    if (result.status != RemoteScanStatus::Ok) {
        log_.Writef("cannot list the account: %s", result.str_error.c_str());
        ScheduleRetry(result.error);
        return false;
    }
    ReportUnreadable(result, true);
    if (store_.StoreListing(result.cursor) != 0)
        log_.Writef("cannot store the listing: %s", index_.LastError().c_str());
    return true;
}

// A cursor the service no longer takes means listing the account again. A
// service that takes none (a reset after every relisting) would have the
// whole account listed again and again: a reset that follows a relisting
// waits, the longer the more of them came in a row.
bool SyncEngine::ListAgain() {
    const int64_t now = MonotonicMs();
    if (resets_in_row_ > 0 && now < relist_at_) {
        list_remote_ = false;  // until relist_at_ (WorkDue)
        relist_due_ = true;
        ShowState(SyncState::RemoteIndex);
        return false;
    }
    log_.Write("the listing's cursor is no longer valid: the account is listed again");
    const bool ok = ListAll();
    ++resets_in_row_;
    relist_at_ = MonotonicMs() + std::min<int64_t>(kRelistWaitMs << std::min(resets_in_row_ - 1, 16), kMaxRelistWaitMs);
    return ok;
}

bool SyncEngine::ObserveRemote() {
    if (!list_remote_) return true;
    bool ok = true;
    if (store_.cursor().empty() || relist_remote_) {
        ok = ListAll();
        if (ok) relist_remote_ = false;
    } else {
        RemoteScanResult result = ContinueRemote(*remote_, store_.cursor(), store_.remote());
        if (stop_) return false;
        if (result.status == RemoteScanStatus::Reset) {
            ok = ListAgain();
        } else if (result.status == RemoteScanStatus::Failed) {
            log_.Writef("cannot list the changes on the service: %s", result.str_error.c_str());
            // Not "Idle" until the changes are in: until then the sides
            // may differ with nothing to show for it.
            ShowState(SyncState::RemoteIndex);
            ScheduleRetry(result.error);
            ok = false;
        } else {
            resets_in_row_ = 0;
            ReportUnreadable(result, false);
            if (store_.StoreDelta(result.delta, result.cursor) != 0)
                log_.Writef("cannot store the changes: %s", index_.LastError().c_str());
        }
    }
    if (!ok) return false;
    list_remote_ = false;
    remote_watch_.SetCursor(store_.cursor());
    return true;
}

}  // namespace sky::sync
