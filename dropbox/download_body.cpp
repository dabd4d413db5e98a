// What a download's answer may write into the file. The metadata comes in
// the result header, before the first body byte: a body longer than the
// content it lists is refused before anything is written (its declared
// length) or as soon as it runs past it, so a broken or hostile service
// cannot fill the disk others share. An answer without metadata is an error
// document, and no larger than one.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "bandwidth_limiter.h"
#include "content_follower.h"
#include "dbx_internal.h"
#include "dropbox_api_v2.h"

namespace dbx {

namespace {

bool StatusLine(const char* data, size_t len) { return len >= 5 && strncmp(data, "HTTP/", 5) == 0; }

// The bytes the answer may bring: the listed content from iFrom on, or an
// error document. False (str_refusal says why) when the answer says
// beforehand that it brings something else.
bool LookAtHeaders(DownloadBody& body) {
    body.bLooked = true;
    body.doc.reset(ResultHeader(body.str_head));
    long iCode = 0;
    curl_easy_getinfo(body.h, CURLINFO_RESPONSE_CODE, &iCode);
    json_object* size = TypedMember(body.doc.get(), "size", json_type_int);
    if ((iCode != 200 && iCode != 206) || !size) {
        body.iAllowed = kMaxErrorDocument;
        return true;
    }
    body.iAllowed = json_object_get_int64(size) - body.iFrom;
    if (body.pFollower) body.pFollower->Expect(json_object_get_int64(size));
    curl_off_t iLength = -1;
    curl_easy_getinfo(body.h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &iLength);
    if (body.iAllowed >= 0 && (iLength < 0 || iLength == body.iAllowed)) return true;
    char text[160];
    snprintf(text, sizeof text, "the answer brings %lld bytes where the listed content has %lld from %lld",
             static_cast<long long>(iLength), static_cast<long long>(body.iAllowed), static_cast<long long>(body.iFrom));
    body.str_refusal = text;
    return false;
}

}  // namespace

size_t DownloadHeaderLine(char* data, size_t size, size_t nmemb, void* userp) {
    auto* body = static_cast<DownloadBody*>(userp);
    const size_t bytes = size * nmemb;
    // Only the last answer's headers count (after a 100 Continue, say).
    if (StatusLine(data, bytes)) body->str_head.clear();
    body->str_head.append(data, bytes);
    return bytes;
}

size_t DownloadBodyWrite(char* data, size_t size, size_t nmemb, void* userp) {
    auto* body = static_cast<DownloadBody*>(userp);
    const size_t bytes = size * nmemb;
    if (!body->bLooked && !LookAtHeaders(*body)) return 0;
    if (static_cast<int64_t>(bytes) > body->iAllowed - body->iWritten) {
        if (body->str_refusal.empty()) body->str_refusal = "the answer runs past the listed content";
        return 0;
    }
    if (!GrantDownload(1, bytes)) return 0;
    // Straight to the file, so that the bytes can be read back at once.
    for (size_t done = 0; done < bytes;) {
        ssize_t n = write(fileno(body->fp), data + done, bytes - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            DropboxFSM::downloadBL.PushBack(bytes - done);
            return done;  // short: a write error for libcurl
        }
        done += static_cast<size_t>(n);
        body->iWritten += n;
    }
    if (body->pFollower) body->pFollower->Written(body->iFrom + body->iWritten);
    return bytes;
}

void FinishBody(DownloadBody& body) {
    // An empty body has no first byte: the headers are looked at now.
    if (!body.bLooked) LookAtHeaders(body);
}

}  // namespace dbx
