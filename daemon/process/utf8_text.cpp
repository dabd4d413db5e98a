/*
 * Scans a byte string from the front, copying each well-formed UTF-8 sequence unchanged and
 * writing U+FFFD for a byte that starts none. The file-local helper judges a single position and
 * returns a length; the loop moves on by that length, or by one byte when it is zero.
 */
#include "utf8_text.h"

#include <cstdint>

namespace sky::sync {

namespace {

const char kReplacement[] = "\xEF\xBF\xBD";

// The length of the well-formed sequence starting at `at`, or 0.
size_t SequenceAt(std::string_view s, size_t at) {
    const auto b = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
    const uint8_t lead = b(at);
    if (lead < 0x80) return 1;
    size_t len;
    uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        len = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        len = 3;
        if (lead == 0xE0) lo = 0xA0;  // overlong
        if (lead == 0xED) hi = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        len = 4;
        if (lead == 0xF0) lo = 0x90;  // overlong
        if (lead == 0xF4) hi = 0x8F;  // above U+10FFFF
    } else {
        return 0;
    }
    // Tested before any continuation byte is read, because b() checks no bounds.
    if (at + len > s.size()) return 0;
    if (b(at + 1) < lo || b(at + 1) > hi) return 0;
    for (size_t i = 2; i < len; ++i)
        if ((b(at + i) & 0xC0) != 0x80) return 0;
    return len;
}

}  // namespace

std::string ValidUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (size_t at = 0; at < bytes.size();) {
        size_t len = SequenceAt(bytes, at);
        if (len == 0) {
            out += kReplacement;
            // Only one byte is given up, so E2 82 41 yields two replacements and then "A".
            ++at;
            continue;
        }
        out.append(bytes.data() + at, len);
        at += len;
    }
    return out;
}

}  // namespace sky::sync
