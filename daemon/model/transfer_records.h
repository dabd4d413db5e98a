// How far the transfers on the pool's threads have come, on its way to the
// index, whose one writer is the engine's thread: a transfer posts what it
// has reached (a session opened, an offset the service confirmed, a
// temporary file begun, a record found stale), and the engine writes the
// posts in their order while it waits for the transfers.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

namespace sky::sync {

// An upload session opened and partly sent. Continue it only while the
// local file still has the size, mtime, ctime and inode it had when the session
// began, and while the session lives (the service keeps one 7 days).
struct UploadRecord {
    std::string key;
    std::string local_path;  // exact local bytes
    std::string session_id;
    int64_t offset = 0;      // bytes the service has taken
    int64_t size = 0;
    int64_t mtime_ns = 0;
    int64_t ctime_ns = 0;
    uint64_t inode = 0;
    int64_t started = 0;     // seconds since the epoch, the caller's clock
};

// A download going into a temporary file. Continue it (from the file's
// length) only while the remote entry still has this rev.
struct DownloadRecord {
    std::string key;
    std::string temp_path;
    std::string rev;
    int64_t size = 0;        // the whole entry's size
    int64_t started = 0;     // seconds since the epoch, the caller's clock
};

class TransferRecords {
public:
    // Any thread.
    void PostUpload(const UploadRecord& record);
    void PostDownload(const DownloadRecord& record);
    void ClearUpload(const std::string& key);
    void ClearDownload(const std::string& key);

    // The engine's thread: writes what was posted into `index` (the
    // store's Index). 0 or the first failure (the rest is still written).
    template <typename Sink>
    int Apply(Sink& index);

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

template <typename Sink>
int TransferRecords::Apply(Sink& index) {
    std::deque<Change> taken;
    {
        std::lock_guard<std::mutex> guard(mutex_);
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

// What a transfer starts from: the records the index held for its key when
// it was handed to the pool, and where it posts its progress.
struct TransferResume {
    std::optional<UploadRecord> upload;
    std::optional<DownloadRecord> download;
    TransferRecords* records = nullptr;
};

}  // namespace sky::sync
