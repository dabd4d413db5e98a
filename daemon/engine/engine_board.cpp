// What the status board shows of the engine: its state and item, the
// transfers under way with their speeds, what is left of the plan and what
// the settings hold back, and when the last complete pass ended.
#include "sync_engine.h"

namespace sky::sync {

namespace {

enum class Direction { Up, Down, Deletion, None };

// Sorts by the side an action changes: moves and new folders count with the transfers, and a
// conflict counts as Down. Kinds that fall to the default, such as Forget or HashLocal, have no
// counter on the board.
Direction DirectionOf(ActionKind kind) {
    switch (kind) {
        case ActionKind::Upload:
        case ActionKind::CreateRemoteFolder:
        case ActionKind::MoveRemote: return Direction::Up;
        case ActionKind::Download:
        case ActionKind::CreateLocalFolder:
        case ActionKind::MoveLocal:
        case ActionKind::Conflict: return Direction::Down;
        case ActionKind::DeleteLocal:
        case ActionKind::DeleteRemote: return Direction::Deletion;
        default: return Direction::None;
    }
}

}  // namespace

// Clears the item and its progress with the state, so no earlier action stays on show; speeds,
// pending counts and synced_at are left as they were.
void SyncEngine::ShowState(SyncState state) {
    board_.Update([state](StatusSnapshot& s) {
        s.state = state;
        s.item.reset();
        s.done = s.total = 0;
    });
}

void SyncEngine::ShowAction(const Action& a) {
    const SyncState state = StateOf(a);
    const std::string item = ItemOf(a);
    board_.Update([&](StatusSnapshot& s) {
        s.state = state;
        s.item = item;
        s.done = 0;
        s.total = 0;
    });
}

// The counts start from the plan's own pending figures and replace what the board held, so a new
// plan never adds to an old one. With pending.upload at 2, an Upload, a MoveRemote and a Forget
// give 4.
void SyncEngine::ShowPlan(const Plan& plan) {
    int64_t up = plan.pending.upload, down = plan.pending.download, del = plan.pending.deletion;
    for (const Action& a : plan.actions) {
        switch (DirectionOf(a.kind)) {
            case Direction::Up: ++up; break;
            case Direction::Down: ++down; break;
            case Direction::Deletion: ++del; break;
            case Direction::None: break;
        }
    }
    board_.Update([&](StatusSnapshot& s) {
        s.pending_upload = up;
        s.pending_download = down;
        s.pending_delete = del;
    });
}

// Uses the same DirectionOf as ShowPlan, so an action leaves the counter it was counted in.
void SyncEngine::CountDown(const Action& a) {
    const Direction d = DirectionOf(a.kind);
    board_.Update([d](StatusSnapshot& s) {
        int64_t* n = d == Direction::Up         ? &s.pending_upload
                     : d == Direction::Down     ? &s.pending_download
                     : d == Direction::Deletion ? &s.pending_delete
                                                : nullptr;
        // Null for an action without a direction; a counter already at 0 stays there rather than
        // going negative.
        if (n && *n > 0) --*n;
    });
}

void SyncEngine::ShowTransfers() {
    std::vector<TransferPool::Running> running = pool_.Snapshot();
    int64_t up = 0, down = 0;
    for (const TransferPool::Running& r : running) {
        // Bytes in kept do not count towards the speed: done 50 MB, kept 40 MB and 5 seconds make
        // 2 MB/s, not 10.
        const int64_t moved = r.done - r.kept;
        // An average over the transfer's whole run, not a momentary rate; the test avoids dividing
        // by zero for one just begun.
        const int64_t speed = r.seconds > 0 ? static_cast<int64_t>(static_cast<double>(moved) / r.seconds) : 0;
        (r.upload ? up : down) += speed;
    }
    board_.Update([&](StatusSnapshot& s) {
        s.upload_speed = up;
        s.download_speed = down;
        // With nothing running the speeds have just become 0, while state and item keep what was
        // last shown.
        if (running.empty()) return;
        // The transfer that began first is the one shown.
        const TransferPool::Running* first = &running.front();
        for (const TransferPool::Running& r : running)
            if (r.seconds > first->seconds) first = &r;
        s.state = first->upload ? SyncState::Upload : SyncState::Download;
        s.item = first->item;
        s.done = first->done;
        s.total = first->total;
    });
}

// Pending counts are not reset here, so what is still to be done stays visible at rest; synced_at
// moves only after a complete pass.
void SyncEngine::ShowIdle(bool complete) {
    const time_t now = NowSeconds();
    const SyncState resting = space_.Resting();
    board_.Update([&](StatusSnapshot& s) {
        s.state = resting;
        s.item.reset();
        s.done = s.total = 0;
        s.upload_speed = s.download_speed = 0;
        if (complete) s.synced_at = now;
    });
}

}  // namespace sky::sync
