// The service's keys for paths.
#include "names.h"

#include <utf8proc.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>

namespace sky::sync {

namespace {

bool IsAscii(std::string_view s) {
    // Without the cast, where char is signed, bytes from 0x80 up would be negative and pass as
    // ASCII.
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

void FoldAsciiInto(std::string_view s, std::string& out) {
    for (char c : s) out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// utf8proc's mapping of one component; false when it is not valid UTF-8.
bool MapUtf8(std::string_view s, utf8proc_option_t options, std::string& out) {
    utf8proc_uint8_t* mapped = nullptr;
    utf8proc_ssize_t n = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(s.data()),
                                      static_cast<utf8proc_ssize_t>(s.size()), &mapped, options);
    // Takes over the buffer utf8proc allocated with malloc, so it is freed on either return.
    std::unique_ptr<utf8proc_uint8_t, decltype(&free)> owner(mapped, &free);
    if (n < 0) return false;
    out.append(reinterpret_cast<const char*>(mapped), static_cast<size_t>(n));
    return true;
}

// Pure ASCII skips utf8proc, which would give the same bytes. MapUtf8 appends only on success, so
// the fallback never follows half a component.
void FoldComponentInto(std::string_view s, std::string& out) {
    if (IsAscii(s)) return FoldAsciiInto(s, out);
    const auto options = static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE | UTF8PROC_CASEFOLD);
    if (!MapUtf8(s, options, out)) FoldAsciiInto(s, out);
}

void NfcComponentInto(std::string_view s, std::string& out) {
    if (IsAscii(s)) return void(out.append(s));
    const auto options = static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE);
    if (!MapUtf8(s, options, out)) out.append(s);
}

// Applies `each` to every component, keeping the separators: the folded
// form of a path is the path of the folded components.
template <typename Each>
std::string MapComponents(std::string_view path, Each each) {
    std::string out;
    out.reserve(path.size());
    size_t at = 0;
    // "/A/b" yields an empty component, "A" and "b", and folds to "/a/b". The empty path is
    // visited once as an empty component and stays empty.
    while (at <= path.size()) {
        size_t slash = path.find('/', at);
        size_t end = slash == std::string_view::npos ? path.size() : slash;
        each(path.substr(at, end - at), out);
        if (slash == std::string_view::npos) break;
        out += '/';
        at = slash + 1;
    }
    return out;
}

}  // namespace

std::string FoldKey(std::string_view path) { return MapComponents(path, FoldComponentInto); }

std::string NfcPath(std::string_view path) { return MapComponents(path, NfcComponentInto); }

bool SameOnService(std::string_view a, std::string_view b) { return a == b || FoldKey(a) == FoldKey(b); }

// The result is a view into the caller's bytes and must not outlive them.
std::string_view ParentPath(std::string_view path) {
    size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

std::string_view LastComponent(std::string_view path) {
    size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string JoinPath(std::string_view parent, std::string_view name) {
    std::string out(parent);
    out += '/';
    out.append(name);
    return out;
}

// Counting separators gives the number of components only because a path begins with "/" and does
// not end with one.
size_t Depth(std::string_view path) { return static_cast<size_t>(std::count(path.begin(), path.end(), '/')); }

bool IsWithin(std::string_view path, std::string_view ancestor) {
    if (ancestor.empty()) return true;
    if (path.size() < ancestor.size() || path.compare(0, ancestor.size(), ancestor) != 0) return false;
    // A matching prefix must end at a component boundary: "/ab" starts with "/a", but its next
    // byte is "b", so it is not within it.
    return path.size() == ancestor.size() || path[ancestor.size()] == '/';
}

std::string Rerooted(std::string_view path, size_t depth, std::string_view new_root) {
    size_t at = 0;
    // Each round finds the slash that ends one more component. For "/a/b/c" and depth 1, at
    // becomes 2 and "/b/c" is kept. Depth 0 keeps the whole path; a depth that reaches the last
    // component leaves only new_root.
    for (size_t i = 0; i < depth && at != std::string_view::npos; ++i) at = path.find('/', at + 1);
    std::string out(new_root);
    if (at != std::string_view::npos) out.append(path.substr(at));
    return out;
}

std::vector<FoldCollision> FindFoldCollisions(const std::vector<std::string>& local_paths) {
    std::map<std::string, std::vector<std::string>> by_key;
    for (const std::string& p : local_paths) by_key[FoldKey(p)].push_back(p);
    std::vector<FoldCollision> out;
    for (auto& [key, paths] : by_key) {
        std::sort(paths.begin(), paths.end());
        // The same exact path listed twice is no collision, so duplicates go before the count.
        // unique drops only neighbours, hence the sort first.
        paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
        if (paths.size() > 1) out.push_back({key, std::move(paths)});
    }
    return out;
}

}  // namespace sky::sync
