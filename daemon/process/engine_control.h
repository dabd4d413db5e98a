// What the status server and the signal handling ask of the sync engine,
// and the wake-up through which the engine hears it.
#pragma once

#include "sys_result.h"

namespace sky::sync {

// Every call may come from any thread and returns at once: it records the
// request and wakes the engine, whatever the engine is doing (a transfer, a
// long poll, a scan). The engine acts on it at its next step.
class EngineControl {
public:
    virtual ~EngineControl() = default;

    // Stops (true) or resumes (false) starting new actions. The board shows
    // the new value before the call returns.
    virtual void Pause(bool paused) = 0;
    // A full reconcile now: both trees looked at again, everything planned
    // afresh.
    virtual void Rescan() = 0;
    // Lets through exactly the deletions the guard holds back now.
    virtual void ConfirmDeletions() = 0;
    // Reads setting.json again.
    virtual void ReloadSettings() = 0;
    // The account's folders directly inside `path` ("" for the top) as the
    // index holds them, for the answer to "folders:PATH": a JSON object
    //   {"path": PATH, "folders": [{"name", "path", "excluded"}...]}
    // or {"error": ...}. "" from an engine that keeps no index. Reads on
    // the caller's thread without holding the engine up.
    virtual std::string ChildFolders(const std::string& path) { return ""; }
    // Aborts the transfer in flight, commits the index and makes Run return
    // well within a second.
    virtual void Stop() = 0;
};

// An eventfd that every wait of the engine includes (poll, the long poll's
// and the watch's loops), so that a request cuts the wait short instead of
// being seen when it ends. Notify is async-signal-safe and never blocks.
class WakeUp {
public:
    // 0 or a negative errno.
    int Open();
    int Fd() const { return fd_.get(); }
    void Notify();
    // Clears the pending wake-ups; call after waking, before looking at the
    // requests.
    void Drain();

private:
    UniqueFd fd_;
};

}  // namespace sky::sync
