/*
 * Gives action kinds their names and carries a synced record to the place its subtree moved to.
 */
#include "action.h"

#include "names.h"

namespace sky::sync {

const char* ActionKindName(ActionKind kind) {
    switch (kind) {
        case ActionKind::Conflict: return "Conflict";
        case ActionKind::CreateLocalFolder: return "CreateLocalFolder";
        case ActionKind::CreateRemoteFolder: return "CreateRemoteFolder";
        case ActionKind::MoveLocal: return "MoveLocal";
        case ActionKind::MoveRemote: return "MoveRemote";
        case ActionKind::HashLocal: return "HashLocal";
        case ActionKind::Upload: return "Upload";
        case ActionKind::Download: return "Download";
        case ActionKind::RecordSynced: return "RecordSynced";
        case ActionKind::Tombstone: return "Tombstone";
        case ActionKind::Forget: return "Forget";
        case ActionKind::DeleteLocal: return "DeleteLocal";
        case ActionKind::DeleteRemote: return "DeleteRemote";
    }
    // Reached only by a value outside the enum; without a default case the compiler can warn of a
    // kind left out.
    return "?";
}

SyncedNode RekeyRecord(const SyncedNode& record, const Rekey& rekey) {
    SyncedNode s = record;
    // One depth, taken from the old key, serves the key and both paths, so all three must nest
    // alike. Moving /a to /b turns the key /a/x into /b/x.
    const size_t depth = Depth(rekey.from_key);
    s.key = Rerooted(record.key, depth, rekey.to_key);
    s.local_path = Rerooted(record.local_path, depth, rekey.local_path);
    s.remote_path = Rerooted(record.remote_path, depth, rekey.remote_path);
    return s;
}

}  // namespace sky::sync
