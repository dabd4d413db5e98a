/*
 * Draws tokens from the kernel's random source, compares them without stopping at the first
 * difference, and wipes secrets from memory.
 */
#include "secret_text.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace sky::web {

std::string RandomHex(size_t bytes) {
    std::vector<unsigned char> raw(bytes);
    size_t got = 0;
    while (got < bytes) {
        // May give fewer bytes than asked, or be interrupted by a signal, hence the loop.
        ssize_t n = getrandom(raw.data() + got, bytes - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return "";
        got += static_cast<size_t>(n);
    }
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes * 2);
    for (unsigned char c : raw) {
        // High half first: 0x3f becomes "3f".
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 15]);
    }
    explicit_bzero(raw.data(), raw.size());
    return out;
}

bool SameToken(const std::string& a, const std::string& b) {
    if (a.size() != b.size() || a.empty()) return false;
    unsigned char diff = 0;
    for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

void Wipe(std::string& s) {
    // A plain memset could be optimised away here; it must precede clear(), which sets the size to
    // 0.
    if (!s.empty()) explicit_bzero(&s[0], s.size());
    s.clear();
}

}  // namespace sky::web
