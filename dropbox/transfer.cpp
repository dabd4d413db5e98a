// The two content-host requests: a stretch of a file sent up as a POST
// body, and a body written down into a file. Bodies stream through the
// callbacks chunk by chunk; only the answer document or the header lines
// stay in memory.
#include <strings.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "dbx_internal.h"
#include "dropbox_api_v2.h"
#include "plinth.h"
#include "skyloft_util.h"

using namespace dbx;

namespace {

const char kResultHeader[] = "dropbox-api-result:";
const char kRetryAfterHeader[] = "retry-after:";
// Larger than libcurl's defaults: fewer callback rounds and TLS records per
// fragment. The limiter still sees every chunk.
const long kUploadBuffer = 1024 * 1024;
const long kDownloadBuffer = 512 * 1024;
const long kMinDownloadBuffer = 16 * 1024;

// Under a rate, libcurl reads from the connection no more than one grant at
// a time: a larger buffer lets the service send that much at once, which
// the wire then shows as a burst however evenly the limiter grants.
long DownloadBuffer() {
    const double rate = DropboxFSM::downloadBL.Rate();
    if (rate <= 0) return kDownloadBuffer;
    const double grant = rate * BandwidthLimiter::kGrantSeconds;
    return static_cast<long>(std::fmax(kMinDownloadBuffer, std::fmin(grant, kDownloadBuffer)));
}

// The value of the last header line named `pszName` (with its colon, lower
// case); "" when there is none.
std::string HeaderValue(const std::string& str_headers, const char* pszName) {
    std::string value;
    const size_t n = strlen(pszName);
    for (size_t start = 0; start < str_headers.size();) {
        size_t end = str_headers.find('\n', start);
        if (end == std::string::npos) end = str_headers.size();
        if (end - start >= n && strncasecmp(str_headers.c_str() + start, pszName, n) == 0) {
            size_t stop = end;
            while (stop > start + n && (str_headers[stop - 1] == '\r' || str_headers[stop - 1] == ' ')) --stop;
            value = str_headers.substr(start + n, stop - start - n);
        }
        // A status line begins the headers of another answer: only the last one's count.
        if (str_headers.compare(start, 5, "HTTP/") == 0) value.clear();
        start = end + 1;
    }
    return value;
}

// What a transfer's progress reports go to: the caller's record, and the
// manager's abort flag (null: never aborted), which libcurl looks at with
// every report, many times a second while bytes flow.
struct UploadWatch {
    Fragment_Status* pFStatus;
    const std::atomic<bool>* pAbort;
};
struct DownloadWatch {
    ProgressStatus* pProgress;
    const std::atomic<bool>* pAbort;
};

bool Aborted(const std::atomic<bool>* pAbort) { return pAbort && pAbort->load(); }

// libcurl's progress reports in the double form the callbacks take.
int UploadProgress(void* p, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal, curl_off_t ulnow) {
    auto* w = static_cast<UploadWatch*>(p);
    if (Aborted(w->pAbort)) return 1;
    return Fragment_Upload_Progress(w->pFStatus, static_cast<double>(dltotal), static_cast<double>(dlnow),
                                    static_cast<double>(ultotal), static_cast<double>(ulnow));
}

int DownloadProgress(void* p, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal, curl_off_t ulnow) {
    auto* w = static_cast<DownloadWatch*>(p);
    if (Aborted(w->pAbort)) return 1;
    if (!w->pProgress) return 0;
    return DownloadProgressCallback(w->pProgress, static_cast<double>(dltotal), static_cast<double>(dlnow),
                                    static_cast<double>(ultotal), static_cast<double>(ulnow));
}

// Where a request's body begins in the file and how long it is, so that
// libcurl can send the body again: a reused connection the service has
// closed meanwhile is only noticed when the request goes out, and libcurl
// then repeats the request on a new connection from the first byte.
struct BodyRewind {
    Fragment_Status* pFStatus;
    off64_t iBodyStart;
    off64_t iBodyLength;
};

int RewindBody(void* userp, curl_off_t offset, int origin) {
    auto* rw = static_cast<BodyRewind*>(userp);
    if (origin != SEEK_SET || offset < 0 || offset > rw->iBodyLength) return CURL_SEEKFUNC_CANTSEEK;
    if (fseeko64(rw->pFStatus->fp, rw->iBodyStart + offset, SEEK_SET) != 0) return CURL_SEEKFUNC_FAIL;
    rw->pFStatus->iLeng = rw->iBodyLength - offset;
    return CURL_SEEKFUNC_OK;
}

// Upload: false when the request could not be carried out (logged).
bool UploadExchange(const std::string& str_url, const std::string& str_arg, const std::string& str_token,
                    Fragment_Status* pFStatus, const std::atomic<bool>* pAbort, json_object** ppDoc,
                    ServiceAnswer& answer) {
    MemStream body;
    if (!body.valid()) {
        SKY_DIAG("fmemopen error %s\n", strerror(errno));
        return false;
    }
    SlistPtr headers(AppendHeader(nullptr, "Authorization: Bearer %s", str_token.c_str()));
    headers.reset(AppendHeader(headers.release(), "Content-Type: application/octet-stream"));
    headers.reset(AppendHeader(headers.release(), "Dropbox-API-Arg: %s", str_arg.c_str()));
    EasyPtr easy = NewEasy();
    if (!easy) {
        SKY_DIAG("curl_easy_init() failed\n");
        return false;
    }
    CURL* h = easy.get();
    BandwidthLimiter::InFlight counted(DropboxFSM::uploadBL);
    BodyRewind rewind{pFStatus, ftello64(pFStatus->fp), pFStatus->iLeng};
    HeaderSink head{true, {}};
    curl_easy_setopt(h, CURLOPT_URL, str_url.c_str());
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(pFStatus->iLeng));
    curl_easy_setopt(h, CURLOPT_READFUNCTION, Fragment_Read);
    curl_easy_setopt(h, CURLOPT_READDATA, pFStatus);
    curl_easy_setopt(h, CURLOPT_UPLOAD_BUFFERSIZE, kUploadBuffer);
    if (rewind.iBodyStart >= 0) {
        curl_easy_setopt(h, CURLOPT_SEEKFUNCTION, RewindBody);
        curl_easy_setopt(h, CURLOPT_SEEKDATA, &rewind);
    }
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_WRITEDATA, body.get());
    // Each answer header line of an upload goes to the diagnostic stream.
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, SinkHeaderLine);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &head);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, 64L);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    UploadWatch watch{pFStatus, pAbort};
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, UploadProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &watch);
    WatchAbort(h, pAbort, false);
    return PerformForDocument(h, body, head, true, ppDoc, answer);
}

// Download: false when the request could not be carried out (logged).
bool DownloadExchange(const std::string& str_url, const std::string& str_arg, const std::string& str_token,
                      FILE* fp, ProgressStatus* pProgress, const std::atomic<bool>* pAbort,
                      dbx::ContentFollower* pFollower, json_object** ppDoc, ServiceAnswer& answer) {
    EasyPtr easy = NewEasy();
    if (!easy || !fp || str_url.empty()) {
        SKY_DIAG("GetNull\n");
        return false;
    }
    // The body is written to the descriptor: nothing may wait in the buffer.
    if (fflush(fp) != 0) {
        SKY_DIAG("fflush error %s\n", strerror(errno));
        return false;
    }
    off64_t iFrom = ftello64(fp);
    if (iFrom < 0) iFrom = 0;
    SlistPtr headers(AppendHeader(nullptr, "Authorization: Bearer %s", str_token.c_str()));
    headers.reset(AppendHeader(headers.release(), "Dropbox-API-Arg: %s", str_arg.c_str()));
    // An empty value: libcurl then sends no content type at all.
    headers.reset(AppendHeader(headers.release(), "Content-Type: "));
    // libcurl's own resume offset would, on a POST, skip request body bytes
    // and send Content-Range; the content is asked for by Range instead.
    if (iFrom > 0) headers.reset(AppendHeader(headers.release(), "Range: bytes=%lld-", static_cast<long long>(iFrom)));
    SKY_DIAG("Dropbox-API-Arg: %s\n", str_arg.c_str());
    CURL* h = easy.get();
    DownloadBody body(h, fp, iFrom, pFollower);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, DownloadHeaderLine);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &body);
    curl_easy_setopt(h, CURLOPT_URL, str_url.c_str());
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, "");
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, 0L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, 64L);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, DownloadBodyWrite);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, DownloadBuffer());
    BandwidthLimiter::InFlight counted(DropboxFSM::downloadBL);
    DownloadWatch watch{pProgress, pAbort};
    if (pProgress) pProgress->iResumeFrom = iFrom;
    if (pProgress || pAbort) {
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, DownloadProgress);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, &watch);
    }
    WatchAbort(h, pAbort, false);
    CURLcode rc = curl_easy_perform(h);
    if (rc == CURLE_OK) FinishBody(body);
    // The body is the file's: the status and headers say what the answer
    // was. A body that could not be written is the disk's failure, not the
    // service's; one refused for its length is no answer of the route's.
    long iCode = 0;
    if ((rc == CURLE_OK || rc == CURLE_WRITE_ERROR) && body.str_refusal.empty() &&
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &iCode) == CURLE_OK)
        answer = ClassifyAnswer(iCode, HeaderValue(body.str_head, kRetryAfterHeader), "");
    else answer = TransportFailure(body.str_refusal.empty() ? curl_easy_strerror(rc) : body.str_refusal.c_str());
    if (!body.str_refusal.empty()) {
        SKY_DIAG("Download refused: %s\n", body.str_refusal.c_str());
        return false;
    }
    if (rc != CURLE_OK) {
        SKY_DIAG("Download Fail at %lld\n", static_cast<long long>(ftello64(fp)));
        return false;
    }
    *ppDoc = body.doc.release();
    return true;
}

}  // namespace

namespace dbx {

json_object* ResultHeader(const std::string& str_headers) {
    json_object* pFound = nullptr;
    size_t start = 0;
    while (start < str_headers.size()) {
        size_t end = str_headers.find('\n', start);
        if (end == std::string::npos) end = str_headers.size();
        std::string line = str_headers.substr(start, end - start);
        start = end + 1;
        if (strncasecmp(line.c_str(), kResultHeader, sizeof kResultHeader - 1) != 0) continue;
        json_object_put(pFound);
        pFound = Json_From_String(line.c_str() + sizeof kResultHeader - 1);
    }
    if (!pFound) SKY_DIAG("Header %s\n", str_headers.substr(0, str_headers.find('\n')).c_str());
    return pFound;
}

}  // namespace dbx

json_object* DropboxFSM::ApiUploadRequest(std::string str_url, std::string str_data, Fragment_Status* pFStatus) {
    json_object* pDoc = nullptr;
    std::string str_arg = AsciiJson(str_data.empty() ? "null" : str_data);
    if (!pFStatus) DBX_THROW("error ");
    PacedRequest paced(*this, str_url);
    if (UploadExchange(str_url, str_arg, str_access_token, pFStatus, pAbortTransfers, &pDoc, paced.answer)) {
        // A wait asked for is no answer of the route: the request is given
        // up rather than read as the route's own.
        if (!AsksForWait(paced.answer)) return pDoc;
        json_object_put(pDoc);
    }
    DBX_THROW("error ");
}

json_object* DropboxFSM::ApiDownloadRequest(std::string str_url, std::string str_data, FILE* pFileDownload,
                                            ProgressStatus* pProgress, dbx::ContentFollower* pFollower) {
    json_object* pDoc = nullptr;
    std::string str_arg = AsciiJson(str_data.empty() ? "null" : str_data);
    PacedRequest paced(*this, str_url);
    if (DownloadExchange(str_url, str_arg, str_access_token, pFileDownload, pProgress, pAbortTransfers, pFollower,
                         &pDoc, paced.answer)) {
        if (!AsksForWait(paced.answer)) return pDoc;
        json_object_put(pDoc);
    }
    DBX_THROW("error ");
}
