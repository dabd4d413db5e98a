// Room on either side, as the engine keeps it: what waits while a side is
// full, what tells that it is, and when it is looked at again.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "dropbox_api_v2.h"
#include "sync_engine.h"
#include "sys_handles.h"

namespace sky::sync {

bool SyncEngine::HeldForSpace(const Action& a) const {
    if (a.kind == ActionKind::Upload) return space_.remote_full();
    if (a.kind == ActionKind::Download) return space_.local_full();
    return false;
}

bool SyncEngine::TakeNoSpace(const Action& a, const ActionResult& r) {
    if (r.outcome != ActionResult::Outcome::Failed || r.rc != -ENOSPC) return false;
    const int64_t now = MonotonicMs();
    if (a.kind == ActionKind::Upload) {
        if (space_.RemoteFull(now)) log_.Write("the account is full: uploads wait until space is freed");
    } else if (a.kind == ActionKind::Download) {
        if (space_.LocalFull(TransferSize(a), now))
            log_.Writef("the disk of %s is full: downloads wait until space is freed", settings_.root.c_str());
    } else {
        return false;
    }
    HoldTransfers();
    return true;
}

bool SyncEngine::SpaceDue(int64_t now) {
    bool due = false;
    if (space_.LocalLookDue(now) || space_.LocalRetryDue(now)) {
        const int64_t free = FreeBytes(temp_);
        if (space_.LocalRetryDue(now) || free < 0 || free > space_.local_need()) {
            space_.ClearLocal();
            log_.Write("trying the downloads again: the disk may have room");
            due = true;
        }
    }
    if (remote_ && (space_.RemoteCheckDue(now) || space_.RemoteRetryDue(now))) {
        long long free = 0;
        const bool looked = remote_->Check_Upload_Space(free) == 0;
        if (space_.RemoteRetryDue(now) || !looked || free > 0) {
            space_.ClearRemote();
            log_.Write("trying the uploads again: the account may have room");
            due = true;
        }
    }
    if (due) {
        HoldTransfers();
        replan_ = true;
    }
    return due;
}

void SyncEngine::RoomMayBeBack() {
    if (!space_.remote_full() && !space_.local_full()) return;
    space_.ClearRemote();
    space_.ClearLocal();
    HoldTransfers();
    replan_ = true;
}

void SyncEngine::HoldTransfers() {
    pool_.HoldUploads(space_.remote_full());
    pool_.HoldDownloads(space_.local_full());
}

// Called with no download under way: what the failed ones left behind is
// of no use on a full disk.
void SyncEngine::PurgeTemp() {
    if (cache_) EmptyTemp(cache_->get(), {});
}

void SyncEngine::EmptyTemp(int temp_fd, const std::set<std::string>& keep) const {
    UniqueFd listing(dup(temp_fd));
    UniqueDir dir(listing.valid() ? fdopendir(listing.get()) : nullptr);
    if (!dir) return;
    listing.release();  // the stream owns it now
    for (struct dirent* e; (e = readdir(dir.get())) != nullptr;)
        if (e->d_type == DT_REG && !keep.count(temp_ + "/" + e->d_name)) unlinkat(temp_fd, e->d_name, 0);
}

}  // namespace sky::sync
