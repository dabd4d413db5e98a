// Pieces shared by the service client's source files and nothing else:
// owning handles, the request helpers, the logged throw, addresses, and
// (through dbx_json.h) the JSON readers.
#pragma once

#include <curl/curl.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "dbx_json.h"
#include "diag.h"
#include "service_config.h"
#include "sys_handles.h"

class ProgressStatus;

class DropboxFSM;

namespace dbx {

class ContentFollower;  // content_follower.h

// ---- owning handles (stdio streams: sky::UniqueFile) ----------------------

struct EasyCleanup {
    void operator()(CURL* p) const { curl_easy_cleanup(p); }
};
struct SlistCleanup {
    void operator()(curl_slist* p) const { curl_slist_free_all(p); }
};

using EasyPtr = std::unique_ptr<CURL, EasyCleanup>;
using SlistPtr = std::unique_ptr<curl_slist, SlistCleanup>;

// A growing in-memory stream; the buffer lives until the object ends.
class MemStream {
public:
    MemStream() : fp_(open_memstream(&buf_, &len_)) {}
    ~MemStream() {
        fp_.reset();  // closing writes the buffer's last state: before freeing it
        free(buf_);
    }
    MemStream(const MemStream&) = delete;
    MemStream& operator=(const MemStream&) = delete;

    FILE* get() const { return fp_.get(); }
    bool valid() const { return fp_ != nullptr; }
    // Ends writing and gives the text, NUL-terminated; "" when closing failed.
    const char* Finish() {
        if (fp_) {
            fputc('\0', fp_.get());
            if (fclose(fp_.release()) != 0) return "";
        }
        return buf_ ? buf_ : "";
    }

private:
    char* buf_ = nullptr;
    size_t len_ = 0;
    sky::UniqueFile fp_;
};

// ---- requests -------------------------------------------------------------

// A new easy handle with the options every request of the client has:
// no signals, and the thread's share of connections, TLS sessions and DNS
// answers. Null when libcurl cannot make one.
EasyPtr NewEasy();

// The answer's header lines as they arrive: each logged with bLog, and the
// Retry-After value kept. For CURLOPT_HEADERFUNCTION with the sink as data.
struct HeaderSink {
    bool bLog;
    std::string str_retry_after;  // "" when the answer has none
};
size_t SinkHeaderLine(char* data, size_t size, size_t nmemb, void* userp);

// The answer body written to fp, at most iCap bytes of it: a larger one is
// no answer of the service's, and refusing it keeps a broken or hostile peer
// from filling memory. For CURLOPT_WRITEFUNCTION with the sink as data.
struct CappedSink {
    FILE* fp;
    size_t iCap;
    size_t iWritten;
};
size_t WriteCapped(char* data, size_t size, size_t nmemb, void* userp);

// Performs a prepared request whose answer body goes to `body`, and parses
// that body (null when it is not JSON; logged first with bLogBody); `answer`
// says what the answer means. False when the request could not be carried
// out (the cause logged; `answer` is then a transport failure).
bool PerformForDocument(CURL* h, MemStream& body, const HeaderSink& head, bool bLogBody, json_object** ppDoc,
                        ServiceAnswer& answer);

// One POST of the JSON document `str_data` to `str_url`, with the bearer
// token when pToken is given; false when no HTTP answer came (`answer`
// says why). With iWaitSeconds > 0 the service may be silent that long on
// purpose (a long poll): the overall limit replaces the low-speed abort,
// on a connection of its own.
bool Exchange(const std::string& str_url, const std::string& str_data, const std::string* pToken, long iWaitSeconds,
              const std::atomic<bool>* pAbort, json_object** ppDoc, ServiceAnswer& answer);

// The request on h ends soon after *pAbort turns true (null: never): its
// sockets are opened only while the flag is clear and are shut down by
// DropboxFSM::WakeRequests; with bProgress libcurl's progress reports look
// at the flag too (a transfer whose reports go to a callback of its own
// looks at the flag there).
void WatchAbort(CURL* h, const std::atomic<bool>* pAbort, bool bProgress);
// A progress callback whose data is the flag: non-zero once it is set.
int AbortWhenAsked(void* clientp, curl_off_t, curl_off_t, curl_off_t, curl_off_t);

// Formats one header line and appends it; the list is kept on failure.
curl_slist* AppendHeader(curl_slist* headers, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// Every secret the process knows of (the token given, the app secret) cut
// out of a text meant for the diagnostic stream.
std::string Redacted(std::string text, const std::string& str_token);

inline std::string RpcUrl(const char* pszPath) {
    return std::string("https://" SKYLOFT_RPC_HOST) + pszPath;
}
inline std::string ContentUrl(const char* pszPath) {
    return std::string("https://" SKYLOFT_CONTENT_HOST) + pszPath;
}

// The JSON text made plain ASCII for a request header: every character
// above 0x7F as \uXXXX (UTF-16 surrogate pairs above U+FFFF); a byte that
// is no UTF-8 becomes U+FFFD.
std::string AsciiJson(const std::string& str_json);

// ---- the logged throw -----------------------------------------------------

[[noreturn]] void LoggedThrow(const char* pszFile, int iLine, const std::string& str_msg);
#define DBX_THROW(msg) ::dbx::LoggedThrow(__FILE__, __LINE__, (msg))

// ---- pacing ---------------------------------------------------------------

// One request of a manager: its pacer asked on construction (a refusal is
// the logged throw "Request not sent"), and on destruction told of `answer`,
// which the manager also keeps as its last failure unless it is a 2xx. A
// request that throws before it sets `answer` counts as one that got none.
class PacedRequest {
public:
    PacedRequest(DropboxFSM& fsm, const std::string& str_url);
    ~PacedRequest();
    PacedRequest(const PacedRequest&) = delete;
    PacedRequest& operator=(const PacedRequest&) = delete;

    ServiceAnswer answer = TransportFailure("no answer");

private:
    DropboxFSM& fsm_;
    std::string route_;
};

// ---- arguments ----------------------------------------------------------

// {"path": str_path} in the default layout.
std::string PathArgument(const std::string& str_path);
// The argument of list_folder and get_latest_cursor ("/" is the top
// folder), and of list_folder/continue.
std::string ListArgument(std::string str_path, bool bRecursive);
std::string ContinueArgument(const std::string& str_cursor);

// ---- the service's documents, checked (each logs what it finds wrong) ---

// 0, or -126 (token missing or expired) or -1 as GetUserInfo reports.
int CheckAccountDocument(json_object* pAccount);
int CheckSpaceDocument(json_object* pSpace);
// The summary of two checked documents, sharing their values.
json_object* BuildUserSummary(json_object* pAccount, json_object* pSpace);

struct ListPage {
    const char* pszCursor;
    bool bHasMore;
    json_object* pEntries;  // an array, borrowed from the page
};
// Reads a listing page; the logged throw of "Miss cursor", "Miss has_more"
// or "Miss entries" when one is absent or of another type.
ListPage ReadListPage(json_object* pPage);

// The metadata of a download: the last "Dropbox-API-Result" line of the
// answer's header text (name compared without regard to case), parsed;
// null when there is none.
json_object* ResultHeader(const std::string& str_headers);

// The bytes an error document in place of a download's content may take.
constexpr int64_t kMaxErrorDocument = 64 * 1024;

// A download's answer as it arrives, for CURLOPT_HEADERFUNCTION
// (DownloadHeaderLine) and CURLOPT_WRITEFUNCTION (DownloadBodyWrite) with
// the same object as data. The body goes to fp (its descriptor, from its
// position iFrom, nothing left in its buffer) through the limiter and is
// told to pFollower (may be null) only while it stays within what the
// result header lists from iFrom on, and is refused before its first byte
// when its declared length differs; without metadata it may be an error
// document.
struct DownloadBody {
    DownloadBody(CURL* h_, FILE* fp_, off64_t iFrom_, ContentFollower* pFollower_)
        : h(h_), fp(fp_), iFrom(iFrom_), pFollower(pFollower_) {}
    CURL* h;
    FILE* fp;
    off64_t iFrom;
    ContentFollower* pFollower;
    std::string str_head;     // the answer's header lines
    bool bLooked = false;     // the headers were looked at
    JsonPtr doc;              // the result header's metadata, once looked at
    int64_t iAllowed = 0;     // the body bytes the answer may bring
    int64_t iWritten = 0;
    std::string str_refusal;  // why the body was refused; empty when it was not
};
// Waits until the limiter grants all nmemb items of a chunk; false when its
// abort flag ended the wait (nothing is then taken).
bool GrantDownload(size_t size, size_t nmemb);
size_t DownloadHeaderLine(char* data, size_t size, size_t nmemb, void* userp);
size_t DownloadBodyWrite(char* data, size_t size, size_t nmemb, void* userp);
// After the transfer: an empty body is looked at as the first byte would be.
void FinishBody(DownloadBody& body);

// The file an upload sends, opened (close-on-exec) and looked at; throws
// "NULL argument" or the system's error text.
void OpenUploadSource(const char* pszSourceFile, const char* pszFileID, const ProgressStatus* pPercent,
                      sky::UniqueFile& file, struct stat& st);
// An upload's progress from the start: `from` of `total` bytes already
// with the service.
void StartProgress(ProgressStatus* pPercent, int64_t total, int64_t from);

}  // namespace dbx

// The transfer callbacks given to libcurl (item size 1, so counts are bytes).
size_t Fragment_Read(void* data, size_t size, size_t nmemb, void* stream);
int Fragment_Upload_Progress(void* pFF, double dltotal, double dlnow, double ultotal, double ulnow);
int DownloadProgressCallback(void* percent, double dltotal, double dlnow, double ultotal, double ulnow);
