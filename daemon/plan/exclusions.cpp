// Exclusions of keys: fixed rules, the user's lists, the size limit.
#include "daemon/plan/exclusions.h"

#include <algorithm>

#include "exclusion.h"
#include "fsmanagement.h"
#include "names.h"

namespace sky::sync {

namespace {

// The two things the fixed rules look at: the name and the path in its tree.
// Both point into the path, whose last component ends where it does.
class NamedEntry : public FileInfo {
public:
    // For "/a/b.txt" the last component has 5 of 8 characters, so name_ starts at offset 3.
    // Nothing is copied: `path` must outlive the entry.
    explicit NamedEntry(const std::string& path)
        : full_(path.c_str()), name_(full_ + (path.size() - LastComponent(path).size())) {}
    const char* getName() override { return name_; }
    const char* getFullPath() override { return full_; }
    long long getSize() override { return 0; }
    time_t getTime() override { return 0; }
    long long getModifiedTimeMS() override { return 0; }
    const char* getParentPath() override { return ""; }
    const char* getID() override { return full_; }
    bool isFolder() override { return false; }

private:
    const char* full_;
    const char* name_;
};

bool FixedRules(const std::string& path) {
    NamedEntry entry(path);
    return IsFileExcluded(&entry);
}

// "a/b/", "/A/b" and "/a/b" all name the subtree "/a/b".
std::string FilterKey(std::string entry) {
    while (!entry.empty() && entry.back() == '/') entry.pop_back();
    // An entry of slashes only ends up empty and the constructor drops it, so "/" does not exclude
    // the whole tree.
    if (entry.empty()) return "";
    if (entry.front() != '/') entry.insert(entry.begin(), '/');
    return FoldKey(entry);
}

bool EndsWith(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

Exclusions::Exclusions(const SyncTrees& trees, const PlanSettings& settings) : trees_(trees), settings_(settings) {
    for (const std::string& p : settings.filter_path) {
        std::string key = FilterKey(p);
        if (!key.empty()) filter_keys_.push_back(std::move(key));
    }
    for (const auto* list : {&settings.filter_extname, &settings.user_def_extname}) {
        for (std::string ext : *list) {
            // "TXT" and ".TXT" both become ".txt". The dot is put back so that "a.txt" matches but
            // "atxt" does not.
            if (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
            if (!ext.empty()) extensions_.push_back("." + FoldKey(ext));
        }
    }
}

bool Exclusions::Excluded(const std::string& key) { return ExcludedWithHint(key, ""); }

bool Exclusions::ExcludedWithHint(const std::string& key, std::string_view path_hint) {
    // The hint is no part of the memo's key: the first answer for a key stands for the object's
    // life, even if the trees change later.
    auto found = memo_.find(key);
    if (found != memo_.end()) return found->second;
    // Above first: below an excluded folder nothing more need be judged.
    bool excluded = AnyAbove(key, path_hint) || OwnRules(key, path_hint);
    memo_.emplace(key, excluded);
    return excluded;
}

// Climbs by recursion: "/a/b/c" asks about "/a/b", which asks about "/a", whose empty parent ends
// it. Each step leaves its answer in memo_ for the siblings.
bool Exclusions::AnyAbove(const std::string& key, std::string_view path_hint) {
    std::string parent(ParentPath(key));
    if (parent.empty()) return false;
    const LocalNode* l = trees_.local.Find(key);
    const RemoteNode* r = trees_.remote.Find(key);
    // Keys are folded, but the fixed rules are given a path as spelled. A parent found in neither
    // tree gets its spelling from the child's path, the local one first.
    std::string_view own = l ? std::string_view(l->path) : r ? std::string_view(r->path_display) : path_hint;
    return ExcludedWithHint(parent, ParentPath(own));
}

bool Exclusions::OwnRules(const std::string& key, std::string_view path_hint) const {
    const LocalNode* local = trees_.local.Find(key);
    const RemoteNode* remote = trees_.remote.Find(key);
    if (local || remote) return OwnRules(key, local, remote);
    // With no entry on either side there is no kind or size to judge, so only the subtrees and the
    // fixed rules apply.
    if (std::any_of(filter_keys_.begin(), filter_keys_.end(), [&](const std::string& f) { return IsWithin(key, f); }))
        return true;
    return !path_hint.empty() && FixedRules(std::string(path_hint));
}

bool Exclusions::OwnRules(const std::string& key, const LocalNode* local, const RemoteNode* remote) const {
    for (const std::string& f : filter_keys_)
        if (IsWithin(key, f)) return true;
    // The two sides may spell the name differently, so each is tested, and one match is enough.
    if ((local && FixedRules(local->path)) || (remote && FixedRules(remote->path_display))) return true;

    auto file_excluded = [this](std::string_view path, int64_t size) {
        // A limit of 0 means no limit, and a file of exactly the limit passes. The test for size >
        // 0 comes before the cast, which would turn a negative size into a huge one.
        if (settings_.size_limit != 0 && size > 0 && static_cast<uint64_t>(size) > settings_.size_limit) return true;
        if (extensions_.empty()) return false;
        std::string name = FoldKey(LastComponent(path));
        return std::any_of(extensions_.begin(), extensions_.end(),
                           [&](const std::string& ext) { return EndsWith(name, ext); });
    };
    // Only files are judged by extension and size: a folder named "x.txt" stays in when "txt" is
    // excluded. A match on one side excludes the key for both.
    if (local && local->kind == NodeKind::File && file_excluded(local->path, local->size)) return true;
    return remote && remote->kind == NodeKind::File && file_excluded(remote->path_display, remote->size);
}

}  // namespace sky::sync
