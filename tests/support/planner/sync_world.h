// An in-memory folder, account and synced tree, with an executor that
// carries out the planner's actions on them as the engine would: each action
// checks that it finds the entries as planned, and the synced tree changes
// only after an action succeeded. Contents are tokens: the token is the
// content hash, so a token that is nowhere any more is content lost.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "owned_trees.h"
#include "planner.h"

namespace sky::sync::test {

struct LocalEntry {
    std::string path;  // exact bytes
    NodeKind kind = NodeKind::File;
    uint64_t inode = 0;
    int64_t size = 0;
    int64_t mtime_ns = 0;
    std::string token;    // files: the content
    bool hashed = false;  // the scanner knows the hash of this content
};

struct RemoteEntry {
    std::string path;  // display, NFC
    NodeKind kind = NodeKind::File;
    std::string id;
    std::string rev;
    std::string token;
    int64_t size = 0;
};

// Every action kind the executor carried out, and why one failed.
struct ExecLog {
    std::map<ActionKind, int> done;
    std::vector<std::string> failures;
};

class World {
public:
    std::map<std::string, LocalEntry> local;    // by key
    std::map<std::string, RemoteEntry> remote;  // by key
    std::map<std::string, SyncedNode> synced;

    // An entry both sides hold and agree on.
    void SyncedFolder(const std::string& path);
    void SyncedFile(const std::string& path, const std::string& token, int64_t size = 0);

    // Edits, as a user of the folder would make them. False (and nothing
    // done) when the path is taken, missing or its folder is not there.
    bool LocalWrite(const std::string& path, const std::string& token, int64_t size = 0);    // in place
    bool LocalReplace(const std::string& path, const std::string& token, int64_t size = 0);  // new inode
    bool LocalTouch(const std::string& path);
    bool LocalMkdir(const std::string& path);
    bool LocalRemove(const std::string& path);
    bool LocalMove(const std::string& from, const std::string& to);
    // Edits, as another device on the account would make them.
    bool RemoteWrite(const std::string& path, const std::string& token, int64_t size = 0);
    bool RemoteMkdir(const std::string& path);
    bool RemoteRemove(const std::string& path);
    bool RemoteMove(const std::string& from, const std::string& to);

    OwnedTrees Trees() const;

    // Carries out one action; false with a reason when it does not find
    // what was planned, or what it needs (a parent folder, a free name).
    bool Apply(const Action& a, std::string& why);
    // One plan, carried out whole.
    Plan Step(const PlanSettings& settings, ExecLog& log);

    // The tokens each side holds.
    std::multiset<std::string> LocalTokens() const;
    std::multiset<std::string> RemoteTokens() const;
    std::string Dump() const;

    static std::string Describe(const Action& a);
    static std::string Describe(const Plan& p);

private:
    uint64_t next_inode_ = 100;
    int next_id_ = 1;
    int next_rev_ = 1;
    int64_t clock_ = 1000;

    std::string NewId() { return "id:" + std::to_string(next_id_++); }
    std::string NewRev() { return "r" + std::to_string(next_rev_++); }
    bool LocalFolderAt(const std::string& path) const;  // exact bytes
    bool RemoteFolderAt(const std::string& key) const;
    void ApplySynced(const SyncedChange& c);

    bool ApplyLocal(const Action& a, std::string& why, std::optional<LocalNode>& now);
    bool ApplyRemote(const Action& a, std::string& why, std::optional<RemoteNode>& now);
    bool Download(const Action& a, std::string& why, std::optional<LocalNode>& now);
    bool Upload(const Action& a, std::string& why, std::optional<RemoteNode>& now);
    bool MoveLocalTree(const std::string& key, const std::string& to_path, std::string& why);
    bool MoveRemoteTree(const std::string& key, const std::string& to_path, std::string& why);
};

LocalNode NodeOf(const LocalEntry& e);
RemoteNode NodeOf(const RemoteEntry& e);

}  // namespace sky::sync::test
