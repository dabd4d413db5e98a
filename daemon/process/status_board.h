// The engine's state as the status socket shows it: the engine writes, the
// status server copies it out. Only a short mutex is shared, so a slow
// client never holds the engine up.
#pragma once

#include <cstdint>
#include <ctime>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sync_state.h"

class ErrorManager;

namespace sky::sync {

// The state's name; "None" for a number outside the table.
const char* StateName(SyncState state);

struct StatusSnapshot {
    SyncState state = SyncState::Init;
    bool paused = false;
    std::optional<std::string> item;  // the path being worked on
    // Of the work the state names: bytes of a transfer, entries of a scan.
    int64_t done = 0;
    int64_t total = 0;
    int64_t upload_speed = 0;  // bytes per second
    int64_t download_speed = 0;
    int64_t pending_upload = 0;
    int64_t pending_download = 0;
    int64_t pending_delete = 0;
    std::optional<time_t> synced_at;  // the end of the last complete pass
    // Deletions the guard on mass deletions holds back: files in the folder
    // and on the service, and the first few held paths.
    int64_t held_local = 0;
    int64_t held_remote = 0;
    std::vector<std::string> held_sample;
    // The engine's registry, read when an answer is made (it guards itself).
    // It must outlive the status server.
    ErrorManager* errors = nullptr;
};

class StatusBoard {
public:
    StatusSnapshot Read() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return snapshot_;
    }
    // Changes several fields at once, so a reader never sees half of it:
    //   board.Update([&](StatusSnapshot& s) { s.state = ...; s.item = ...; });
    // `f` runs under the board's mutex: assign fields, nothing more.
    template <typename F>
    void Update(F f) {
        std::lock_guard<std::mutex> guard(mutex_);
        f(snapshot_);
    }
    void SetState(SyncState state) {
        Update([state](StatusSnapshot& s) { s.state = state; });
    }
    void SetPaused(bool paused) {
        Update([paused](StatusSnapshot& s) { s.paused = paused; });
    }

private:
    mutable std::mutex mutex_;
    StatusSnapshot snapshot_;
};

// The answer to "status": one JSON object (no trailing NUL)
//   {"state": NAME, "paused": bool, "item": PATH or null,
//    "progress": {"done": N, "total": N},
//    "speed": {"upload": N, "download": N},
//    "pending": {"upload": N, "download": N, "delete": N},
//    "errors": [the registry's failing items], "synced_at": TIME or null,
//    "held_deletions": {"local": N, "remote": N, "sample": [PATH...]}}
// where held_deletions is there only while the guard holds deletions back,
// with TIME as "YYYY-MM-DDTHH:MM:SSZ". Bytes that are not UTF-8 (a local
// name may hold any) become U+FFFD, so the text is always valid JSON.
std::string StatusJson(const StatusSnapshot& snapshot);

// "YYYY-MM-DDTHH:MM:SSZ" (UTC).
std::string IsoUtc(time_t t);

}  // namespace sky::sync
