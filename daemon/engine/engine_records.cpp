// The records of transfers in flight, on the engine's thread: read for a
// transfer handed to the pool, written as the transfers post them, and
// cleared once nothing is left to continue.
#include <fcntl.h>
#include <unistd.h>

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

void SyncEngine::DropLeftoverTransfers() {
    // Nothing is left to do: whatever is still recorded (its file deleted
    // or synchronised otherwise meanwhile) will never be continued.
    std::vector<UploadRecord> uploads;
    std::vector<DownloadRecord> downloads;
    if (index_.LoadUploads(uploads) != 0 || index_.LoadDownloads(downloads) != 0) return;
    for (const UploadRecord& r : uploads) records_.ClearUpload(r.key);
    for (const DownloadRecord& r : downloads) {
        // Only a file of the temporary folder, whatever the record says.
        const std::string folder = temp_ + "/";
        const bool ours = r.temp_path.size() > folder.size() && r.temp_path.compare(0, folder.size(), folder) == 0 &&
                          r.temp_path.find('/', folder.size()) == std::string::npos;
        if (ours && cache_) unlinkat(cache_->get(), r.temp_path.c_str() + folder.size(), 0);
        records_.ClearDownload(r.key);
    }
    StoreTransferRecords();
}

}  // namespace sky::sync
