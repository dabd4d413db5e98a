// The records of transfers in flight, on the engine's thread: read for a
// transfer handed to the pool, written as the transfers post them, and
// cleared once nothing is left to continue.
#include "sync_engine.h"

namespace sky::sync {

TransferResume SyncEngine::ResumeOf(const Action& a) {
    TransferResume resume;
    resume.records = &records_;
    if (a.kind == ActionKind::Upload) {
        UploadRecord r;
        if (index_.GetUpload(a.key, r) == 0) resume.upload = std::move(r);
    }
    if (a.kind == ActionKind::Download) {
        DownloadRecord r;
        if (index_.GetDownload(a.key, r) == 0) resume.download = std::move(r);
    }
    return resume;
}

void SyncEngine::StoreTransferRecords() {
    if (records_.Apply(index_) != 0) log_.Writef("cannot store how far a transfer came: %s", index_.LastError().c_str());
}

void SyncEngine::ForgetTransfer(const Action& a, const ActionResult& r) {
    // Done, or not as planned: nothing is left to continue.
    if (r.outcome != ActionResult::Outcome::Done && r.outcome != ActionResult::Outcome::Stale) return;
    if (a.kind == ActionKind::Upload) records_.ClearUpload(a.key);
    if (a.kind == ActionKind::Download) records_.ClearDownload(a.key);
    StoreTransferRecords();
}

}  // namespace sky::sync
