/*
 * Models a local disk, a remote service and the sync records as three maps under folded keys. The
 * building calls fill all three in agreement, while the editing calls change one tree only and
 * return false, changing nothing, when an edit is not possible. The records then lag behind the
 * trees, and Trees() hands that difference to the planner as a snapshot. Every local write or
 * touch takes a new clock value and drops the hashed mark, and every remote write takes a new rev,
 * which is how changes are noticed.
 */
#include "sync_world.h"

#include <sstream>

#include "names.h"

namespace sky::sync::test {

namespace {

template <typename Map>
void EraseWithin(Map& m, const std::string& key) {
    // The range starts with all keys that have `key` as a plain prefix, so neighbours have to be
    // stepped over rather than end the loop: "dir(1)" sorts between "dir" and "dir/x", because '('
    // comes before '/'.
    for (auto it = m.lower_bound(key); it != m.end() && it->first.compare(0, key.size(), key) == 0;) {
        if (IsWithin(it->first, key)) it = m.erase(it);
        else ++it;
    }
}

// Walks like EraseWithin but hands the entries back, so that a caller can insert them again under
// new keys once the old ones are gone.
template <typename Map>
std::vector<typename Map::mapped_type> TakeWithin(Map& m, const std::string& key) {
    std::vector<typename Map::mapped_type> out;
    for (auto it = m.lower_bound(key); it != m.end() && it->first.compare(0, key.size(), key) == 0;) {
        if (!IsWithin(it->first, key)) {
            ++it;
            continue;
        }
        out.push_back(it->second);
        it = m.erase(it);
    }
    return out;
}

// A size of 0 stands for the token's own length, so "t12" without a size counts as 3.
int64_t SizeOf(const std::string& token, int64_t size) { return size ? size : static_cast<int64_t>(token.size()); }

const char* KindName(NodeKind k) { return k == NodeKind::Folder ? "dir" : "file"; }

}  // namespace

// The content hash is given only once the file is hashed. Until then the planner sees a file whose
// content is not yet known.
LocalNode NodeOf(const LocalEntry& e) {
    LocalNode n;
    n.path = e.path;
    n.kind = e.kind;
    n.inode = e.inode;
    n.size = e.kind == NodeKind::File ? e.size : 0;
    n.mtime_ns = e.mtime_ns;
    if (e.kind == NodeKind::File && e.hashed) n.content_hash = e.token;
    return n;
}

// Unlike the local side, a remote file has its hash at all times. Folders leave rev, hash and size
// at their defaults.
RemoteNode NodeOf(const RemoteEntry& e) {
    RemoteNode n;
    n.id = e.id;
    n.path_display = e.path;
    n.path_lower = FoldKey(e.path);
    n.kind = e.kind;
    if (e.kind == NodeKind::File) {
        n.rev = e.rev;
        n.content_hash = e.token;
        n.size = e.size;
    }
    return n;
}

// ---- building and editing ------------------------------------------------

void World::SyncedFolder(const std::string& path) {
    // Neither the parent nor an existing entry is checked: the caller has to pass a free key in an
    // existing folder. The local side keeps the spelling given, the remote one stores it in NFC.
    std::string key = FoldKey(path);
    local[key] = {path, NodeKind::Folder, next_inode_++, 0, clock_++, "", false};
    remote[key] = {NfcPath(path), NodeKind::Folder, NewId(), "", "", 0};
    synced[key] = SyncedFromPair(key, NodeOf(local[key]), NodeOf(remote[key]));
}

void World::SyncedFile(const std::string& path, const std::string& token, int64_t size) {
    std::string key = FoldKey(path);
    // Marked as hashed, so the record made from the pair below starts with a known content on both
    // sides.
    local[key] = {path, NodeKind::File, next_inode_++, SizeOf(token, size), clock_++, token, true};
    remote[key] = {NfcPath(path), NodeKind::File, NewId(), NewRev(), token, SizeOf(token, size)};
    synced[key] = SyncedFromPair(key, NodeOf(local[key]), NodeOf(remote[key]));
}

// The spelling must match exactly: with a folder "Dir", the path "dir" is not found. This keeps
// each local path in line with its parent's. The root has no entry and is there at all times.
bool World::LocalFolderAt(const std::string& path) const {
    if (path.empty()) return true;
    auto it = local.find(FoldKey(path));
    return it != local.end() && it->second.kind == NodeKind::Folder && it->second.path == path;
}

bool World::RemoteFolderAt(const std::string& key) const {
    if (key.empty()) return true;
    auto it = remote.find(key);
    return it != remote.end() && it->second.kind == NodeKind::Folder;
}

bool World::LocalWrite(const std::string& path, const std::string& token, int64_t size) {
    auto it = local.find(FoldKey(path));
    if (it != local.end()) {
        LocalEntry& e = it->second;
        // The same key under another spelling is refused, as is a folder. Writing in place keeps
        // the inode.
        if (e.kind != NodeKind::File || e.path != path) return false;
        e.token = token, e.size = SizeOf(token, size), e.mtime_ns = clock_++, e.hashed = false;
        return true;
    }
    if (!LocalFolderAt(std::string(ParentPath(path)))) return false;
    local[FoldKey(path)] = {path, NodeKind::File, next_inode_++, SizeOf(token, size), clock_++, token, false};
    return true;
}

// Like a program that saves by putting a new file in place of the old one: same path, new inode.
// It does not create a missing file.
bool World::LocalReplace(const std::string& path, const std::string& token, int64_t size) {
    auto it = local.find(FoldKey(path));
    if (it == local.end() || it->second.kind != NodeKind::File || it->second.path != path) return false;
    LocalEntry& e = it->second;
    e.inode = next_inode_++, e.token = token, e.size = SizeOf(token, size), e.mtime_ns = clock_++, e.hashed = false;
    return true;
}

// The content stays, but the new mtime and the dropped hash make it look changed until it is
// hashed again.
bool World::LocalTouch(const std::string& path) {
    auto it = local.find(FoldKey(path));
    if (it == local.end() || it->second.kind != NodeKind::File) return false;
    it->second.mtime_ns = clock_++;
    it->second.hashed = false;
    return true;
}

bool World::LocalMkdir(const std::string& path) {
    std::string key = FoldKey(path);
    if (local.count(key) || !LocalFolderAt(std::string(ParentPath(path)))) return false;
    local[key] = {path, NodeKind::Folder, next_inode_++, 0, clock_++, "", false};
    return true;
}

bool World::LocalRemove(const std::string& path) {
    std::string key = FoldKey(path);
    if (!local.count(key)) return false;
    EraseWithin(local, key);
    return true;
}

bool World::LocalMove(const std::string& from, const std::string& to) {
    std::string key = FoldKey(from), to_key = FoldKey(to);
    auto it = local.find(key);
    if (it == local.end() || it->second.path == to) return false;
    // A rename within one key is allowed, since the entry found there is the one being moved.
    // Otherwise the target must be free and outside the source: "a" cannot go to "a/b".
    if (to_key != key && (local.count(to_key) || IsWithin(to_key, key))) return false;
    if (!LocalFolderAt(std::string(ParentPath(to)))) return false;
    std::string why;
    return MoveLocalTree(key, to, why);
}

bool World::RemoteWrite(const std::string& path, const std::string& token, int64_t size) {
    std::string key = FoldKey(path);
    auto it = remote.find(key);
    if (it != remote.end()) {
        if (it->second.kind != NodeKind::File) return false;
        // Only content, size and rev change. The stored path stays even if the caller spells it in
        // another case, and so does the id.
        it->second.token = token, it->second.size = SizeOf(token, size), it->second.rev = NewRev();
        return true;
    }
    if (!RemoteFolderAt(std::string(ParentPath(key)))) return false;
    remote[key] = {NfcPath(path), NodeKind::File, NewId(), NewRev(), token, SizeOf(token, size)};
    return true;
}

bool World::RemoteMkdir(const std::string& path) {
    std::string key = FoldKey(path);
    if (remote.count(key) || !RemoteFolderAt(std::string(ParentPath(key)))) return false;
    remote[key] = {NfcPath(path), NodeKind::Folder, NewId(), "", "", 0};
    return true;
}

bool World::RemoteRemove(const std::string& path) {
    std::string key = FoldKey(path);
    if (!remote.count(key)) return false;
    EraseWithin(remote, key);
    return true;
}

bool World::RemoteMove(const std::string& from, const std::string& to) {
    std::string key = FoldKey(from), to_key = FoldKey(to);
    auto it = remote.find(key);
    // Compared in NFC, the form the remote paths are stored in; otherwise a decomposed spelling of
    // the current name would pass as a move.
    if (it == remote.end() || it->second.path == NfcPath(to)) return false;
    if (to_key != key && (remote.count(to_key) || IsWithin(to_key, key))) return false;
    if (!RemoteFolderAt(std::string(ParentPath(to_key)))) return false;
    std::string why;
    return MoveRemoteTree(key, NfcPath(to), why);
}

// Callers must have checked the target, since an entry already there would be overwritten. Inode,
// mtime and hashed mark travel along, so a moved file still shows itself by its inode. Moving "a"
// to "b/c" takes "a/x" to "b/c/x".
bool World::MoveLocalTree(const std::string& key, const std::string& to_path, std::string& why) {
    const size_t depth = Depth(key);
    for (LocalEntry e : TakeWithin(local, key)) {
        e.path = Rerooted(e.path, depth, to_path);
        local[FoldKey(e.path)] = e;
    }
    return true;
}

// Id and rev stay with each entry, so a moved one still passes SameRemote.
bool World::MoveRemoteTree(const std::string& key, const std::string& to_path, std::string& why) {
    const size_t depth = Depth(key);
    for (RemoteEntry e : TakeWithin(remote, key)) {
        e.path = Rerooted(e.path, depth, to_path);
        remote[FoldKey(e.path)] = e;
    }
    return true;
}

// A copy of all three maps, so applying actions afterwards does not alter what was planned from.
OwnedTrees World::Trees() const {
    OwnedTrees t;
    for (const auto& [k, e] : local) t.local.emplace(k, NodeOf(e));
    for (const auto& [k, e] : remote) t.remote.emplace(k, NodeOf(e));
    t.synced = synced;
    return t;
}

// A multiset, so a content held by two files counts twice and both a lost and a doubled copy show
// up in a comparison.
std::multiset<std::string> World::LocalTokens() const {
    std::multiset<std::string> out;
    for (const auto& [k, e] : local)
        if (e.kind == NodeKind::File) out.insert(e.token);
    return out;
}

std::multiset<std::string> World::RemoteTokens() const {
    std::multiset<std::string> out;
    for (const auto& [k, e] : remote)
        if (e.kind == NodeKind::File) out.insert(e.token);
    return out;
}

// One line per entry in key order, marked L for local, R for remote and S for a record.
std::string World::Dump() const {
    std::ostringstream o;
    for (const auto& [k, e] : local)
        o << "  L " << e.path << " " << KindName(e.kind) << " ino=" << e.inode << " size=" << e.size
          << " mtime=" << e.mtime_ns << " " << e.token << (e.hashed ? " (hashed)" : "") << "\n";
    for (const auto& [k, e] : remote)
        o << "  R " << e.path << " " << KindName(e.kind) << " " << e.id << " " << e.rev << " " << e.token
          << " size=" << e.size << "\n";
    for (const auto& [k, s] : synced)
        o << "  S " << k << " " << KindName(s.kind) << " local=" << s.local_path << " remote=" << s.remote_path
          << " ino=" << s.inode << " " << s.id << " " << s.rev << " " << s.content_hash
          << (s.tombstone == SyncedNode::Tombstone::LocalDeleted    ? " (local deleted)"
              : s.tombstone == SyncedNode::Tombstone::RemoteDeleted ? " (remote deleted)"
                                                                    : "")
          << "\n";
    return o.str();
}

std::string World::Describe(const Action& a) {
    std::ostringstream o;
    o << ActionKindName(a.kind) << " " << a.key;
    if (!a.to_key.empty()) o << " -> " << a.to_key;
    if (!a.local_target.empty()) o << " local:" << a.local_target;
    if (!a.remote_target.empty()) o << " remote:" << a.remote_target;
    return o.str();
}

std::string World::Describe(const Plan& p) {
    std::ostringstream o;
    for (const Action& a : p.actions) o << "    " << Describe(a) << "\n";
    o << "    pending up=" << p.pending.upload << " down=" << p.pending.download << " del=" << p.pending.deletion
      << " deferred=" << p.deferred << "\n";
    return o.str();
}

}  // namespace sky::sync::test
