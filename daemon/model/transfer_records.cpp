/*
 * Queues transfer progress under the mutex as Change entries, appended and never merged, so that
 * Apply replays them in posting order.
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
    // With neither record set, is_upload alone tells Apply which of the two clears to call.
    posted_.push_back(Change{key, std::nullopt, std::nullopt, true});
}

void TransferRecords::ClearDownload(const std::string& key) {
    std::lock_guard<std::mutex> guard(mutex_);
    posted_.push_back(Change{key, std::nullopt, std::nullopt, false});
}

}  // namespace sky::sync
