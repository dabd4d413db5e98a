/*
 * Changes to transfer records queue up under a mutex from whichever thread posts them, and Apply
 * later writes them to the index in that order. The order matters: a clear posted ahead of a new
 * record for the same key must not wipe that record.
 */
#include "transfer_records.h"

namespace sky::sync {

void TransferRecords::PostUpload(const UploadRecord& record) {
    std::lock_guard<std::mutex> guard(mutex_);
    posted_.push_back(Change{record.key, record, std::nullopt, true});
}

void TransferRecords::PostDownload(const DownloadRecord& record) {
    std::lock_guard<std::mutex> guard(mutex_);
    posted_.push_back(Change{record.key, std::nullopt, record, false});
}

void TransferRecords::ClearUpload(const std::string& key) {
    std::lock_guard<std::mutex> guard(mutex_);
    posted_.push_back(Change{key, std::nullopt, std::nullopt, true});
}

void TransferRecords::ClearDownload(const std::string& key) {
    std::lock_guard<std::mutex> guard(mutex_);
    posted_.push_back(Change{key, std::nullopt, std::nullopt, false});
}

int TransferRecords::Apply(Index& index) {
    std::deque<Change> taken;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // Swapped out under the lock and written after it is released, so a transfer can post
        // while the index is being written.
        taken.swap(posted_);
    }
    int first = 0;
    for (const Change& c : taken) {
        int rc = c.upload     ? index.PutUpload(*c.upload)
                 : c.download ? index.PutDownload(*c.download)
                 : c.is_upload ? index.ClearUpload(c.key)
                               : index.ClearDownload(c.key);
        if (first == 0) first = rc;
    }
    return first;
}

}  // namespace sky::sync
