// The RPC request layer: one POST of a JSON document, answered with one,
// and the logged throw every raised failure of the client goes through.
#include <cerrno>
#include <cstdarg>
#include <cstring>

#include "dbx_internal.h"
#include "dropbox_api_v2.h"
#include "plinth.h"

namespace dbx {

namespace {

// An answer larger than this is no document of the service's; refusing it
// keeps a broken or hostile peer from filling memory.
constexpr size_t kMaxAnswerBytes = 64u << 20;

const char kRedacted[] = "<redacted>";

struct CappedSink {
    FILE* fp;
    size_t iWritten;
};

size_t WriteCapped(char* data, size_t size, size_t nmemb, void* userp) {
    auto* sink = static_cast<CappedSink*>(userp);
    size_t bytes = size * nmemb;
    if (bytes > kMaxAnswerBytes - sink->iWritten) return 0;  // a write error for libcurl
    size_t done = fwrite(data, 1, bytes, sink->fp);
    sink->iWritten += done;
    return done;
}

void ReplaceAll(std::string& text, const std::string& what) {
    if (what.empty()) return;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at)) {
        text.replace(at, what.size(), kRedacted);
        at += sizeof kRedacted - 1;
    }
}

}  // namespace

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
    ReplaceAll(text, SKYLOFT_CLIENT_SECRET);
    return text;
}

void LoggedThrow(const char* pszFile, int iLine, const std::string& str_msg) {
    Skyloft_Diag(pszFile, iLine, "Execption: %s\n", str_msg.c_str());
    throw std::string(str_msg);
}

std::string PathArgument(const std::string& str_path) {
    JsonPtr arg(json_object_new_object());
    json_object_object_add(arg.get(), "path", json_object_new_string_len(str_path.data(), static_cast<int>(str_path.size())));
    return json_object_to_json_string(arg.get());
}

}  // namespace dbx

using namespace dbx;

namespace {

// One exchange; false when it could not be carried out (the cause logged).
bool Exchange(const std::string& str_url, const std::string& str_data, const std::string& str_token,
              json_object** ppDoc) {
    MemStream body;
    if (!body.valid()) {
        SKY_DIAG("fmemopen error %s\n", strerror(errno));
        return false;
    }
    SlistPtr headers(AppendHeader(nullptr, "Authorization: Bearer %s", str_token.c_str()));
    headers.reset(AppendHeader(headers.release(), "Content-Type: application/json"));
    // After the list: the handle goes first.
    EasyPtr easy = NewEasy();
    if (!easy) {
        SKY_DIAG("curl_easy_init() failed\n");
        return false;
    }
    CURL* h = easy.get();
    CappedSink sink{body.get(), 0};
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, str_data.empty() ? "null" : str_data.c_str());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, WriteCapped);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(h, CURLOPT_URL, str_url.c_str());
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, 64L);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    return PerformForDocument(h, body, false, ppDoc);
}

}  // namespace

namespace dbx {

bool PerformForDocument(CURL* h, MemStream& body, bool bLogBody, json_object** ppDoc) {
    CURLcode rc = curl_easy_perform(h);
    if (rc != CURLE_OK) {
        SKY_DIAG("curl_easy_perform() failed: %s\n", curl_easy_strerror(rc));
        return false;
    }
    const char* text = body.Finish();
    if (bLogBody) SKY_DIAG("%s\n", text);
    JsonPtr doc(Json_From_String(text));
    long iCode = 0;
    rc = curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &iCode);
    if (rc != CURLE_OK) {
        SKY_DIAG("curl_easy_getinfo() failed: %s\n", curl_easy_strerror(rc));
        return false;
    }
    *ppDoc = doc.release();
    return true;
}

}  // namespace dbx

json_object* DropboxFSM::ApiJsonRequest(std::string str_url, std::string str_data) {
    json_object* pDoc = nullptr;
    if (Exchange(str_url, str_data, str_access_token, &pDoc)) return pDoc;
    SKY_DIAG("ApiJsonRequest %s error\n", Redacted(str_url, str_access_token).c_str());
    DBX_THROW("ApiJsonRequest error");
}
