/*
 * Builds reproducible random worlds for planner tests. A seeded generator lays out either agreed
 * trees with records or a first-sync pair without them, then tries a run of local edits followed
 * by a run of remote ones. Each edit draws its paths from the world as it stands, goes through the
 * world's own operations, which may refuse it, and is logged only once it has taken effect.
 * Alongside, the generator tracks the base contents: where each was agreed, where moves have
 * carried it and which were modified. It serves a single case, because the finished case is moved
 * out at the end.
 */
#include "sync_edits.h"

#include <optional>
#include <random>
#include <sstream>
#include <vector>

#include "names.h"

namespace sky::sync::test {

namespace {

// Few names, so that paths meet: names equal but for case or NFC, names of
// the conflict series, an excluded extension, a name the fixed rules keep
// out.
const char* const kNames[] = {
    "a", "A", "b", "B", "c.txt", "C.TXT", "d.tmp", "caf\xc3\xa9", "cafe\xcc\x81", "x(1).txt", "x.txt",
    "Dir", "dir", "n", "thumbs.db",
};
const size_t kNameCount = sizeof kNames / sizeof kNames[0];

const char* SideName(Side s) { return s == Side::Local ? "local" : "remote"; }

// The same name in another case or normalisation: the same key.
std::string Variant(const std::string& name) {
    // The loop below only flips ASCII letters, so a change of normalisation has to be handled
    // first: the composed form becomes the decomposed one, and that becomes the composed one in
    // capitals.
    if (name == "caf\xc3\xa9") return "cafe\xcc\x81";
    if (name == "cafe\xcc\x81") return "CAF\xc3\x89";
    std::string out = name;
    for (char& ch : out) {
        // Flips the first ASCII letter and returns at once, so "x(1).txt" gives "X(1).txt" and
        // "c.txt" gives "C.txt".
        if (ch >= 'a' && ch <= 'z') return ch = static_cast<char>(ch - 'a' + 'A'), out;
        if (ch >= 'A' && ch <= 'Z') return ch = static_cast<char>(ch - 'A' + 'a'), out;
    }
    return out;
}

class Maker {
public:
    Maker(uint64_t seed, bool random_settings, const char* token_prefix = "t")
        : rng_(seed), random_settings_(random_settings), token_prefix_(token_prefix) {}

    // All steps draw from one random engine, so adding, dropping or reordering a draw anywhere
    // changes the case that a seed stands for.
    EditedCase Make() {
        Settings();
        if (Chance(20)) FirstSyncTrees();
        else SyncedTree();
        // Each side gets 0 to 6 attempts. An edit that finds nothing to act on, or is refused,
        // still uses up its turn.
        const int local_edits = Pick(7), remote_edits = Pick(7);
        for (int i = 0; i < local_edits; ++i) Edit(Side::Local);
        for (int i = 0; i < remote_edits; ++i) Edit(Side::Remote);
        c_.edit_log = log_.str();
        return std::move(c_);
    }

    // More edits on a world part way through its synchronisation. What the
    // earlier edits did stays known; what was agreed since joins the base.
    EditedCase Further(const EditedCase& before, const World& now) {
        c_.settings = before.settings;
        c_.base_tokens = before.base_tokens;
        c_.base_keys = before.base_keys;
        c_.copied = before.copied;
        c_.place[0] = before.place[0], c_.place[1] = before.place[1];
        c_.modified[0] = before.modified[0], c_.modified[1] = before.modified[1];
        c_.edited = now;
        c_.earlier = before.edited;
        // Counted on the world as handed in, before the new edits, because a content held by two
        // files on one side has no single place to follow.
        std::map<std::string, int> held[2];  // content -> files holding it, per side
        for (const auto& [key, e] : now.local) ++held[0][e.token];
        for (const auto& [key, e] : now.remote) ++held[1][e.token];
        for (const auto& [key, rec] : now.synced) {
            // Folders have no content to agree on, and a tombstone stands for a deletion, so
            // neither adds to the base.
            if (rec.kind != NodeKind::File || rec.tombstone != SyncedNode::Tombstone::None) continue;
            const std::string token = rec.content_hash.Text();
            if (held[0][token] > 1 || held[1][token] > 1) c_.copied.insert(token);
            // The key is added even for a known content, but the places are set only for one new
            // to the base. If t3 was agreed at "a" and is now recorded at "dir/a", base_keys holds
            // both while its places stay as the earlier moves left them.
            c_.base_keys[token].insert(key);
            if (!c_.base_tokens.insert(token).second) continue;
            c_.place[0][token] = c_.place[1][token] = key;
        }
        const int local_edits = 1 + Pick(3), remote_edits = Pick(3);
        for (int i = 0; i < local_edits; ++i) Edit(Side::Local);
        for (int i = 0; i < remote_edits; ++i) Edit(Side::Remote);
        c_.edit_log = log_.str();
        return std::move(c_);
    }

private:
    World& w() { return c_.edited; }
    // Uniform over 0 to n - 1. n must be at least 1, since n - 1 would wrap round for 0; Folder
    // and Entry make sure of that for their lists.
    int Pick(size_t n) { return static_cast<int>(std::uniform_int_distribution<size_t>(0, n - 1)(rng_)); }
    bool Chance(int percent) { return Pick(100) < percent; }
    // Each call gives a new content, t1, t2 and so on, so two files of one generator share a token
    // only if it was deliberately written or carried to both.
    std::string Token() { return token_prefix_ + std::to_string(++token_); }
    // 1 to 40, which straddles the size_limit of 30 that Settings may set. 0 is left out because
    // the world takes it to mean the token's length.
    int64_t Size() { return 1 + Pick(40); }
    std::string Name() { return kNames[Pick(kNameCount)]; }

    void Settings() {
        PlanSettings& s = c_.settings;
        // Returns before any draw, so the same seed leads to another tree than it does with random
        // settings.
        if (!random_settings_) {
            s.upload = s.download = s.delete_remote = s.delete_local = true;
            return;
        }
        s.upload = Chance(75);
        s.download = Chance(75);
        s.delete_remote = Chance(50);
        s.delete_local = Chance(50);
        if (Chance(20)) s.size_limit = 30;
        if (Chance(20)) s.filter_extname.insert("TMP");
        if (Chance(20)) s.filter_path.insert(Chance(50) ? "dir" : "/A/");
    }

    // Gives the paths as spelled on that side, not the keys, and both kinds if none is asked for.
    // The order is that of the map, so a drawn index means the same entry on each run.
    std::vector<std::string> Paths(Side side, std::optional<NodeKind> kind) {
        std::vector<std::string> out;
        if (side == Side::Local) {
            for (const auto& [k, e] : w().local)
                if (!kind || e.kind == *kind) out.push_back(e.path);
        } else {
            for (const auto& [k, e] : w().remote)
                if (!kind || e.kind == *kind) out.push_back(e.path);
        }
        return out;
    }

    std::string Folder(Side side) {
        std::vector<std::string> folders = Paths(side, NodeKind::Folder);
        // The root has no entry of its own, so it joins as the empty path. That also keeps the
        // list from being empty, and on an empty tree the root is the only choice.
        folders.push_back("");
        return folders[Pick(folders.size())];
    }

    std::optional<std::string> Entry(Side side, std::optional<NodeKind> kind = std::nullopt) {
        std::vector<std::string> all = Paths(side, kind);
        if (all.empty()) return std::nullopt;
        return all[Pick(all.size())];
    }

    // The path must exist on that side: operator[] would otherwise add an empty entry to the tree.
    std::string TokenAt(Side side, const std::string& path) {
        const std::string key = FoldKey(path);
        return side == Side::Local ? w().local[key].token : w().remote[key].token;
    }

    bool Has(Side s, const std::string& path) {
        return s == Side::Local ? w().local.count(FoldKey(path)) != 0 : w().remote.count(FoldKey(path)) != 0;
    }
    bool Write(Side s, const std::string& path, const std::string& token) {
        return s == Side::Local ? w().LocalWrite(path, token, Size()) : w().RemoteWrite(path, token, Size());
    }
    bool Mkdir(Side s, const std::string& path) { return s == Side::Local ? w().LocalMkdir(path) : w().RemoteMkdir(path); }
    bool Remove(Side s, const std::string& path) { return s == Side::Local ? w().LocalRemove(path) : w().RemoteRemove(path); }
    // The world decides first, and only a move that happened carries the places along. Places at
    // or below the source are re-rooted: moving "a" to "dir/b" turns "a/c.txt" into "dir/b/c.txt".
    bool Move(Side s, const std::string& from, const std::string& to) {
        bool moved = s == Side::Local ? w().LocalMove(from, to) : w().RemoteMove(from, to);
        if (!moved) return false;
        const std::string from_key = FoldKey(from), to_key = FoldKey(to);
        for (auto& [token, key] : c_.place[s == Side::Local ? 0 : 1])
            if (IsWithin(key, from_key)) key = Rerooted(key, Depth(from_key), to_key);
        return true;
    }

    void Log(Side s, const char* what, const std::string& path, const std::string& more = "") {
        log_ << "  " << SideName(s) << " " << what << " " << path << (more.empty() ? "" : " " + more) << "\n";
    }

    void SyncedTree() {
        const int entries = Pick(16);
        for (int i = 0; i < entries; ++i) {
            // Both sides are filled alike here, so a folder picked locally exists remotely too. A
            // name whose key is taken is skipped, so the tree may end up smaller than the number
            // drawn.
            std::string path = JoinPath(Folder(Side::Local), Name());
            if (w().local.count(FoldKey(path))) continue;
            if (Chance(30)) {
                w().SyncedFolder(path);
                continue;
            }
            std::string token = Token();
            w().SyncedFile(path, token, Size());
            c_.base_tokens.insert(token);
            c_.place[0][token] = c_.place[1][token] = FoldKey(path);
            c_.base_keys[token].insert(FoldKey(path));
        }
    }

    // No record yet: some entries on one side, some on both, alike or not.
    void FirstSyncTrees() {
        const int entries = Pick(12);
        for (int i = 0; i < entries; ++i) {
            // 0 is a local entry only, 1 a remote one only, 2 a file alike on both sides, 3 a file
            // with different contents, 4 a folder on both.
            const int what = Pick(5);
            if (what < 2) {
                Side s = what == 0 ? Side::Local : Side::Remote;
                std::string path = JoinPath(Folder(s), Name());
                if (Chance(30) ? Mkdir(s, path) : Write(s, path, Token())) Log(s, "first", path);
                continue;
            }
            std::string local_folder = Folder(Side::Local);
            auto r = w().remote.find(FoldKey(local_folder));
            // A pair needs its parent folder on both sides. For the root, r may be end(), so it is
            // read only when the folder is not empty.
            if (!local_folder.empty() && (r == w().remote.end() || r->second.kind != NodeKind::Folder)) continue;
            std::string name = Name();
            std::string local_path = JoinPath(local_folder, name);
            // The remote folder may be spelled in another case, so its own path is used; both
            // paths still fold to one key, which is why a single key serves for the check below.
            std::string remote_path = JoinPath(local_folder.empty() ? "" : r->second.path, name);
            if (w().local.count(FoldKey(local_path)) || w().remote.count(FoldKey(local_path))) continue;
            if (what == 4) {
                Mkdir(Side::Local, local_path), Mkdir(Side::Remote, remote_path);
            } else {
                std::string token = Token();
                Write(Side::Local, local_path, token);
                Write(Side::Remote, remote_path, what == 2 ? token : Token());
            }
            log_ << "  both first " << local_path << (what == 2 ? " alike" : what == 3 ? " unlike" : " folders") << "\n";
        }
    }

    void Edit(Side side) {
        switch (Pick(9)) {
            case 0: return Create(side);
            case 1: return Modify(side);
            case 2: return Touch(side);
            case 3: return MakeFolder(side);
            case 4: return Delete(side);
            case 5: return MoveSomewhere(side);
            case 6: return RenameCase(side);
            case 7: return FileToFolder(side);
            default: return FolderToFile(side);
        }
    }

    void Create(Side side) {
        std::string path = JoinPath(Folder(side), Name());
        std::string token = Token();
        // Write would overwrite an existing file, which would then be a modification missing from
        // c_.modified.
        if (!Has(side, path) && Write(side, path, token))
            Log(side, "create", path, token);
    }

    void Modify(Side side) {
        auto path = Entry(side, NodeKind::File);
        if (!path) return;
        // The old token has to be read before the write replaces it.
        std::string old = TokenAt(side, *path), token = Token();
        bool in_place = side == Side::Remote || Chance(50);
        bool ok = in_place ? Write(side, *path, token) : w().LocalReplace(*path, token, Size());
        if (!ok) return;
        // Only contents of the base are noted; changing a file created since then leaves no mark
        // here.
        if (c_.base_tokens.count(old)) c_.modified[side == Side::Local ? 0 : 1].insert(old);
        Log(side, in_place ? "modify" : "save as new inode", *path, old + " -> " + token);
    }

    void Touch(Side side) {
        auto path = Entry(Side::Local, NodeKind::File);
        if (side == Side::Local && path && w().LocalTouch(*path)) Log(side, "touch", *path);
    }

    void MakeFolder(Side side) {
        std::string path = JoinPath(Folder(side), Name());
        if (Mkdir(side, path)) Log(side, "mkdir", path);
    }

    // A folder goes with everything below it. c_.place is left alone, so a deleted content keeps
    // its last key there.
    void Delete(Side side) {
        auto path = Entry(side);
        if (path && Remove(side, *path)) Log(side, "delete", *path);
    }

    // Half of the moves keep the name. The world refuses a taken name, a folder moved into itself
    // and a move to the same path.
    void MoveSomewhere(Side side) {
        auto path = Entry(side);
        if (!path) return;
        std::string name = Chance(50) ? std::string(LastComponent(*path)) : Name();
        std::string to = JoinPath(Folder(side), name);
        if (Move(side, *path, to)) Log(side, "move", *path, "-> " + to);
    }

    // The key stays the same. On the remote side, which stores NFC, going from the composed to the
    // decomposed form changes nothing, so that rename is refused and not logged.
    void RenameCase(Side side) {
        auto path = Entry(side);
        if (!path) return;
        std::string to = JoinPath(ParentPath(*path), Variant(std::string(LastComponent(*path))));
        if (Move(side, *path, to)) Log(side, "rename", *path, "-> " + to);
    }

    void FileToFolder(Side side) {
        auto path = Entry(side, NodeKind::File);
        // The order matters: Mkdir refuses a key that is still taken, so the file has to go first.
        if (!path || !Remove(side, *path) || !Mkdir(side, *path)) return;
        Log(side, "file to folder", *path);
        std::string child = JoinPath(*path, Name()), token = Token();
        if (Chance(50) && Write(side, child, token)) Log(side, "create", child, token);
    }

    void FolderToFile(Side side) {
        auto path = Entry(side, NodeKind::Folder);
        if (!path || !Remove(side, *path)) return;
        std::string token = Token();
        if (Write(side, *path, token)) Log(side, "folder to file", *path, token);
    }

    // The engine's sequence is fixed by the C++ standard, but the results of
    // uniform_int_distribution are not, so a seed repeats its case only with the same standard
    // library.
    std::mt19937_64 rng_;
    bool random_settings_;
    std::string token_prefix_;
    EditedCase c_;
    int token_ = 0;
    std::ostringstream log_;
};

}  // namespace

EditedCase MakeCase(uint64_t seed, bool random_settings) { return Maker(seed, random_settings).Make(); }

// The settings are taken from the earlier case, so none are drawn here. The token counter starts
// again at 1, and the prefix "u" keeps new contents apart from the "t" ones of the first edits.
EditedCase EditFurther(const EditedCase& before, const World& now, uint64_t seed) {
    return Maker(seed, false, "u").Further(before, now);
}

}  // namespace sky::sync::test
