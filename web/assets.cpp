/*
 * Serves static files from one folder held open as a descriptor. A request path is first split and
 * checked as text, then opened component by component from that descriptor, and the last name
 * picks the content type. Whatever fails on the way gives the same plain 404, so the answer does
 * not tell a refused path from an absent one.
 */
#include "assets.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>
#include <vector>

namespace sky::web {

namespace {

constexpr size_t kMaxAsset = 8u << 20;

const char* TypeOf(const std::string& name) {
    static const std::pair<const char*, const char*> kTypes[] = {
        {".html", "text/html; charset=utf-8"}, {".css", "text/css; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"}, {".json", "application/json"},
        {".svg", "image/svg+xml"}, {".png", "image/png"}, {".ico", "image/x-icon"},
        {".woff2", "font/woff2"}, {".txt", "text/plain; charset=utf-8"}, {".webmanifest", "application/manifest+json"},
    };
    for (const auto& [ext, type] : kTypes) {
        size_t n = strlen(ext);
        // The name must be longer than the extension, so a bare ".html" does not match.
        if (name.size() > n && name.compare(name.size() - n, n, ext) == 0) return type;
    }
    return "application/octet-stream";
}

HttpAnswer NotFound() {
    HttpAnswer a;
    a.status = 404;
    a.type = "text/plain; charset=utf-8";
    a.body = "Not found\n";
    return a;
}

// "/a/b/" gives a and b, "/" gives no parts, and "/a//b" clears ok because of the empty part in
// the middle. The parts count only when ok is true.
std::vector<std::string> Components(const std::string& path, bool* ok) {
    std::vector<std::string> parts;
    *ok = !path.empty() && path[0] == '/' && path.find('\0') == std::string::npos;
    size_t at = 1;
    while (*ok && at <= path.size()) {
        size_t end = path.find('/', at);
        if (end == std::string::npos) end = path.size();
        std::string part = path.substr(at, end - at);
        if (part.empty() && end == path.size()) break;  // a trailing slash
        // The leading dot covers ".", ".." and hidden names in one test.
        if (part.empty() || part[0] == '.' || part.find('\\') != std::string::npos) *ok = false;
        parts.push_back(part);
        at = end + 1;
    }
    return parts;
}

}  // namespace

int Assets::Open(const std::string& dir) {
    dir_.reset(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return dir_.valid() ? 0 : ErrnoResult();
}

HttpAnswer Assets::Get(const std::string& path) const {
    bool ok = false;
    std::vector<std::string> parts = Components(path, &ok);
    if (!ok || !dir_.valid()) return NotFound();
    // "/docs/" becomes docs/index.html, while "/docs" without the slash opens the folder itself
    // and fails the regular-file test below.
    if (parts.empty() || path.back() == '/') parts.push_back("index.html");
    // A duplicate, because each step of the walk closes the descriptor before it and dir_ must
    // stay open for later requests.
    UniqueFd at(fcntl(dir_.get(), F_DUPFD_CLOEXEC, 0));
    for (size_t i = 0; i < parts.size() && at.valid(); ++i) {
        const bool last = i + 1 == parts.size();
        // O_NOFOLLOW guards only the final name given to openat, hence one component per call.
        // O_NONBLOCK keeps the open from hanging on a FIFO, which fstat then rejects.
        int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | (last ? O_NONBLOCK : O_DIRECTORY);
        at.reset(openat(at.get(), parts[i].c_str(), flags));
    }
    struct stat st;
    if (!at.valid() || fstat(at.get(), &st) != 0 || !S_ISREG(st.st_mode)) return NotFound();
    HttpAnswer a;
    if (ReadAll(at.get(), kMaxAsset, a.body) != 0) return NotFound();
    a.type = TypeOf(parts.back());
    a.headers.emplace_back("Cache-Control", "no-cache");
    return a;
}

}  // namespace sky::web
