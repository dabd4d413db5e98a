// The RPC request layer: one POST of a JSON document, answered with one
// (and with what the answer means, for callers that ask), and the logged
// throw every raised failure of the client goes through.
#include <strings.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>

#include "dbx_internal.h"
#include "dropbox_api_v2.h"
#include "oauth_token.h"
#include "plinth.h"

namespace dbx {

namespace {

// An answer larger than this is no document of the service's; refusing it
// keeps a broken or hostile peer from filling memory.
constexpr size_t kMaxAnswerBytes = 64u << 20;
// A wait's answer is a few dozen bytes; anything large is no answer of the service.
constexpr size_t kMaxWaitAnswerBytes = 1u << 20;
constexpr long kWaitConnectSeconds = 30;

const char kRedacted[] = "<redacted>";
const char kRetryAfter[] = "retry-after:";

// An empty `what` matches at every position, so without the early return the text would grow
// forever.
void ReplaceAll(std::string& text, const std::string& what) {
    if (what.empty()) return;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at)) {
        text.replace(at, what.size(), kRedacted);
        // Continues behind the inserted mark, so a `what` that occurs inside the mark itself is
        // not replaced again and again.
        at += sizeof kRedacted - 1;
    }
}

}  // namespace

// Takes over the list and returns its head, which the caller must keep in place of the old
// pointer. libcurl copies the line, so it is freed here. When formatting or appending fails, the
// list comes back without the new line.
curl_slist* AppendHeader(curl_slist* headers, const char* format, ...) {
    char* line = nullptr;
    va_list ap;
    va_start(ap, format);
    int n = vasprintf(&line, format, ap);
    va_end(ap);
    if (n < 0) return headers;
    curl_slist* head = curl_slist_append(headers, line);
    free(line);
    // A failed append leaves the list as it was.
    return head ? head : headers;
}

std::string Redacted(std::string text, const std::string& str_token) {
    ReplaceAll(text, str_token);
    return Without_App_Secret(std::move(text), kRedacted);
}

// What is thrown is a std::string, not a std::exception; handlers have to catch that type, as
// ListFolderPage does.
void LoggedThrow(const char* pszFile, int iLine, const std::string& str_msg) {
    Skyloft_Diag(pszFile, iLine, "Execption: %s\n", str_msg.c_str());
    throw std::string(str_msg);
}

// json-c does the escaping, so a quote or backslash in the path cannot break the document. The
// text belongs to the json object and is copied into the result before JsonPtr frees it.
std::string PathArgument(const std::string& str_path) {
    JsonPtr arg(json_object_new_object());
    json_object_object_add(arg.get(), "path", json_object_new_string_len(str_path.data(), static_cast<int>(str_path.size())));
    return json_object_to_json_string(arg.get());
}

}  // namespace dbx

using namespace dbx;

namespace dbx {

bool Exchange(const std::string& str_url, const std::string& str_data, const std::string* pToken, long iWaitSeconds, const std::atomic<bool>* pAbort, json_object** ppDoc, ServiceAnswer& answer) {
    if (pAbort && pAbort->load()) {
        answer = TransportFailure("aborted");
        return false;
    }
    MemStream body;
    if (!body.valid()) {
        SKY_DIAG("fmemopen error %s\n", strerror(errno));
        answer = TransportFailure("fmemopen error");
        return false;
    }
    SlistPtr headers(pToken ? AppendHeader(nullptr, "Authorization: Bearer %s", pToken->c_str()) : nullptr);
    headers.reset(AppendHeader(headers.release(), "Content-Type: application/json"));
    // After the list: the handle goes first.
    EasyPtr easy = NewEasy();
    if (!easy) {
        SKY_DIAG("curl_easy_init() failed\n");
        answer = TransportFailure("curl_easy_init() failed");
        return false;
    }
    CURL* h = easy.get();
    CappedSink sink{body.get(), iWaitSeconds > 0 ? kMaxWaitAnswerBytes : kMaxAnswerBytes, 0};
    HeaderSink head{false, {}};
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, str_data.empty() ? "null" : str_data.c_str());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, WriteCapped);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(h, CURLOPT_URL, str_url.c_str());
    if (iWaitSeconds > 0) {
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, kWaitConnectSeconds);
        curl_easy_setopt(h, CURLOPT_TIMEOUT, iWaitSeconds);
        // A connection of its own, closed with the answer: a wake ends this
        // wait and no other request's connection.
        curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
        curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
    } else {
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, 64L);
    }
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, SinkHeaderLine);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &head);
    WatchAbort(h, pAbort, true);
    return PerformForDocument(h, body, head, false, ppDoc, answer);
}

size_t WriteCapped(char* data, size_t size, size_t nmemb, void* userp) {
    auto* sink = static_cast<CappedSink*>(userp);
    size_t bytes = size * nmemb;
    // iWritten never passes iCap, so the subtraction cannot wrap. With a cap of 67108864 and
    // 67100000 written, a chunk of 8864 bytes still fits and one of 8865 is refused whole.
    if (bytes > sink->iCap - sink->iWritten) return 0;  // a write error for libcurl
    size_t done = fwrite(data, 1, bytes, sink->fp);
    sink->iWritten += done;
    return done;
}

// libcurl hands over one header line at a time, without a terminating NUL, so every comparison is
// bounded by len. The full byte count is returned even for ignored lines, since anything less
// would fail the transfer.
size_t SinkHeaderLine(char* data, size_t size, size_t nmemb, void* userp) {
    auto* head = static_cast<HeaderSink*>(userp);
    size_t bytes = size * nmemb;
    size_t len = bytes;
    while (len > 0 && (data[len - 1] == '\n' || data[len - 1] == '\r')) --len;
    if (head->bLog && len > 0) SKY_DIAG("%.*s\n", static_cast<int>(len), data);
    // A status line starts the headers of another answer (after a 100
    // Continue, say): only the last answer's value counts.
    if (len >= 5 && strncmp(data, "HTTP/", 5) == 0) head->str_retry_after.clear();
    // Header names may come in any case. "Retry-After: 30" has 15 characters, the name with its
    // colon 12, so " 30" is stored with its leading space.
    if (len >= sizeof kRetryAfter - 1 && strncasecmp(data, kRetryAfter, sizeof kRetryAfter - 1) == 0)
        head->str_retry_after.assign(data + sizeof kRetryAfter - 1, len - (sizeof kRetryAfter - 1));
    return bytes;
}

// True means that an HTTP answer arrived, not that the route succeeded: an error status also gives
// true, and its meaning is in `answer`. On false *ppDoc is left untouched.
bool PerformForDocument(CURL* h, MemStream& body, const HeaderSink& head, bool bLogBody, json_object** ppDoc,
                        ServiceAnswer& answer) {
    CURLcode rc = curl_easy_perform(h);
    if (rc != CURLE_OK) {
        SKY_DIAG("curl_easy_perform() failed: %s\n", curl_easy_strerror(rc));
        answer = TransportFailure(curl_easy_strerror(rc));
        return false;
    }
    const char* text = body.Finish();
    if (bLogBody) SKY_DIAG("%s\n", text);
    JsonPtr doc(Json_From_String(text));
    long iCode = 0;
    rc = curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &iCode);
    if (rc != CURLE_OK) {
        SKY_DIAG("curl_easy_getinfo() failed: %s\n", curl_easy_strerror(rc));
        answer = TransportFailure(curl_easy_strerror(rc));
        return false;
    }
    // The document is classified while JsonPtr still owns it; after that it passes to the caller,
    // who must release it.
    answer = ClassifyDocument(iCode, head.str_retry_after, doc.get(), text);
    *ppDoc = doc.release();
    return true;
}

}  // namespace dbx

// For callers that need only the document; how the service answered is dropped here, though a
// failure stays in the manager's lastFailure.
json_object* DropboxFSM::ApiJsonRequest(std::string str_url, std::string str_data) {
    ServiceAnswer answer;
    return ApiJsonRequest(std::move(str_url), std::move(str_data), answer);
}

json_object* DropboxFSM::ApiJsonRequest(std::string str_url, std::string str_data, ServiceAnswer& answer) {
    json_object* pDoc = nullptr;
    answer = TransportFailure("Request not sent");
    PacedRequest paced(*this, str_url);
    const bool bAnswered = Exchange(str_url, str_data, &str_access_token, 0, pAbortRequests, &pDoc, paced.answer);
    answer = paced.answer;
    if (bAnswered) return pDoc;
    SKY_DIAG("ApiJsonRequest %s error\n", Redacted(str_url, str_access_token).c_str());
    DBX_THROW("ApiJsonRequest error");
}
