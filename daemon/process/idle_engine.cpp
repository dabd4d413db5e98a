// A stand-in for the sync engine until it lands: it sits "Idle" and honours
// pause, resume, rescan, settings and stop, so that the process around it
// runs end to end. The sync engine provides MakeEngine in its place.
#include <poll.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "engine.h"
#include "error_manager.h"

namespace sky::sync {

namespace {

// Callers and the loop meet in atomic flags and one wake-up. A caller sets its flag and then
// notifies; Run drains and then reads the flags. A request landing after the drain leaves the
// descriptor readable, so the next poll returns at once and no request is lost.
class IdleEngine final : public Engine {
public:
    explicit IdleEngine(const EngineContext& ctx) : board_(ctx.board), log_(ctx.log) {}

    int Open() { return wake_.Open(); }

    void Pause(bool paused) override {
        paused_ = paused;
        // Written on the caller's thread, not in Run, so a board read straight after this call
        // already shows the new value.
        board_.SetPaused(paused);
        wake_.Notify();
    }
    void Rescan() override { Request(rescan_); }
    void ConfirmDeletions() override {}
    void ReloadSettings() override { Request(reload_); }
    void Stop() override { Request(stop_); }

    int Run() override {
        board_.Update([this](StatusSnapshot& s) {
            s.state = SyncState::Idle;
            // The board keeps a pointer into this object, so its readers must be done before the
            // engine is destroyed.
            s.errors = &errors_;
        });
        bool logged_paused = false;
        while (!stop_) {
            struct pollfd p = {wake_.Fd(), POLLIN, 0};
            if (poll(&p, 1, -1) < 0 && errno != EINTR) return ErrnoResult();
            wake_.Drain();
            // Compares with the last value logged: a pause and resume that both come before the
            // loop wakes leave no line.
            if (paused_ != logged_paused) {
                logged_paused = paused_;
                log_.Write(logged_paused ? "paused" : "resumed");
            }
            // exchange clears the flag as it reads it: several requests before a wake-up make one
            // pass, and one arriving during Reconcile makes another.
            if (rescan_.exchange(false)) Reconcile();
            if (reload_.exchange(false)) log_.Write("settings read again");
        }
        return 0;
    }

private:
    void Request(std::atomic<bool>& flag) {
        flag = true;
        wake_.Notify();
    }
    void Reconcile() {
        board_.SetState(SyncState::Check);
        log_.Write("full rescan: nothing to reconcile");
        board_.SetState(SyncState::Idle);
    }

    StatusBoard& board_;
    ActionLog& log_;
    ErrorManager errors_;
    WakeUp wake_;
    std::atomic<bool> paused_{false};
    std::atomic<bool> rescan_{false};
    std::atomic<bool> reload_{false};
    std::atomic<bool> stop_{false};
};

}  // namespace

std::unique_ptr<Engine> MakeEngine(const EngineContext& ctx) {
    auto engine = std::make_unique<IdleEngine>(ctx);
    int rc = engine->Open();
    if (rc != 0) {
        ctx.log.Writef("cannot make the engine's wake-up: %s", strerror(-rc));
        return nullptr;
    }
    return engine;
}

}  // namespace sky::sync
