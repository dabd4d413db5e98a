// The token endpoint's answer: a JSON object with "access_token" (and
// "refresh_token" with offline access), or an OAuth error document. One
// that is neither goes to the diagnostics without the tokens in it.
#include <json-c/json.h>

#include <cctype>
#include <cstring>
#include <vector>

#include "diag.h"
#include "oauth_token.h"
#include "plinth.h"

namespace {

// ---- the answer as the diagnostics may show it ----
// An answer that fails to parse can still hold tokens (text after the
// document, a document cut short): they are blanked before it is written.

const char* const kSecretKeys[] = {"\"access_token\"", "\"refresh_token\""};
// A run of token characters this long with two kinds of characters in it
// (lower, upper, digit) is taken for a token wherever it stands.
constexpr size_t kTokenShapeMin = 20;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool IsTokenChar(char c) { return c != '\0' && (isalnum(static_cast<unsigned char>(c)) || strchr("._~+/=-", c)); }

// The end of the value that starts at `at`: a string up to its closing
// quote (or the end of a cut-short text), otherwise up to a delimiter.
size_t ValueEnd(const std::string& text, size_t at) {
    if (text[at] != '"') {
        while (at < text.size() && !IsSpace(text[at]) && !strchr(",}]", text[at])) ++at;
        return at;
    }
    for (++at; at < text.size() && text[at] != '"'; ++at)
        if (text[at] == '\\') ++at;
    return at < text.size() ? at + 1 : text.size();
}

void MarkKeyValues(const std::string& text, std::vector<bool>& mark) {
    for (const char* key : kSecretKeys) {
        for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
            size_t i = at + strlen(key);
            while (i < text.size() && IsSpace(text[i])) ++i;
            if (i >= text.size() || text[i] != ':') continue;
            ++i;
            while (i < text.size() && IsSpace(text[i])) ++i;
            if (i >= text.size()) continue;
            for (size_t end = ValueEnd(text, i); i < end; ++i) mark[i] = true;
        }
    }
}

bool LooksLikeToken(const std::string& text, size_t from, size_t to) {
    bool lower = false, upper = false, digit = false;
    for (size_t i = from; i < to; ++i) {
        lower |= islower(static_cast<unsigned char>(text[i])) != 0;
        upper |= isupper(static_cast<unsigned char>(text[i])) != 0;
        digit |= isdigit(static_cast<unsigned char>(text[i])) != 0;
    }
    return to - from >= kTokenShapeMin && lower + upper + digit >= 2;
}

void MarkTokenShapes(const std::string& text, std::vector<bool>& mark) {
    for (size_t i = 0; i < text.size();) {
        size_t end = i;
        while (end < text.size() && IsTokenChar(text[end])) ++end;
        if (LooksLikeToken(text, i, end))
            for (size_t k = i; k < end; ++k) mark[k] = true;
        i = end > i ? end : i + 1;
    }
}

// Each marked stretch becomes one "[redacted]".
std::string Redacted(const std::string& text) {
    std::vector<bool> mark(text.size(), false);
    MarkKeyValues(text, mark);
    MarkTokenShapes(text, mark);
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (!mark[i]) {
            out += text[i];
        } else if (i == 0 || !mark[i - 1]) {
            out += "[redacted]";
        }
    }
    return out;
}

// ---- reading the answer ----

std::string StringMember(json_object* doc, const char* key) {
    json_object* v = nullptr;
    if (!doc || !json_object_object_get_ex(doc, key, &v) || !json_object_is_type(v, json_type_string)) return "";
    return json_object_get_string(v);
}

// The text of any value; a null value reads as "null", as json-c writes it.
std::string DescriptionText(json_object* desc) { return desc ? json_object_get_string(desc) : "null"; }

}  // namespace

int Parse_Token_Answer(const std::string& str_body, Token_Answer& answer) {
    json_object* doc = Json_From_Text(str_body.data(), str_body.size());
    json_object* token = nullptr;
    bool ok =
        doc && json_object_object_get_ex(doc, "access_token", &token) && json_object_is_type(token, json_type_string);
    answer.str_access_token = StringMember(doc, "access_token");
    answer.str_refresh_token = StringMember(doc, "refresh_token");
    if (!ok) {
        SKY_DIAG("Error %s\n", Redacted(str_body).c_str());
        json_object* desc = nullptr;
        answer.bHasErrorDescription = doc && json_object_object_get_ex(doc, "error_description", &desc);
        if (answer.bHasErrorDescription) answer.str_error_description = DescriptionText(desc);
    }
    json_object_put(doc);
    return ok ? 0 : -129;
}
