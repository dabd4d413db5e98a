// The last look before a deletion: the entry, the other side at its key,
// and everything below a folder, each as the plan saw it. What was added
// or changed since is never deleted with it.
#include <algorithm>

#include "executor.h"
#include "names.h"

namespace sky::sync {

bool LocalDigestBelow(const std::string& root, const std::string& path, uint64_t& digest) {
    LocalScanHooks hooks;
    hooks.want_hash = [](std::string_view, int64_t) { return false; };  // the digest holds no content
    LocalScanner scanner(root, hooks);
    LocalTree now;
    if (scanner.Rescan(path, now).status != LocalScanStatus::Ok) return false;
    std::vector<std::pair<std::string, const LocalNode*>> below;
    for (const LocalNode& n : now)
        if (n.path != path) below.emplace_back(FoldKey(n.path), &n);
    // In key order, as the planner fed it.
    std::sort(below.begin(), below.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    SubtreeDigest d;
    for (const auto& [key, node] : below) d.Add(key, *node);
    digest = d.Value();
    return true;
}

uint64_t RemoteDigestBelow(const std::map<std::string, RemoteNode>& remote, const std::string& key) {
    SubtreeDigest d;
    const std::string prefix = key + "/";
    for (auto it = remote.lower_bound(prefix); it != remote.end() && it->first.compare(0, prefix.size(), prefix) == 0;
         ++it)
        d.Add(it->first, it->second);
    return d.Value();
}

bool RemoteAsPlanned(const std::map<std::string, RemoteNode>& remote, const std::string& key,
                     const std::optional<RemoteNode>& planned) {
    auto it = remote.find(key);
    if (!planned) return it == remote.end();
    if (it == remote.end()) return false;
    const RemoteNode& now = it->second;
    return now.id == planned->id && now.kind == planned->kind && now.rev == planned->rev;
}

}  // namespace sky::sync
