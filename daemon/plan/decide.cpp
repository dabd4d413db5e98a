// The decision for one key on its own: a three-way comparison of what each
// side holds with what both last agreed on.
#include "names.h"
#include "planner_internal.h"

namespace sky::sync {

namespace {

// What one side holds at a key, as far as synchronisation cares.
struct Value {
    enum Kind : uint8_t { Absent, Folder, File, Unknown } kind = Absent;
    ContentDigest hash;  // File only

    bool operator==(const Value& o) const {
        if (kind == Unknown || kind != o.kind) return false;
        return kind != File || (!hash.empty() && hash == o.hash);
    }
    bool operator!=(const Value& o) const { return !(*this == o); }
};

Value Of(NodeKind kind, const ContentDigest& hash) {
    if (kind == NodeKind::Folder) return {Value::Folder, ""};
    return hash.empty() ? Value{Value::Unknown, ""} : Value{Value::File, hash};
}

// The agreed state as each side last had it: a tombstone says that side's
// copy is gone by the user's will.
Value BaseOf(const SyncedNode* s, SyncedNode::Tombstone gone_on) {
    if (!s || s->tombstone == gone_on) return {};
    return s->kind == NodeKind::Folder ? Value{Value::Folder, ""} : Value{Value::File, s->content_hash};
}

bool SameLocalMetadata(const LocalNode& l, const SyncedNode& s) {
    return l.inode == s.inode && l.size == s.size && l.mtime_ns == s.mtime_ns && l.ctime_ns == s.ctime_ns;
}

// Size, mtime, ctime and inode as agreed mean the content as agreed (a
// write whose mtime was put back still moves the ctime); otherwise the
// content is what was hashed, or unknown.
Value LocalValue(const LocalNode* l, const SyncedNode* s, const Value& base) {
    if (!l) return {};
    if (l->kind == NodeKind::File && base.kind == Value::File && SameLocalMetadata(*l, *s)) return base;
    return Of(l->kind, l->content_hash);
}

// The agreed rev means the agreed content.
Value RemoteValue(const RemoteNode* r, const SyncedNode* s, const Value& base) {
    if (!r) return {};
    if (r->kind == NodeKind::File && base.kind == Value::File && !r->rev.empty() && r->rev == s->rev) return base;
    return Of(r->kind, r->content_hash);
}

bool LocalDrift(const LocalNode& l, const SyncedNode& s) {
    if (l.path != s.local_path || l.inode != s.inode) return true;
    return l.kind == NodeKind::File && !SameLocalMetadata(l, s);
}

bool RemoteDrift(const RemoteNode& r, const SyncedNode& s) {
    if (r.path_display != s.remote_path || r.id != s.id) return true;
    return r.kind == NodeKind::File && r.rev != s.rev;
}

std::string NfcName(std::string_view path) { return NfcPath(LastComponent(path)); }

// The decision of one slot, with the values of both sides and their bases.
class Decision {
public:
    Decision(Planner& p, Slot& slot) : p_(p), slot_(slot), set_(p.settings_) {
        const SyncedNode* s = slot.s;
        bl_ = BaseOf(s, SyncedNode::Tombstone::LocalDeleted);
        br_ = BaseOf(s, SyncedNode::Tombstone::RemoteDeleted);
        l_ = LocalValue(slot.l, s, bl_);
        r_ = RemoteValue(slot.r, s, br_);
    }

    void Run() {
        if (NeedsHash()) return Act(ActionKind::HashLocal);
        const bool lc = l_ != bl_, rc = r_ != br_;
        if (!lc && !rc) return Refresh();
        if (l_ == r_) return Agree();
        if (lc && !rc) return Up();
        if (!lc && rc) return Down();
        // Both changed, differently: a change wins over a deletion.
        if (l_.kind == Value::Absent) return Down();
        if (r_.kind == Value::Absent) return Up();
        Clash();
    }

private:
    // Unknown content matters unless the file is new and meets no file.
    bool NeedsHash() const {
        if (l_.kind != Value::Unknown) return false;
        return !(bl_.kind == Value::Absent && (!slot_.r || slot_.r->kind != NodeKind::File));
    }

    void Act(ActionKind kind) { slot_.action = std::make_unique<Action>(p_.Make(kind, slot_)); }
    void Hold(Held why) { slot_.held = why; }

    void Refresh() {
        const SyncedNode* s = slot_.s;
        if (!s || s->tombstone != SyncedNode::Tombstone::None || !slot_.l || !slot_.r) return;
        if (Rename()) return;
        if (LocalDrift(*slot_.l, *s) || RemoteDrift(*slot_.r, *s)) Act(ActionKind::RecordSynced);
    }

    // A change of case or normalisation of the name only: the key stays, so
    // it is a rename on the other side, before any content goes across.
    bool Rename() {
        const SyncedNode& s = *slot_.s;
        if (LastComponent(slot_.l->path) == LastComponent(s.local_path) &&
            LastComponent(slot_.r->path_display) == LastComponent(s.remote_path))
            return false;
        std::string ln = NfcName(slot_.l->path), rn = NfcName(slot_.r->path_display);
        if (ln == rn) return false;
        const bool local_renamed = ln != NfcName(s.local_path);
        const bool remote_renamed = rn != NfcName(s.remote_path);
        if (local_renamed == remote_renamed) return false;
        if (local_renamed) {
            if (!set_.upload) return Hold(Held::Upload), true;
            Act(ActionKind::MoveRemote);
            slot_.action->remote_target = JoinPath(ParentPath(slot_.r->path_display), ln);
        } else {
            if (!set_.download) return Hold(Held::Download), true;
            Act(ActionKind::MoveLocal);
            slot_.action->local_target = JoinPath(ParentPath(slot_.l->path), LastComponent(slot_.r->path_display));
        }
        slot_.action->to_key = *slot_.key;
        p_.DeferBelow(*slot_.key);  // their paths change with it
        return true;
    }

    void Agree() { Act(r_.kind == Value::Absent ? ActionKind::Forget : ActionKind::RecordSynced); }

    // Carry the local state to the service.
    void Up() {
        if (!set_.upload) return Hold(l_.kind == Value::Absent ? Held::Deletion : Held::Upload);
        if (l_.kind == Value::Absent) return DeleteOrTombstone(Side::Remote);
        if (l_.kind == Value::Folder) {
            if (r_.kind == Value::Absent) return Put(ActionKind::CreateRemoteFolder);
            return Replace(Side::Remote);
        }
        if (r_.kind == Value::Folder) return Replace(Side::Remote);
        if (RenameFirst()) return;
        Put(ActionKind::Upload);
    }

    // Carry the remote state to the folder.
    void Down() {
        if (!set_.download) return Hold(r_.kind == Value::Absent ? Held::Deletion : Held::Download);
        if (r_.kind == Value::Absent) return DeleteOrTombstone(Side::Local);
        if (r_.kind == Value::Folder) {
            if (l_.kind == Value::Absent) return Put(ActionKind::CreateLocalFolder);
            return Replace(Side::Local);
        }
        if (l_.kind == Value::Folder) return Replace(Side::Local);
        if (RenameFirst()) return;
        Put(ActionKind::Download);
    }

    // A file whose name differs between the sides in letter case or
    // normalisation only, and whose content changed: the rename goes first,
    // as a move on the side that did not rename it, and the content follows
    // in the next plan under the one name. (An upload under another form of
    // the name is not the file the service holds, and a transfer either way
    // would leave the two names apart for good.) The side that renamed it
    // wins; where the move's direction is off, the content goes alone.
    bool RenameFirst() {
        const SyncedNode* s = slot_.s;
        if (!s || !slot_.l || !slot_.r || s->tombstone != SyncedNode::Tombstone::None) return false;
        const std::string ln = NfcName(slot_.l->path), rn = NfcName(slot_.r->path_display);
        if (ln == rn) return false;
        const bool local_renamed = ln != NfcName(s->local_path);
        if (local_renamed ? !set_.upload : !set_.download) return false;
        if (local_renamed) {
            Act(ActionKind::MoveRemote);
            slot_.action->remote_target = JoinPath(ParentPath(slot_.r->path_display), ln);
        } else {
            Act(ActionKind::MoveLocal);
            slot_.action->local_target = JoinPath(ParentPath(slot_.l->path), LastComponent(slot_.r->path_display));
        }
        slot_.action->to_key = *slot_.key;
        return true;
    }

    void Put(ActionKind kind) {
        Act(kind);
        // A file that replaces one on the service goes where the service
        // has it: a commit names the path it has, in the case it has.
        if (kind == ActionKind::Upload && slot_.r)
            slot_.action->remote_target = slot_.r->path_display;
        else if (kind == ActionKind::Upload || kind == ActionKind::CreateRemoteFolder)
            slot_.action->remote_target = NfcPath(slot_.l->path);
        else
            slot_.action->local_target = p_.LocalPathFor(*slot_.key);
    }

    bool DeletionAllowed(Side side) const { return side == Side::Remote ? set_.delete_remote : set_.delete_local; }

    void DeleteOrTombstone(Side side) {
        if (DeletionAllowed(side)) return Act(side == Side::Remote ? ActionKind::DeleteRemote : ActionKind::DeleteLocal);
        Act(ActionKind::Tombstone);
        slot_.action->tombstone =
            side == Side::Remote ? SyncedNode::Tombstone::LocalDeleted : SyncedNode::Tombstone::RemoteDeleted;
    }

    // The other kind takes the place: the old entry goes first (the new one
    // follows in the next plan), or, where it may not be deleted, both are
    // kept.
    void Replace(Side side) {
        if (!DeletionAllowed(side)) return Clash();
        Act(side == Side::Remote ? ActionKind::DeleteRemote : ActionKind::DeleteLocal);
        slot_.replace = true;
    }

    void Clash() { p_.MakeConflict(slot_); }

    Planner& p_;
    Slot& slot_;
    const PlanSettings& set_;
    Value l_, r_, bl_, br_;
};

}  // namespace

void Planner::Decide(Slot& slot) { Decision(*this, slot).Run(); }

}  // namespace sky::sync
