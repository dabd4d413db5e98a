#include "deletion_consent.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>

#include "user_files.h"

namespace sky::sync {

namespace {

const char kName[] = "confirmed_deletions";
const size_t kLimit = 64 * 1024 * 1024;

// "<L|R> <print> <bytes of the key> <key>\n": a key may hold any byte.
std::string Line(const HeldDeletion& d) {
    char head[64];
    snprintf(head, sizeof head, "%c %016" PRIx64 " %zu ", d.local ? 'L' : 'R', d.print, d.key.size());
    return head + d.key + "\n";
}

bool ParseLine(const std::string& text, size_t& at, HeldDeletion& d) {
    char side = 0;
    uint64_t print = 0;
    size_t bytes = 0;
    int used = 0;
    if (sscanf(text.c_str() + at, "%c %" SCNx64 " %zu %n", &side, &print, &bytes, &used) != 3 || used <= 0)
        return false;
    if (side != 'L' && side != 'R') return false;
    at += static_cast<size_t>(used);
    if (bytes == 0 || bytes > text.size() - at || at + bytes >= text.size() || text[at + bytes] != '\n') return false;
    d.local = side == 'L';
    d.print = print;
    d.key = text.substr(at, bytes);
    d.path = d.key;
    at += bytes + 1;
    return true;
}

}  // namespace

int ReadConfirmedDeletions(int conf_dir_fd, uid_t uid, ConfirmedDeletions& out) {
    std::string text;
    int rc = Read_User_File(conf_dir_fd, kName, uid, text, kLimit);
    if (rc == -ENOENT) {
        out.clear();
        return 0;
    }
    if (rc != 0) return rc;
    ConfirmedDeletions read;
    for (size_t at = 0; at < text.size();) {
        HeldDeletion d;
        if (!ParseLine(text, at, d)) return -EINVAL;
        read.insert(std::move(d));
    }
    out = std::move(read);
    return 0;
}

int WriteConfirmedDeletions(int conf_dir_fd, const ConfirmedDeletions& confirmed) {
    if (confirmed.empty()) return unlinkat(conf_dir_fd, kName, 0) == 0 || errno == ENOENT ? 0 : -errno;
    std::string text;
    for (const HeldDeletion& d : confirmed) text += Line(d);
    return Write_User_File(conf_dir_fd, kName, text, 0, 0, false, 0600);
}

}  // namespace sky::sync
