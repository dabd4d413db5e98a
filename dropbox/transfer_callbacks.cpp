// The callbacks that stream bodies between files and connections through
// the process-wide limiters, and the ASCII form of header arguments.
#include <ctime>

#include "dbx_internal.h"
#include "dropbox_api_v2.h"
#include "skyloft_util.h"

// libcurl calls this for the next piece of the request body. The FILE may hold more than this
// fragment, so iLeng, the bytes still owed, bounds each read. With size 1, 16384 granted and 1000
// left, it reads 1000 bytes, hands 15384 back to the limiter and leaves iLeng at 0; the next call
// then returns 0, which ends the body.
size_t Fragment_Read(void* data, size_t size, size_t nmemb, void* stream) {
    auto* fs = static_cast<Fragment_Status*>(stream);
    size_t granted = DropboxFSM::uploadBL.GetAvailableSize(size, nmemb);
    // Nothing granted for something asked: the limiter's abort flag is set.
    if (granted == 0 && size > 0 && nmemb > 0) return CURL_READFUNC_ABORT;
    size_t granted_bytes = granted * size;
    size_t left = fs->iLeng > 0 ? static_cast<size_t>(fs->iLeng) : 0;
    size_t count = granted_bytes > left ? left / size : granted;
    size_t got = count ? fread(data, size, count, fs->fp) : 0;
    if (got == 0 && ferror(fs->fp)) {
        DropboxFSM::uploadBL.PushBack(granted_bytes);
        return CURL_READFUNC_ABORT;
    }
    if (got * size < granted_bytes) DropboxFSM::uploadBL.PushBack(granted_bytes - got * size);
    fs->iLeng -= static_cast<off64_t>(got * size);
    return got * size;
}

int Fragment_Upload_Progress(void* pFF, double, double, double, double ulnow) {
    auto* fs = static_cast<Fragment_Status*>(pFF);
    if (!fs || !fs->pPercent) return 0;
    // libcurl counts ulnow from the start of this request, so the fragment's offset is added:
    // 4000000 sent earlier and 1000 now give 4001000.
    fs->pPercent->iCurrent = fs->iStart + static_cast<int64_t>(ulnow);
    if (fs->pPercent->iCurrent == 0) fs->pPercent->tStartTime = time(nullptr);
    fs->pPercent->UpdateBandwidth();
    return 0;
}

namespace dbx {

bool GrantDownload(size_t size, size_t nmemb) {
    // The chunk is never split: wait until all of it is granted.
    size_t granted = 0;
    while (granted < nmemb) {
        size_t more = DropboxFSM::downloadBL.GetAvailableSize(size, nmemb - granted);
        if (more == 0) {
            // The limiter's abort flag: a short count ends the transfer.
            DropboxFSM::downloadBL.PushBack(granted * size);
            return false;
        }
        granted += more;
    }
    return true;
}

}  // namespace dbx

int DownloadProgressCallback(void* percent, double dltotal, double dlnow, double ultotal, double ulnow) {
    auto* ps = static_cast<ProgressStatus*>(percent);
    int64_t old = ps->iCurrent;
    ps->iTotal = 0;
    ps->iCurrent = 0;
    if (dltotal > 0) {
        ps->iTotal = static_cast<int64_t>(dltotal);
        ps->iCurrent = static_cast<int64_t>(dlnow);
    }
    if (ultotal > 0) {
        ps->iTotal += static_cast<int64_t>(ultotal);
        ps->iCurrent += static_cast<int64_t>(ulnow);
    }
    int answer = 0;
    // Both directions are summed above, so either one can show movement. The 65th call in a row
    // with an unchanged sum answers -1, and libcurl ends the transfer on a nonzero answer.
    if (ps->iCurrent == old) {
        ps->iNoProgressCount += 1;
        if (ps->iNoProgressCount > 64) {
            SKY_DIAG("No Progress Timeout\n");
            answer = -1;
        }
    } else {
        ps->iNoProgressCount = 0;
    }
    if (ps->iResumeFrom == 0 && ps->iTotal == 0) ps->tStartTime = time(nullptr);
    ps->UpdateBandwidth();
    return answer;
}

namespace dbx {

namespace {

// The code point at `at`, advancing it; U+FFFD for a byte that starts no
// well-formed sequence.
uint32_t NextCodePoint(const std::string& s, size_t& at) {
    auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char b = byte(at);
    size_t len = b >= 0xF0 && b <= 0xF4 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 && b <= 0xDF ? 2 : 0;
    if (len == 0 || at + len > s.size()) {
        ++at;
        return 0xFFFD;
    }
    // The lead byte gives its low bits and each continuation byte six more: E2 82 AC builds 0x2,
    // 0x82, then 0x20AC.
    uint32_t cp = b & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
    for (size_t i = 1; i < len; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) {
            // Only the lead byte is consumed on a failure, so the byte that broke the sequence is
            // looked at again: E2 41 gives U+FFFD and then "A".
            ++at;
            return 0xFFFD;
        }
        cp = (cp << 6) | (byte(at + i) & 0x3F);
    }
    // Forms longer than needed are refused: E0 80 80 decodes to 0, and each of its three bytes
    // then becomes a U+FFFD of its own.
    bool overlong = (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
    if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++at;
        return 0xFFFD;
    }
    at += len;
    return cp;
}

void AppendEscape(std::string& out, uint32_t unit) {
    char buf[8];
    snprintf(buf, sizeof buf, "\\u%04x", unit);
    out += buf;
}

}  // namespace

std::string AsciiJson(const std::string& str_json) {
    std::string out;
    out.reserve(str_json.size());
    for (size_t at = 0; at < str_json.size();) {
        if (static_cast<unsigned char>(str_json[at]) < 0x80) {
            out += str_json[at++];
            continue;
        }
        uint32_t cp = NextCodePoint(str_json, at);
        if (cp < 0x10000) {
            AppendEscape(out, cp);
            continue;
        }
        cp -= 0x10000;
        AppendEscape(out, 0xD800 + (cp >> 10));
        AppendEscape(out, 0xDC00 + (cp & 0x3FF));
    }
    return out;
}

}  // namespace dbx
