/*
 * Turns demands and shares into one-line text messages and back. Both parsers go through
 * ParseWords, which takes as many numbers as the vector it is given has elements, and they write
 * the result only once the whole message has passed.
 */
#include "budget_protocol.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

namespace sky::budget {

namespace {

// Words of plain decimal digits after `keyword`, each at most kUnlimited;
// nothing else, not even a sign or a second blank.
bool ParseWords(const char* pData, size_t iLen, const char* keyword, std::vector<uint64_t>& out) {
    const size_t k = strlen(keyword);
    if (iLen > kMaxMessage || iLen < k || memcmp(pData, keyword, k) != 0) return false;
    size_t i = k;
    for (uint64_t& v : out) {
        if (i >= iLen || pData[i] != ' ') return false;
        ++i;
        const size_t start = i;
        v = 0;
        for (; i < iLen && pData[i] >= '0' && pData[i] <= '9'; ++i) {
            v = v * 10 + static_cast<uint64_t>(pData[i] - '0');
            // Checked after each digit, so v is at most 2^40 before the next multiplication and
            // cannot wrap.
            if (v > kUnlimited) return false;
        }
        // No digits means a missing number or a second blank; the length bound stops long runs of
        // leading zeros, as 2^40 itself has 13 digits.
        if (i == start || i - start > 14) return false;
    }
    return i == iLen;
}

}  // namespace

std::string FormatDemand(const Demand& d) {
    char buf[kMaxMessage];
    snprintf(buf, sizeof buf, "demand %u %" PRIu64 " %" PRIu64 " %" PRIu64 " %" PRIu64, static_cast<unsigned>(d.uid),
             d.up.want, d.up.limit, d.down.want, d.down.limit);
    return buf;
}

bool ParseDemand(const char* pData, size_t iLen, Demand& d) {
    std::vector<uint64_t> v(5);
    // ParseWords lets through values up to 2^40, and 4294967296 would be cast to uid 0.
    if (!ParseWords(pData, iLen, "demand", v) || v[0] > UINT32_MAX) return false;
    d.uid = static_cast<uid_t>(v[0]);
    d.up = {v[1], v[2]};
    d.down = {v[3], v[4]};
    return true;
}

std::string FormatShare(const Share& s) {
    char buf[kMaxMessage];
    snprintf(buf, sizeof buf, "share %" PRIu64 " %" PRIu64, s.up, s.down);
    return buf;
}

bool ParseShare(const char* pData, size_t iLen, Share& s) {
    std::vector<uint64_t> v(2);
    if (!ParseWords(pData, iLen, "share", v)) return false;
    s = {v[0], v[1]};
    return true;
}

}  // namespace sky::budget
