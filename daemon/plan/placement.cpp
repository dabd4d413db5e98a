// What the per-key decisions need of each other: an entry put on a side
// needs its folder there (created first, kept, or, when a file is in the
// way, a conflict), and a folder deleted on a side takes everything below it
// in one action, but only if nothing below must stay.
#include "names.h"
#include "planner_internal.h"

namespace sky::sync {

namespace {

ActionKind DeleteOn(Side side) { return side == Side::Local ? ActionKind::DeleteLocal : ActionKind::DeleteRemote; }
ActionKind CreateOn(Side side) {
    return side == Side::Local ? ActionKind::CreateLocalFolder : ActionKind::CreateRemoteFolder;
}
ActionKind MoveOn(Side side) { return side == Side::Local ? ActionKind::MoveLocal : ActionKind::MoveRemote; }

// The side an action puts an entry on, and the key it puts it at.
bool Places(const Action& a, Side& side, const std::string*& at) {
    switch (a.kind) {
        case ActionKind::Upload: case ActionKind::CreateRemoteFolder:
            side = Side::Remote, at = &a.key;
            return true;
        case ActionKind::Download: case ActionKind::CreateLocalFolder:
            side = Side::Local, at = &a.key;
            return true;
        case ActionKind::MoveRemote:
            side = Side::Remote, at = &a.to_key;
            return true;
        case ActionKind::MoveLocal:
            side = Side::Local, at = &a.to_key;
            return true;
        default:
            return false;
    }
}

bool PlacesOn(const Slot& s, Side side) {
    Side placed;
    const std::string* at;
    return s.action && Places(*s.action, placed, at) && placed == side;
}

const NodeKind* KindOn(const Slot& s, Side side) {
    if (side == Side::Local) return s.l ? &s.l->kind : nullptr;
    return s.r ? &s.r->kind : nullptr;
}

bool Is(const Slot& s, ActionKind kind) { return s.action && s.action->kind == kind; }

}  // namespace

class ParentCheck {
public:
    ParentCheck(Planner& p) : p_(p) {}

    // True when the folder `key` goes in is there on `side` when the
    // action runs; may bring it there, or start a conflict where a file is.
    bool Ready(Side side, const std::string& key) {
        std::string parent(ParentPath(key));
        if (parent.empty()) return true;
        Slot* s = p_.Find(parent);
        if (!s || s->excluded || s->deferred || s->covered) return false;
        const NodeKind* here = KindOn(*s, side);
        if (!here) return Bring(side, *s);
        if (*here == NodeKind::Folder) return Keep(side, *s);
        // A file is in the way. If it is going now, what goes in it waits.
        if ((Is(*s, DeleteOn(side)) && s->replace) || Is(*s, ActionKind::Conflict)) return false;
        p_.MakeConflict(*s);
        return false;
    }

private:
    bool Keep(Side side, Slot& s) {
        if (Is(s, DeleteOn(side))) {  // something goes in it: it stays
            s.action.reset();
            s.replace = false;
        }
        // A folder renamed (on either side) or moved aside now has no path
        // to go in.
        if (Is(s, ActionKind::MoveLocal) || Is(s, ActionKind::MoveRemote)) return false;
        return !(side == Side::Local && Is(s, ActionKind::Conflict));
    }

    // The folder is on the other side only: it comes across first.
    bool Bring(Side side, Slot& s) {
        const NodeKind* there = KindOn(s, side == Side::Local ? Side::Remote : Side::Local);
        if (!there || *there != NodeKind::Folder) return false;
        if (!Ready(side, *s.key)) return false;
        if (Is(s, CreateOn(side))) return true;
        s.action = std::make_unique<Action>(p_.Make(CreateOn(side), s));
        if (side == Side::Local) s.action->local_target = p_.LocalPathFor(*s.key);
        else s.action->remote_target = NfcPath(s.l->path);
        s.held = Held::None;
        s.replace = false;
        return true;
    }

    Planner& p_;
};

void Planner::EnsureParents() {
    ParentCheck check(*this);
    // Twice: a move's destination can come before its folder in key order,
    // and what a later check defers must not leave an earlier one standing.
    for (int round = 0; round < 2; ++round) CheckPlacements(check);
}

void Planner::CheckPlacements(ParentCheck& check) {
    for (Slot& s : slots_) {
        Side side;
        const std::string* at;
        if (!s.action || !Places(*s.action, side, at)) continue;
        std::string key = *at;
        Slot* to = s.move_source ? Find(s.action->to_key) : nullptr;
        // A move's destination that waits (a rename above it) waits too.
        if ((!to || !to->deferred) && check.Ready(side, key)) continue;
        if (to) Defer(*to);
        Defer(s);
    }
}

// Everything below `key` on `side` is deleted there too, or moves away.
bool Planner::NothingMustStay(Side side, const std::string& key) {
    auto [first, last] = Below(key);
    for (size_t i = first; i < last; ++i) {
        const Slot& d = slots_[i];
        if (d.move_source && Is(d, MoveOn(side))) {
            i = Below(*d.key).second - 1;  // all of it leaves
            continue;
        }
        if (PlacesOn(d, side)) return false;
        if (!KindOn(d, side) || Is(d, DeleteOn(side))) continue;
        return false;
    }
    return true;
}

void Planner::FolderDeletes() {
    for (size_t i = 0; i < slots_.size(); ++i) {
        Slot& s = slots_[i];
        if (s.covered || !s.action) continue;
        const ActionKind kind = s.action->kind;
        if (kind != ActionKind::DeleteLocal && kind != ActionKind::DeleteRemote) continue;
        const Side side = kind == ActionKind::DeleteLocal ? Side::Local : Side::Remote;
        const NodeKind* node = KindOn(s, side);
        if (!node || *node != NodeKind::Folder) continue;
        if (NothingMustStay(side, *s.key)) {
            s.action->below_digest = DigestBelow(side, *s.key);
            CoverBelow(*s.key);
            continue;
        }
        // Something below stays, so the folder does too.
        if (s.replace) MakeConflict(s);
        else s.action.reset();
    }
}

// What will be below the folder when its deletion runs: what moves out
// before it is not.
uint64_t Planner::DigestBelow(Side side, const std::string& key) const {
    SubtreeDigest digest;
    auto [first, last] = Below(key);
    for (size_t i = first; i < last; ++i) {
        const Slot& d = slots_[i];
        if (d.move_source && Is(d, MoveOn(side))) {
            i = Below(*d.key).second - 1;
            continue;
        }
        if (side == Side::Local && d.l) digest.Add(*d.key, *d.l);
        if (side == Side::Remote && d.r) digest.Add(*d.key, *d.r);
    }
    return digest.Value();
}

void Planner::CoverBelow(const std::string& key) {
    auto [first, last] = Below(key);
    for (size_t i = first; i < last; ++i) {
        Slot& d = slots_[i];
        // A record of what is gone on both sides goes now, whatever becomes
        // of the folder's deletion: left behind, it would speak for a file
        // that comes back here later.
        if (d.move_source || Is(d, ActionKind::Forget)) continue;
        d.covered = true;
        d.action.reset();
        d.held = Held::None;
    }
}

}  // namespace sky::sync
