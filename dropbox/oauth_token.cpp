// The token endpoint: one form POST, one JSON answer.
#include "oauth_token.h"

#include <cctype>

#include "dbx_internal.h"
#include "diag.h"
#include "service_config.h"

namespace {

// Token answers are small; anything larger is not one.
constexpr size_t kMaxAnswer = 1u << 20;

// libcurl takes a return other than the byte count as a write error, so an oversized answer makes
// Post_Token_Form return -1 instead of parsing a cut-off body.
size_t CollectBody(char* data, size_t size, size_t n, void* user) {
    auto* body = static_cast<std::string*>(user);
    if (body->size() + size * n > kMaxAnswer) return 0;  // fails the transfer
    body->append(data, size * n);
    return size * n;
}

}  // namespace

std::string Form_Encode(const std::string& value) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    // Unsigned, since a negative char would be invalid for isalnum and would index hex out of
    // range. Works byte by byte: "/" (0x2F) becomes "%2F", a two-byte UTF-8 letter two escapes.
    for (unsigned char c : value) {
        if (isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

int Post_Token_Form(const std::string& str_form, Token_Answer& answer) {
    dbx::EasyPtr curl(curl_easy_init());
    if (!curl) return -1;
    std::string body;
    curl_easy_setopt(curl.get(), CURLOPT_URL, "https://" SKYLOFT_OAUTH_HOST "/oauth2/token");
    curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, CollectBody);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &body);
    // libcurl keeps only this pointer, so str_form must stay unchanged until the transfer ends.
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, str_form.c_str());
    CURLcode res = curl_easy_perform(curl.get());
    if (res != CURLE_OK) {
        SKY_DIAG("curl_easy_perform %s\n", curl_easy_strerror(res));
        return -1;
    }
    // The HTTP status is not consulted: an error status with a JSON body also arrives here, and
    // the missing access token turns it into -129.
    return Parse_Token_Answer(body, answer);
}
