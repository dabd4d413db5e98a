// How far the transfers on the pool's threads have come, on its way to the
// index, whose one writer is the engine's thread: a transfer posts what it
// has reached (a session opened, an offset the service confirmed, a
// temporary file begun, a record found stale), and the engine writes the
// posts in their order while it waits for the transfers.
#pragma once

#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include "index.h"

namespace sky::sync {

class TransferRecords {
public:
    // Any thread.
    void PostUpload(const UploadRecord& record);
    void PostDownload(const DownloadRecord& record);
    void ClearUpload(const std::string& key);
    void ClearDownload(const std::string& key);

    // The engine's thread: writes what was posted. 0 or the first failure
    // (the rest is still written).
    int Apply(Index& index);

private:
    struct Change {
        std::string key;
        std::optional<UploadRecord> upload;      // to store; neither: clear
        std::optional<DownloadRecord> download;  // to store
        bool is_upload = false;
    };

    std::mutex mutex_;
    std::deque<Change> posted_;
};

// What a transfer starts from: the records the index held for its key when
// it was handed to the pool, and where it posts its progress.
struct TransferResume {
    std::optional<UploadRecord> upload;
    std::optional<DownloadRecord> download;
    TransferRecords* records = nullptr;
};

}  // namespace sky::sync
