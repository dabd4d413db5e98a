// The fake of the cloud service, as a client on the network sees it.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <json-c/json.h>
#include <openssl/sha.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <string>
#include <vector>

#include "fake_service.h"
#include "harness.h"

using namespace skytest;

namespace {

// Tests fill this by position, so the order of the fields matters. In Https a declaredSize of 0 or
// more wins over both get and body; with neither set, the request is a POST of body, even when
// body is empty.
struct Req {
    std::string host;
    std::string path;
    std::vector<std::string> headers;
    std::string body;
    bool get = false;
    curl_off_t declaredSize = -1;  // a body of this size, never sent in full
    long lowSpeedTime = 0;         // give up below 1 byte/s for this long
};

// Holds the two outcomes of a request apart: code is how the transfer went, status is what the
// server said. A connection dropped before any answer leaves status at 0, while an answer cut in
// the middle has status 200 and an error in code.
struct Resp {
    CURLcode code = CURLE_OK;
    long status = 0;
    std::string headers;
    std::string body;
    // Parses body anew on each call and keeps the tree in doc. The pointer is borrowed from doc,
    // so a further call, or assigning a new answer to this Resp, ends the life of pointers taken
    // before. A body that is not JSON gives null.
    json_object* json() {
        doc = ParseJson(body);
        return doc.get();
    }
    JsonPtr doc;
};

// Serves as both the write and the header callback, with out being the string registered for it.
// libcurl may deliver an answer in many pieces, so it appends; returning less than it was given
// would make libcurl abort the transfer.
size_t Append(char* data, size_t size, size_t n, void* out) {
    static_cast<std::string*>(out)->append(data, size * n);
    return size * n;
}

// Read callback for a body that exists only as a size. It fills whatever buffer libcurl offers and
// never reports an end, so the size set by Https is what bounds the upload.
size_t Zeros(char* buf, size_t size, size_t n, void*) {
    memset(buf, 0, size * n);
    return size * n;
}

// One HTTPS request as the product makes them: real host name, port 443,
// libcurl's default certificate checks.
Resp Https(const Req& r) {
    Resp out;
    CURL* h = curl_easy_init();
    const std::string url = "https://" + r.host + r.path;
    curl_slist* hl = nullptr;
    // curl_slist_append copies the line and returns the head of the list, which starts as null.
    // With no headers the list stays null, which libcurl takes as no custom headers.
    for (const std::string& line : r.headers) hl = curl_slist_append(hl, line.c_str());
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    // The asterisk turns proxies off for every host, so a proxy set in the environment cannot
    // carry the request away from the fake.
    curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
    // LongpollAsync runs this function on a second thread, where libcurl must not use signals for
    // its timeouts.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // Bounds the whole transfer, so a server that hangs ends the test with a timeout. It must stay
    // above the 30 seconds a longpoll asks for by default.
    curl_easy_setopt(h, CURLOPT_TIMEOUT, 60L);
    // A line such as "Content-Type:" with nothing after the colon makes libcurl leave that header
    // out. Without it a POST is labelled as a form, which several routes refuse.
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, hl);
    // Announces a body of declaredSize bytes and lets Zeros supply it piece by piece, so a request
    // above the size limit needs no buffer of that size.
    if (r.declaredSize >= 0) {
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        curl_easy_setopt(h, CURLOPT_READFUNCTION, Zeros);
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, r.declaredSize);
    } else if (!r.get) {
        // libcurl does not copy these bytes, so r.body must live until the transfer is over; r
        // belongs to the caller, which waits for this function.
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, r.body.data());
        // The length has to be given, since libcurl would otherwise stop at the first zero byte.
        // Pattern's byte 0 is already zero, so its data would go out as an empty body.
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
    }
    // Ends a transfer that moves less than 1 byte a second for this many seconds. With 2, a server
    // that stalls for 30 seconds costs the test about 2 and yields CURLE_OPERATION_TIMEDOUT.
    if (r.lowSpeedTime) {
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, r.lowSpeedTime);
    }
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, Append);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &out.body);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, Append);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &out.headers);
    out.code = curl_easy_perform(h);
    // The result is read even after a failed transfer: it is 0 if no status line came, and the
    // real status if the answer broke off later.
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &out.status);
    // libcurl keeps a pointer to the header list, so the list can be freed only once the transfer
    // has ended.
    curl_slist_free_all(hl);
    curl_easy_cleanup(h);
    return out;
}

// Finds a header by name without regard to case and strips leading blanks and the line end. An
// absent header and an empty one both give "", and if a name occurs twice the last value wins.
std::string Header(const std::string& headers, const std::string& name) {
    std::string found;
    for (const std::string& line : Lines(headers)) {
        // The line must be longer than the name before the character after it is looked at. Asking
        // for the colon there keeps a longer header that merely begins with the same name from
        // matching.
        if (line.size() > name.size() && strncasecmp(line.c_str(), name.c_str(), name.size()) == 0 &&
            line[name.size()] == ':') {
            found = line.substr(name.size() + 1);
            while (!found.empty() && (found[0] == ' ')) found.erase(0, 1);
            while (!found.empty() && (found.back() == '\r' || found.back() == '\n')) found.pop_back();
        }
    }
    return found;
}

std::string Bearer(const std::string& token) { return "Authorization: Bearer " + token; }

// Calls a route whose argument is the JSON body. The route is given without the "/2/" prefix, and
// a route that takes no argument is sent the text null.
Resp Rpc(const std::string& token, const std::string& route, const std::string& body) {
    return Https({FakeService::RpcHost(), "/2/" + route,
                  {Bearer(token), "Content-Type: application/json"}, body});
}

Resp Content(const std::string& token, const std::string& route, const std::string& arg,
             const std::string& body, std::vector<std::string> more = {}) {
    Req r{FakeService::ContentHost(), "/2/" + route,
          {Bearer(token), "Content-Type: application/octet-stream", "Dropbox-API-Arg: " + arg}, body};
    r.headers.insert(r.headers.end(), more.begin(), more.end());
    return Https(r);
}

Resp Download(const std::string& token, const std::string& arg, std::vector<std::string> more = {}) {
    // The request is a POST without a body, which libcurl would label as a form, and the fake
    // answers a form on this route with 400. The empty Content-Type line takes that label away.
    Req r{FakeService::ContentHost(), "/2/files/download",
          {Bearer(token), "Dropbox-API-Arg: " + arg, "Content-Type:"}, ""};
    r.headers.insert(r.headers.end(), more.begin(), more.end());
    return Https(r);
}

// Carries no bearer token, since the client proves itself inside the form. The form is sent as it
// stands, so callers must percent-encode their values.
Resp Form(const std::string& host, const std::string& form) {
    return Https({host, "/oauth2/token", {"Content-Type: application/x-www-form-urlencoded"}, form});
}

std::string Hex(const unsigned char* d, size_t n) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    // The high half of each byte comes first: 0xAF gives 10 and then 15, which is "af". Letters
    // are lower case, as the hashes compared with it must be.
    for (size_t i = 0; i < n; ++i) {
        s += digits[d[i] >> 4];
        s += digits[d[i] & 15];
    }
    return s;
}

// The service's content hash, computed here independently of the fake.
std::string ContentHash(const std::string& data) {
    // Hashes each 4 MiB block, joins the digests and hashes the result. 10485761 bytes make blocks
    // of 4194304, 4194304 and 2097153, so 96 bytes go into the last step. Empty data has no block
    // and gives the hash of an empty string.
    std::string concat;
    for (size_t off = 0; off < data.size(); off += 4194304) {
        unsigned char d[SHA256_DIGEST_LENGTH];
        SHA256(reinterpret_cast<const unsigned char*>(data.data()) + off,
               std::min<size_t>(4194304, data.size() - off), d);
        // The 32 raw bytes of the digest are joined, not its 64 hex digits; joining the hex text
        // would give another hash.
        concat.append(reinterpret_cast<char*>(d), sizeof d);
    }
    unsigned char d[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(concat.data()), concat.size(), d);
    return Hex(d, sizeof d);
}

// Makes the same bytes for the same length, so no data file is needed. The second term shifts the
// sequence by one every 4096 bytes: byte 0 is 0, byte 1 is 131 and byte 4096 is 1. Data moved by
// one 4096-byte page therefore differs.
std::string Pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 4096) & 0xff);
    return s;
}

// The ".tag" of a document (a dotted path cannot name it).
std::string Tag(json_object* obj) {
    // Gives "" for a null object, a missing tag and a tag that is not a string, so callers can
    // compare or loop on the result without checking first.
    json_object* v = nullptr;
    return obj && json_object_object_get_ex(obj, ".tag", &v) && json_object_is_type(v, json_type_string)
               ? json_object_get_string(v)
               : "";
}

// A listed entry; equal when tag and path are (the id is checked on its own).
struct Seen {
    // The id may be left out so that expected entries can be written as tag and path, because ids
    // are made by the fake and cannot be known when the test is written.
    Seen(std::string t, std::string p, std::string i = "") : tag(std::move(t)), path(std::move(p)), id(std::move(i)) {}
    std::string tag, path, id;
    bool operator==(const Seen& o) const { return tag == o.tag && path == o.path; }
};

// Lets GoogleTest print the entries in readable form when two lists differ.
std::ostream& operator<<(std::ostream& os, const Seen& e) { return os << e.tag << " " << e.path; }

// The entries of a listing page.
std::vector<Seen> EntriesOf(json_object* page) {
    // Copies the fields out, so the result stays valid after the page's tree is gone. The order of
    // the page is kept and counts in comparisons. A null page or one without entries, such as an
    // error answer, gives an empty list.
    std::vector<Seen> out;
    json_object* entries = nullptr;
    if (!page || !json_object_object_get_ex(page, "entries", &entries)) return out;
    for (size_t i = 0; i < json_object_array_length(entries); ++i) {
        json_object* e = json_object_array_get_idx(entries, i);
        out.push_back({Tag(e), JsonStr(e, "path_lower"), JsonStr(e, "id")});
    }
    return out;
}

// Adds the quotes and escapes nothing, so it suits only text without quotes, backslashes or
// control characters.
std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

std::string CursorArg(const std::string& cursor) { return "{\"cursor\": " + Quoted(cursor) + "}"; }

// The cursor for the current state of a folder, recursive.
std::string LatestCursor(const std::string& token, const std::string& folder) {
    // An empty folder name means the root. As the cursor is recursive, edits in subfolders count
    // too. A refused request yields "", which the caller has to notice.
    Resp r = Rpc(token, "files/list_folder/get_latest_cursor",
                 "{\"path\": " + Quoted(folder) + ", \"recursive\": true}");
    return JsonStr(r.json(), "cursor");
}

// A longpoll on the notify host, running while the test goes on.
std::future<Resp> LongpollAsync(const std::string& cursor, int timeout = 30) {
    // The body is built before the thread starts and captured by value, because cursor is often a
    // temporary that is gone once this function returns.
    const std::string body = "{\"cursor\": " + Quoted(cursor) + ", \"timeout\": " + std::to_string(timeout) + "}";
    // The launch policy is needed: a deferred task would not start until get() is called, and
    // Ready would never report it done. The returned future waits in its destructor, so a test
    // that leaves early still waits for the request to end.
    return std::async(std::launch::async, [body] {
        // No bearer token is sent, since the notify host answers a longpoll that carries one with
        // 400.
        return Https({FakeService::NotifyHost(), "/2/files/list_folder/longpoll", {"Content-Type: application/json"},
                      body});
    });
}

// Looks without taking the result, so get() can still be called afterwards. With 0 milliseconds it
// asks for the state at this moment and does not wait.
bool Ready(std::future<Resp>& f, int ms) {
    return f.wait_for(std::chrono::milliseconds(ms)) == std::future_status::ready;
}

// Paths, ids and revs of an account's tree: what a refused request must leave as it was.
std::vector<std::string> Snapshot(const FakeService& fake, const std::string& account) {
    // Uses the display path, so a change of letter case shows as well, and adds the content hash.
    // Two snapshots are compared as whole lists, so the order of entries counts too.
    std::vector<std::string> out;
    for (const FakeEntry& e : fake.Entries(account))
        out.push_back(e.pathDisplay + " " + e.id + " " + e.rev + " " + e.contentHash);
    return out;
}

// A macro and not a function, because ASSERT_TRUE returns from the function it stands in and must
// end the test itself, and because the fake has to be a local of the test to live until its end.
// The last line has no semicolon; the caller writes it.
#define START_FAKE(fake)                           \
    SKYTEST_REQUIRE_SANDBOX();                     \
    FakeService fake;                              \
    ASSERT_TRUE(fake.ok()) << fake.error()

}  // namespace

TEST(FakeDropbox, HttpsOnTheServiceHostNamesWithDefaultVerification) {
    START_FAKE(fake);
    FakeAccount a = fake.CreateAccount({"Alice Example", "alice@example.com"});
    const std::string hosts[] = {FakeService::RpcHost(), FakeService::ContentHost(), FakeService::NotifyHost(),
                                 FakeService::OAuthHost(), FakeService::WebHost(), "api.dropbox.com"};
    // Reaching every name over verified TLS is the point here, so any HTTP status will do: the
    // route belongs to the RPC host and other hosts may refuse it.
    for (const std::string& host : hosts) {
        Resp r = Https({host, "/2/users/get_current_account", {Bearer(a.accessToken),
                        "Content-Type: application/json"}, "null"});
        EXPECT_EQ(r.code, CURLE_OK) << host << ": " << curl_easy_strerror(r.code);
        EXPECT_NE(r.status, 0) << host;
    }
    Resp r = Rpc(a.accessToken, "users/get_current_account", "null");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(JsonStr(r.json(), "name.display_name"), "Alice Example");
    EXPECT_EQ(JsonStr(r.json(), "email"), "alice@example.com");
    // Verification is really on: the certificate names the hosts, not the address.
    Resp byAddress = Https({"127.0.0.1", "/2/users/get_current_account", {}, "null"});
    // The request goes to an address where the fake listens, so only the name check can fail. If
    // this passed, the loop above would prove nothing about certificates.
    EXPECT_EQ(byAddress.code, CURLE_PEER_FAILED_VERIFICATION) << curl_easy_strerror(byAddress.code);
}

// Sends hand-built requests through Https and not through Rpc or Content, because those helpers
// would supply the very headers that the rows leave out or get wrong.
TEST(FakeDropbox, RequestRules) {
    START_FAKE(fake);
    FakeAccount a = fake.CreateAccount();
    // A second token for the same account is the one that expires, so the first stays valid for
    // the rows that need a good token.
    FakeAccount expired = fake.IssueToken(a.id);
    fake.ExpireToken(expired.accessToken);
    // Also creates the folder /Docs that some rows look up. The name ends in an e with an acute
    // accent, written as its two UTF-8 bytes, to test case folding and escapes beyond ASCII.
    fake.PutFile(a.id, "/Docs/caf\xc3\xa9.txt", "x");
    const std::string rpc = FakeService::RpcHost(), content = FakeService::ContentHost();
    const std::string json = "Content-Type: application/json", octets = "Content-Type: application/octet-stream";
    const std::string tok = Bearer(a.accessToken);
    struct Case {
        const char* what;
        Req req;
        long status;
        std::string inBody;  // a fragment of the answer body
    } cases[] = {
        {"no Authorization", {rpc, "/2/users/get_space_usage", {json}, "null"}, 400, "Authorization"},
        {"not a bearer token", {rpc, "/2/users/get_space_usage", {"Authorization: Basic eDp5", json}, "null"}, 400, "Bearer"},
        {"unknown token", {rpc, "/2/users/get_space_usage", {Bearer("nope"), json}, "null"}, 401,
         "\"invalid_access_token\""},
        {"expired token", {rpc, "/2/users/get_space_usage", {Bearer(expired.accessToken), json}, "null"}, 401,
         "\"expired_access_token\""},
        {"RPC as a form", {rpc, "/2/users/get_space_usage", {tok, "Content-Type: application/x-www-form-urlencoded"}, "null"},
         400, "Content-Type"},
        {"RPC without argument takes null", {rpc, "/2/users/get_space_usage", {tok, json}, "null"}, 200, "\"allocated\""},
        {"RPC without argument refuses an object", {rpc, "/2/users/get_space_usage", {tok, json}, "{}"}, 400, "expected null"},
        {"RPC without argument, no type, no body", {rpc, "/2/users/get_space_usage", {tok, "Content-Type:"}, ""}, 200,
         "\"allocated\""},
        {"RPC without type but with a body", {rpc, "/2/users/get_space_usage", {tok, "Content-Type:"}, "null"}, 400,
         "Content-Type"},
        {"RPC with argument, no type", {rpc, "/2/files/get_metadata", {tok, "Content-Type:"}, ""}, 400, "Content-Type"},
        {"unknown field", {rpc, "/2/files/get_metadata", {tok, json}, "{\"path\": \"/Docs\", \"x\": 1}"}, 400,
         "unknown field 'x'"},
        {"wrong type", {rpc, "/2/files/list_folder", {tok, json}, "{\"path\": \"\", \"recursive\": \"yes\"}"}, 400,
         "recursive: expected boolean"},
        {"list_folder root as \"/\"", {rpc, "/2/files/list_folder", {tok, json}, "{\"path\": \"/\"}"}, 400, "empty string"},
        {"list_folder root as \"\"", {rpc, "/2/files/list_folder", {tok, json}, "{\"path\": \"\"}"}, 200, "\"cursor\""},
        {"get_metadata of the root", {rpc, "/2/files/get_metadata", {tok, json}, "{\"path\": \"\"}"}, 400, ""},
        {"get_metadata, any case", {rpc, "/2/files/get_metadata", {tok, json}, "{\"path\": \"/docs/CAF\xc3\x89.TXT\"}"}, 200,
         "\"path_lower\": \"/docs/caf\xc3\xa9.txt\""},
        {"get_metadata, the root joined with a name", {rpc, "/2/files/get_metadata", {tok, json},
                                                        "{\"path\": \"//Docs\"}"}, 200, "\"path_lower\": \"/docs\""},
        {"get_metadata, an empty name inside", {rpc, "/2/files/get_metadata", {tok, json}, "{\"path\": \"/Docs//x\"}"},
         409, "malformed_path"},
        {"get_metadata, missing", {rpc, "/2/files/get_metadata", {tok, json}, "{\"path\": \"/nope\"}"}, 409,
         "\"error_summary\": \"path/not_found/"},
        {"upload as JSON", {content, "/2/files/upload", {tok, json, "Dropbox-API-Arg: {\"path\": \"/a\"}"}, "x"}, 400,
         "Content-Type"},
        {"argument header with a raw UTF-8 byte",
         {content, "/2/files/upload", {tok, octets, "Dropbox-API-Arg: {\"path\": \"/caf\xc3\xa9\"}"}, "x"}, 400, "\\uXXXX"},
        {"argument header with escapes",
         {content, "/2/files/upload", {tok, octets, "Dropbox-API-Arg: {\"path\": \"/caf\\u00e9 \\ud83d\\ude00\"}"}, "x"},
         200, "\"path_lower\": \"/caf\xc3\xa9 \xf0\x9f\x98\x80\""},
        {"upload without argument header", {content, "/2/files/upload", {tok, octets}, "x"}, 400, "Dropbox-API-Arg"},
        {"download as a form",
         {content, "/2/files/download",
          {tok, "Content-Type: application/x-www-form-urlencoded", "Dropbox-API-Arg: {\"path\": \"/docs/caf\\u00e9.txt\"}"}, ""},
         400, "Content-Type"},
        {"download with the octet-stream type",
         {content, "/2/files/download", {tok, octets, "Dropbox-API-Arg: {\"path\": \"/docs/caf\\u00e9.txt\"}"}, ""},
         200, "x"},
        {"RPC route on the content host", {content, "/2/users/get_space_usage", {tok, json}, "null"}, 400, ""},
    };
    for (const Case& c : cases) {
        Resp r = Https(c.req);
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.body;
        EXPECT_NE(r.body.find(c.inBody), std::string::npos) << c.what << ": " << r.body;
        // Faults in the request itself are answered in plain text, unlike a route's own errors,
        // which are JSON. A client may therefore not count on parsing every refusal.
        if (c.status == 400) {
            EXPECT_EQ(ParseJson(r.body), nullptr) << c.what << ": 400 answers are plain text";
        }
    }
}

// Walks one account through the life of its tokens: a code is exchanged, misuse is refused, a
// short-lived token expires, a refresh token renews it and a revocation ends that grant. The steps
// share tokens and settings, so their order matters.
TEST(FakeDropbox, OAuthCodesTokensRefreshAndRevoke) {
    START_FAKE(fake);
    FakeAccount a = fake.CreateAccount();
    const std::string host = FakeService::OAuthHost();
    const std::string app = "client_id=0placeholder0id&client_secret=placeholdersec0";
    // The value is percent-encoded because Form sends it untouched. It must name the same address
    // the code was issued for; the row with another address is refused as invalid_grant.
    const std::string redirect = "&redirect_uri=https%3A%2F%2Flocalhost%3A5443%2Foauth%2Fcallback";

    // Without offline access: a short-lived token and no refresh token.
    std::string code = fake.AuthCode(a.id);
    // This exchange uses up the code, which the first refused row depends on.
    Resp r = Form(host, "grant_type=authorization_code&" + app + redirect + "&code=" + code);
    ASSERT_EQ(r.status, 200) << r.body;
    const std::string token = JsonStr(r.json(), "access_token");
    // The lifetime is in seconds: 14400 is four hours.
    EXPECT_EQ(JsonInt(r.json(), "expires_in"), 14400);
    EXPECT_EQ(JsonStr(r.json(), "refresh_token"), "");
    EXPECT_EQ(Rpc(token, "users/get_current_account", "null").status, 200);

    // Rows that test some other field get a fresh code each, so a spent code cannot be the reason
    // for the refusal. The unknown grant needs no code, as its type is refused by itself.
    struct Case {
        const char* what;
        std::string form;
        std::string error;
    } refused[] = {
        {"code used twice", "grant_type=authorization_code&" + app + redirect + "&code=" + code, "invalid_grant"},
        {"unknown code", "grant_type=authorization_code&" + app + redirect + "&code=nope", "invalid_grant"},
        {"wrong secret", "grant_type=authorization_code&client_id=0placeholder0id&client_secret=x" + redirect +
                             "&code=" + fake.AuthCode(a.id), "invalid_client"},
        {"other redirect address", "grant_type=authorization_code&" + app + "&redirect_uri=https%3A%2F%2Fevil&code=" +
                                       fake.AuthCode(a.id), "invalid_grant"},
        {"field given twice", "grant_type=authorization_code&" + app + redirect + "&code=" + fake.AuthCode(a.id) +
                                  "&client_id=0placeholder0id", "invalid_request"},
        {"unknown grant", "grant_type=password&" + app, "unsupported_grant_type"},
    };
    for (const Case& c : refused) {
        Resp e = Form(host, c.form);
        EXPECT_EQ(e.status, 400) << c.what;
        EXPECT_EQ(JsonStr(e.json(), "error"), c.error) << c.what << ": " << e.body;
        EXPECT_NE(JsonStr(e.json(), "error_description"), "") << c.what;
    }

    // Offline access: a refresh token that gives new access tokens.
    fake.Configure("{\"access_token_lifetime\": 1}");
    // The second argument of AuthCode asks for offline access, which is what brings a refresh
    // token. The other host name shows that the token route is served there as well.
    r = Form("api.dropbox.com", "grant_type=authorization_code&" + app + redirect + "&code=" + fake.AuthCode(a.id, true));
    ASSERT_EQ(r.status, 200) << r.body;
    const std::string shortLived = JsonStr(r.json(), "access_token");
    const std::string refresh = JsonStr(r.json(), "refresh_token");
    ASSERT_NE(refresh, "");
    // The argument is in microseconds: 1.2 seconds, just past the lifetime of one second.
    usleep(1200 * 1000);
    Resp gone = Rpc(shortLived, "users/get_space_usage", "null");
    EXPECT_EQ(gone.status, 401);
    EXPECT_EQ(JsonStr(gone.json(), "error..tag"), "");  // (dotted paths do not reach ".tag")
    EXPECT_NE(gone.body.find("\"expired_access_token\""), std::string::npos) << gone.body;
    // Must come before the renewal, or the new token would also expire after a second while the
    // test still uses it.
    fake.Configure("{\"access_token_lifetime\": 14400}");
    // Refreshing does not use up the refresh token: the same one works again on the older path
    // below and stops only when it is revoked.
    r = Form(host, "grant_type=refresh_token&refresh_token=" + refresh + "&" + app);
    ASSERT_EQ(r.status, 200) << r.body;
    const std::string renewed = JsonStr(r.json(), "access_token");
    EXPECT_EQ(Rpc(renewed, "users/get_space_usage", "null").status, 200);
    // The token endpoint's older path answers the same way.
    Resp older = Https({host, "/1/oauth2/token", {"Content-Type: application/x-www-form-urlencoded"},
                        "grant_type=refresh_token&refresh_token=" + refresh + "&" + app});
    ASSERT_EQ(older.status, 200) << older.body;
    EXPECT_EQ(Rpc(JsonStr(older.json(), "access_token"), "users/get_space_usage", "null").status, 200);

    // Revoking an access token revokes the refresh token it came with.
    Resp rv = Rpc(renewed, "auth/token/revoke", "null");
    EXPECT_EQ(rv.status, 200);
    EXPECT_NE(Rpc(renewed, "users/get_space_usage", "null").body.find("invalid_access_token"), std::string::npos);
    r = Form(host, "grant_type=refresh_token&refresh_token=" + refresh + "&" + app);
    EXPECT_EQ(JsonStr(r.json(), "error"), "invalid_grant") << r.body;
    EXPECT_EQ(fake.TokenState(refresh), "revoked");
    // The first token came from another exchange, without a refresh token. It stays valid, so a
    // revocation ends one grant and not all access to the account.
    EXPECT_EQ(fake.TokenState(token), "valid");
}

TEST(FakeDropbox, AuthorisePageRedirectsWithACode) {
    START_FAKE(fake);
    FakeAccount a = fake.CreateAccount();
    // The last value makes this a GET, as a browser would send it. The address asks for offline
    // access, so the code it yields must later bring a refresh token.
    Req q{FakeService::WebHost(),
          "/oauth2/authorize?&force_reapprove=true&response_type=code&client_id=0placeholder0id"
          "&redirect_uri=https%3A%2F%2Flocalhost%3A5443%2Foauth%2Fcallback&token_access_type=offline&state=s1",
          {}, "", true};
    // Https does not follow redirects, so the 302 and its Location header can be looked at here,
    // and nothing need listen at the redirect address.
    Resp r = Https(q);
    ASSERT_EQ(r.status, 302) << r.body;
    const std::string location = Header(r.headers, "Location");
    const std::string prefix = "https://localhost:5443/oauth/callback?code=";
    ASSERT_EQ(location.compare(0, prefix.size(), prefix), 0) << location;
    // Behind the prefix stands the code, then the state: "abc&state=s1" is cut to "abc". If no
    // further parameter followed, find would return npos and substr would keep the whole rest.
    std::string code = location.substr(prefix.size());
    code = code.substr(0, code.find('&'));
    // The state has to come back unchanged, since a client uses it to match the answer to its own
    // request.
    EXPECT_NE(location.find("&state=s1"), std::string::npos) << location;
    // Only an exchange proves that the code in the address is a real one, tied to the same client
    // and redirect address.
    Resp t = Form(FakeService::OAuthHost(),
                  "grant_type=authorization_code&client_id=0placeholder0id&client_secret=placeholdersec0"
                  "&redirect_uri=https%3A%2F%2Flocalhost%3A5443%2Foauth%2Fcallback&code=" + code);
    ASSERT_EQ(t.status, 200) << t.body;
    EXPECT_NE(JsonStr(t.json(), "refresh_token"), "");
    EXPECT_EQ(JsonStr(t.json(), "account_id"), a.id);
}

// Follows one cursor through a first listing in pages and then through later changes, the way a
// syncing client does. The cursor left by the loop is the starting point for everything that is
// asked about changes.
TEST(FakeDropbox, ListingPagesCursorsAndChanges) {
    START_FAKE(fake);
    FakeAccount a = fake.CreateAccount();
    fake.Populate(a.id, "/Big", 25);
    fake.PutFile(a.id, "/Big/Sub/deep.txt", "d");
    const std::string tok = a.accessToken;

    // Pages of 10: 10, 10, then 7 (25 files, the folder Sub and, recursive, deep.txt).
    Resp r = Rpc(tok, "files/list_folder", "{\"path\": \"/big\", \"recursive\": true, \"limit\": 10}");
    ASSERT_EQ(r.status, 200) << r.body;
    std::vector<size_t> sizes;
    std::vector<std::string> paths;
    std::string cursor;
    // The page limit is sent only in the first request. That the later pages hold 10 and 7 entries
    // shows that the cursor remembers it, along with the folder and the recursive flag.
    for (;;) {
        json_object* entries = nullptr;
        ASSERT_TRUE(json_object_object_get_ex(r.json(), "entries", &entries)) << r.body;
        sizes.push_back(json_object_array_length(entries));
        for (size_t i = 0; i < json_object_array_length(entries); ++i)
            paths.push_back(JsonStr(json_object_array_get_idx(entries, i), "path_lower"));
        // The entries must have been read by now, because r.json() parses again and replaces the
        // tree they belong to.
        cursor = JsonStr(r.json(), "cursor");
        json_object* more = nullptr;
        json_object_object_get_ex(r.json(), "has_more", &more);
        // A missing has_more leaves the pointer null, which json-c reads as false, so the loop
        // ends instead of going on without a sign of more pages.
        if (!json_object_get_boolean(more)) break;
        r = Rpc(tok, "files/list_folder/continue", "{\"cursor\": \"" + cursor + "\"}");
        ASSERT_EQ(r.status, 200) << r.body;
    }
    EXPECT_EQ(sizes, (std::vector<size_t>{10, 10, 7}));
    // 25 files, the folder Sub and the file in it make 27, so the listed folder itself is not
    // among its entries.
    EXPECT_EQ(paths.size(), 27u);
    EXPECT_NE(std::find(paths.begin(), paths.end(), "/big/sub/deep.txt"), paths.end());

    // Later changes: an added file and a deleted entry, nothing else.
    r = Rpc(tok, "files/list_folder/continue", "{\"cursor\": \"" + cursor + "\"}");
    // Asking without changes gives an empty page. The old cursor is kept and used again below, so
    // a cursor may be asked more than once and still tells what came after it.
    EXPECT_NE(r.body.find("\"entries\": []"), std::string::npos) << r.body;
    fake.PutFile(a.id, "/Big/New.txt", "n");
    // The file is added behind the API and this one is deleted through it; both must appear, in
    // the order in which they happened.
    EXPECT_EQ(Rpc(tok, "files/delete", "{\"path\": \"/big/f000003\"}").status, 200);
    r = Rpc(tok, "files/list_folder/continue", "{\"cursor\": \"" + cursor + "\"}");
    ASSERT_EQ(r.status, 200) << r.body;
    json_object* entries = nullptr;
    ASSERT_TRUE(json_object_object_get_ex(r.json(), "entries", &entries));
    ASSERT_EQ(json_object_array_length(entries), 2u) << r.body;
    EXPECT_EQ(JsonStr(json_object_array_get_idx(entries, 0), "name"), "New.txt");
    EXPECT_EQ(JsonStr(json_object_array_get_idx(entries, 1), "path_lower"), "/big/f000003");
    EXPECT_NE(r.body.find("\".tag\": \"deleted\""), std::string::npos) << r.body;

    // A non-recursive listing holds the direct children only; an unknown cursor resets.
    r = Rpc(tok, "files/list_folder", "{\"path\": \"/Big/Sub\"}");
    EXPECT_NE(r.body.find("deep.txt"), std::string::npos) << r.body;
    r = Rpc(tok, "files/list_folder/continue", "{\"cursor\": \"AAnot-a-cursor\"}");
    // A 409 with reset tells the client that its cursor is of no use and that it must list the
    // folder from the start.
    EXPECT_EQ(r.status, 409);
    EXPECT_NE(r.body.find("\"error_summary\": \"reset/"), std::string::npos) << r.body;
    r = Rpc(tok, "files/list_folder", "{\"path\": \"/nothere\"}");
    EXPECT_EQ(r.status, 409);
    EXPECT_NE(r.body.find("path/not_found"), std::string::npos) << r.body;
}

// The rows run on one account and build on each other: Trip is made, clashes under another letter
// case, is deleted and is then missing. Changing their order would change the answers. The v2
// routes wrap the entry in "metadata", the older ones return it bare.
TEST(FakeDropbox, NamespaceAnswers) {
    START_FAKE(fake);
    FakeAccount a = fake.CreateAccount();
    const std::string tok = a.accessToken;
    struct Case {
        const char* route;
        const char* body;
        long status;
        const char* inBody;
    } cases[] = {
        {"files/create_folder", "{\"path\": \"/Photos/Trip\"}", 200, "\"path_display\": \"/Photos/Trip\""},
        {"files/create_folder", "{\"path\": \"/photos/TRIP\"}", 409, "\"conflict\": {\".tag\": \"folder\"}"},
        {"files/create_folder_v2", "{\"path\": \"/Photos/Other\"}", 200, "\"metadata\": {"},
        {"files/create_folder", "{\"path\": \"/Photos/desktop.ini\"}", 409, "disallowed_name"},
        {"files/create_folder", "{\"path\": \"/.DS_Store/inner\"}", 409, "disallowed_name"},
        {"files/get_metadata", "{\"path\": \"/.DS_Store\"}", 409, "path/not_found"},  // nothing made on the way
        {"files/create_folder", "{\"path\": \"/a/./b\"}", 409, "malformed_path"},
        {"files/delete", "{\"path\": \"/nothere\"}", 409, "\"path_lookup\": {\".tag\": \"not_found\"}"},
        {"files/delete", "{\"path\": \"/photos/other\"}", 200, "\".tag\": \"folder\""},
        {"files/delete_v2", "{\"path\": \"/photos/trip\"}", 200, "\"metadata\": {"},
        {"files/get_metadata", "{\"path\": \"/photos/trip\"}", 409, "path/not_found"},
    };
    for (const Case& c : cases) {
        Resp r = Rpc(tok, c.route, c.body);
        EXPECT_EQ(r.status, c.status) << c.route << " " << c.body << ": " << r.body;
        EXPECT_NE(r.body.find(c.inBody), std::string::npos) << c.route << " " << c.body << ": " << r.body;
    }
}

TEST(FakeDropbox, UploadSessionOffsetsAndCommit) {
    START_FAKE(fake);
    // The third value is the account's quota, 67108864 bytes. The file of 10485761 bytes and the
    // later one of 62914560 each fit alone but together need 73400321, which is what the quota row
    // relies on.
    FakeAccount a = fake.CreateAccount({"", "", 64 * 1024 * 1024});
    const std::string tok = a.accessToken;
    const std::string data = Pattern(10485761);  // 4 MiB blocks: two whole, one part
    // The first part is exactly 10 MiB and the last is a single byte, so the session stands at
    // 10485760 until the finish brings the rest.
    const std::string first = data.substr(0, 10485760), last = data.substr(10485760);

    Resp r = Content(tok, "files/upload_session/start", "null", first);
    ASSERT_EQ(r.status, 200) << r.body;
    const std::string sid = JsonStr(r.json(), "session_id");
    // The offset names the bytes the session already holds, without those the request carries.
    auto cursor = [&](long long off) {
        return "{\"session_id\": \"" + sid + "\", \"offset\": " + std::to_string(off) + "}";
    };
    // Wrong offset: refused with the offset the session holds, nothing added.
    r = Content(tok, "files/upload_session/append", cursor(700), "zz");
    EXPECT_EQ(r.status, 409);
    EXPECT_EQ(JsonInt(r.json(), "error.correct_offset"), 10485760) << r.body;
    // An append whose answer is lost still counts: resending it is refused.
    fake.AddFault("{\"kind\": \"drop\", \"at\": \"answer\", \"endpoint\": \"/2/files/upload_session/append_v2\"}");
    // The v2 route wants the cursor inside a "cursor" member, the older one takes its fields
    // directly. This append carries no bytes, so the session stands at 10485760 with or without it
    // and the next append may use the same offset.
    r = Content(tok, "files/upload_session/append_v2", "{\"cursor\": " + cursor(10485760) + "}", "");
    EXPECT_NE(r.code, CURLE_OK);
    r = Content(tok, "files/upload_session/append", cursor(10485760), "");
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body, "null");

    const std::string commit = "\"commit\": {\"path\": \"/Up/big.bin\", \"mode\": \"add\", \"autorename\": false, "
                               "\"client_modified\": \"2024-01-02T03:04:05Z\"}";
    // Offset 10485761 wrongly counts the byte that this very request brings. The session holds one
    // less, and a refused finish leaves it open, so the same commit passes with 10485760.
    r = Content(tok, "files/upload_session/finish", "{\"cursor\": " + cursor(10485761) + ", " + commit + "}", last);
    EXPECT_EQ(r.status, 409);
    EXPECT_EQ(r.body.find("\"lookup_failed\""), r.body.find("\"lookup_failed\""));
    EXPECT_EQ(JsonInt(r.json(), "error.lookup_failed.correct_offset"), 10485760) << r.body;
    r = Content(tok, "files/upload_session/finish", "{\"cursor\": " + cursor(10485760) + ", " + commit + "}", last);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(JsonInt(r.json(), "size"), 10485761);
    EXPECT_EQ(JsonStr(r.json(), "content_hash"), ContentHash(data));
    EXPECT_EQ(JsonStr(r.json(), "client_modified"), "2024-01-02T03:04:05Z");
    // Asked for in another letter case, since paths are looked up without regard to case.
    EXPECT_EQ(fake.Content(a.id, "/up/BIG.bin"), data) << "stored bytes differ";
    JsonPtr meta = fake.Metadata(a.id, "/Up/big.bin");
    ASSERT_TRUE(meta);
    // The metadata names a file on disk with the stored bytes, which checks the content a second
    // way.
    EXPECT_EQ(ReadFile(JsonStr(meta.get(), "blob")), data);

    // Commit refusals.
    struct Case {
        const char* what;
        std::string arg;
        std::string body;
        const char* summary;
    } cases[] = {
        {"add over a different file", "{\"path\": \"/Up/big.bin\", \"mode\": \"add\"}", "other", "path/conflict/file/"},
        {"disallowed name", "{\"path\": \"/Up/Thumbs.db\"}", "x", "path/disallowed_name/"},
        {"disallowed name on the way", "{\"path\": \"/Icon\\r/a.txt\"}", "x", "path/disallowed_name/"},
        {"beyond the quota", "{\"path\": \"/Up/huge.bin\"}", std::string(60 * 1024 * 1024, 'h'), "path/insufficient_space/"},
    };
    for (const Case& c : cases) {
        Resp s = Content(tok, "files/upload_session/start", "null", c.body);
        ASSERT_EQ(s.status, 200);
        const std::string id = JsonStr(s.json(), "session_id");
        // The finish brings no bytes, so its offset is the full size of the body sent at the
        // start: 5 for "other".
        Resp f = Content(tok, "files/upload_session/finish",
                         "{\"cursor\": {\"session_id\": \"" + id + "\", \"offset\": " + std::to_string(c.body.size()) +
                             "}, \"commit\": " + c.arg + "}", "");
        EXPECT_EQ(f.status, 409) << c.what;
        EXPECT_NE(f.body.find(std::string("\"error_summary\": \"") + c.summary), std::string::npos)
            << c.what << ": " << f.body;
    }
    // Identical content in add mode is no conflict; autorename keeps both.
    r = Content(tok, "files/upload", "{\"path\": \"/Up/big.bin\", \"mode\": \"add\", \"autorename\": true}", "other");
    EXPECT_EQ(JsonStr(r.json(), "path_display"), "/Up/big (1).bin") << r.body;
    r = Content(tok, "files/upload", "{\"path\": \"/Up/big (1).bin\", \"mode\": \"add\"}", "other");
    EXPECT_EQ(r.status, 200) << r.body;

    // One request carries at most 150 MiB; the fake answers before reading it.
    Req huge{FakeService::ContentHost(), "/2/files/upload",
             {Bearer(tok), "Content-Type: application/octet-stream", "Dropbox-API-Arg: {\"path\": \"/h\"}"}, ""};
    // One byte above the limit: 157286400 bytes are allowed and 157286401 are announced.
    huge.declaredSize = 150LL * 1024 * 1024 + 1;
    r = Https(huge);
    EXPECT_EQ(r.status, 409);
    EXPECT_NE(r.body.find("payload_too_large"), std::string::npos) << r.body;
}

TEST(FakeDropbox, DownloadResultHeaderRangesAndErrors) {
    START_FAKE(fake);
    FakeAccount a = fake.CreateAccount();
    const std::string data = Pattern(5000);
    // The name holds two accented letters as UTF-8, and the client's date is fixed, so both can be
    // recognised in the answer's metadata.
    JsonPtr put = fake.PutFile(a.id, "/D/\xc3\xa9t\xc3\xa9.bin", data, "2020-05-06T07:08:09Z");
    ASSERT_TRUE(put);
    // The escaped non-ASCII name is unescaped into the stored NFC name.
    Resp r = Download(a.accessToken, "{\"path\": \"/d/\\u00e9t\\u00e9.bin\"}");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body, data);
    const std::string result = Header(r.headers, "Dropbox-API-Result");
    // The character is unsigned so that bytes from 0x80 up compare as large numbers; as a signed
    // char they would be negative and pass the check.
    for (unsigned char ch : result) EXPECT_LT(ch, 0x7f) << "the result header is ASCII";
    JsonPtr meta = ParseJson(result);
    ASSERT_TRUE(meta) << result;
    EXPECT_EQ(JsonStr(meta.get(), "name"), "\xc3\xa9t\xc3\xa9.bin");
    EXPECT_EQ(JsonStr(meta.get(), "client_modified"), "2020-05-06T07:08:09Z");
    EXPECT_EQ(JsonStr(meta.get(), "content_hash"), ContentHash(data));

    // The rows with a range name the file by its id, which shows that the path field takes an id
    // as well.
    const std::string id = JsonStr(put.get(), "id");
    // The file has 5000 bytes, numbered 0 to 4999. A range from 1000 returns 4000 bytes, one from
    // 4999 returns the last byte, and one from 5000 starts past the end and gets 416 with the size
    // alone.
    struct Case {
        std::string arg, range;
        long status;
        std::string body, contentRange;
    } cases[] = {
        {"{\"path\": \"" + id + "\"}", "Range: bytes=1000-", 206, data.substr(1000), "bytes 1000-4999/5000"},
        {"{\"path\": \"" + id + "\"}", "Range: bytes=4999-", 206, data.substr(4999), "bytes 4999-4999/5000"},
        {"{\"path\": \"" + id + "\"}", "Range: bytes=5000-", 416, "", "bytes */5000"},
        {"{\"path\": \"/D/missing\"}", "", 409, "", ""},
        {"{\"path\": \"/D\"}", "", 409, "", ""},
    };
    for (const Case& c : cases) {
        // Without a range the list of extra headers must be empty; an empty string in it would be
        // passed on as a header line.
        Resp d = Download(a.accessToken, c.arg, c.range.empty() ? std::vector<std::string>{}
                                                                : std::vector<std::string>{c.range});
        EXPECT_EQ(d.status, c.status) << c.arg << " " << c.range;
        EXPECT_EQ(Header(d.headers, "Content-Range"), c.contentRange) << c.arg << " " << c.range;
        // Refusals by the route explain themselves in a JSON body and carry no metadata header.
        // The 416 goes to the other branch, where the body must be empty.
        if (c.status == 409) {
            EXPECT_NE(JsonStr(d.json(), "error_summary"), "") << d.body;
            EXPECT_EQ(Header(d.headers, "Dropbox-API-Result"), "");
        } else {
            EXPECT_EQ(d.body, c.body) << c.arg << " " << c.range;
        }
    }
}

// The wire log counts content bytes by account and direction, at the
// moments they crossed: a paced answer's bytes are spread over its pace.
TEST(FakeDropbox, TheWireLogCountsContentBytesWhenTheyCrossed) {
    START_FAKE(fake);
    FakeAccount a = fake.CreateAccount();
    FakeAccount b = fake.CreateAccount();
    ASSERT_TRUE(fake.PutFile(b.id, "/d.bin", Pattern(200000)));
    // Wall-clock seconds since the epoch, to be comparable with the times in the log. It is taken
    // before both transfers, so neither can fall outside the samples asked for.
    const double since = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    ASSERT_EQ(Content(a.accessToken, "files/upload", "{\"path\": \"/u.bin\"}", Pattern(300000)).status, 200);
    // 200000 bytes at 200000 bytes a second take about one second, which is what the spread
    // checked at the end comes from.
    fake.AddFault("{\"kind\": \"slow\", \"endpoint\": \"/2/files/download\", \"rate\": 200000}");
    ASSERT_EQ(Download(b.accessToken, "{\"path\": \"/d.bin\"}").status, 200);
    // An RPC call moves bytes too, but they are not content; the totals below have no room for
    // them.
    ASSERT_EQ(Rpc(a.accessToken, "users/get_current_account", "null").status, 200);
    std::map<std::string, long long> total;
    // The start values lie outside any real time, so the first download sample replaces both. With
    // no such sample, last minus first is far below zero and the final check fails.
    double first = 1e18, last = 0;
    for (const FakeService::WireSample& w : fake.Wire(since)) {
        // A key that is new to the map starts at 0, so the samples of one direction and account
        // simply add up.
        total[w.direction + " " + w.account] += w.bytes;
        if (w.direction != "down") continue;
        first = std::min(first, w.time);
        last = std::max(last, w.time);
    }
    EXPECT_EQ(total, (std::map<std::string, long long>{{"up " + a.id, 300000}, {"down " + b.id, 200000}}));
    // The limit lies a little under the nominal second, as the first and last samples need not
    // fall on its very ends.
    EXPECT_GT(last - first, 0.8) << "a second's pace, in slots as it went";
}

// Sets one fault at a time and checks both how the transfer ended and what the client could still
// read.
TEST(FakeDropbox, Faults) {
    START_FAKE(fake);
    FakeAccount a = fake.CreateAccount();
    const std::string tok = a.accessToken;
    // The status follows from how far the answer came. A drop before it leaves 0, a drop after 10
    // bytes of the body leaves the 200 already received, and a stall ends by the client's own
    // limit. A rate limit without a given delay answers with 1.
    struct Case {
        const char* fault;
        CURLcode code;
        long status;
        std::string retryAfter;
        std::string inBody;
    } cases[] = {
        {"{\"kind\": \"rate_limit\", \"retry_after\": 7}", CURLE_OK, 429, "7", "\"retry_after\": 7"},
        {"{\"kind\": \"rate_limit\", \"format\": \"text\"}", CURLE_OK, 429, "1", "Too Many Requests"},
        {"{\"kind\": \"server_error\", \"status\": 503}", CURLE_OK, 503, "", ""},
        {"{\"kind\": \"expired_token\"}", CURLE_OK, 401, "", "expired_access_token"},
        {"{\"kind\": \"respond\", \"status\": 200, \"body\": \"not json\"}", CURLE_OK, 200, "", "not json"},
        {"{\"kind\": \"drop\"}", CURLE_GOT_NOTHING, 0, "", ""},
        {"{\"kind\": \"drop\", \"at\": \"mid_answer\", \"after_bytes\": 10}", CURLE_PARTIAL_FILE, 200, "", ""},
        {"{\"kind\": \"stall\", \"seconds\": 30}", CURLE_OPERATION_TIMEDOUT, 0, "", ""},
        {"{\"kind\": \"slow\", \"delay\": 0.2}", CURLE_OK, 200, "", "\"allocated\""},
    };
    for (const Case& c : cases) {
        fake.AddFault(c.fault);
        Req q{FakeService::RpcHost(), "/2/users/get_space_usage", {Bearer(tok), "Content-Type: application/json"}, "null"};
        // Set for all rows, but only the stall reaches it: two seconds without a byte end the
        // request, while a delay of 0.2 seconds passes unnoticed.
        q.lowSpeedTime = 2;
        Resp r = Https(q);
        EXPECT_EQ(r.code, c.code) << c.fault << ": " << curl_easy_strerror(r.code);
        EXPECT_EQ(r.status, c.status) << c.fault;
        EXPECT_EQ(Header(r.headers, "Retry-After"), c.retryAfter) << c.fault;
        EXPECT_NE(r.body.find(c.inBody), std::string::npos) << c.fault << ": " << r.body;
        // Each fault hits once; the next request is served.
        EXPECT_EQ(Rpc(tok, "users/get_space_usage", "null").status, 200) << c.fault;
    }
    // Per endpoint, after letting some pass, for the next N requests.
    fake.AddFault("{\"kind\": \"server_error\", \"endpoint\": \"/2/files/list_folder\", \"skip\": 1, \"count\": 2}");
    std::vector<long> statuses;
    for (int i = 0; i < 4; ++i) {
        statuses.push_back(Rpc(tok, "users/get_space_usage", "null").status);
        statuses.push_back(Rpc(tok, "files/list_folder", "{\"path\": \"\"}").status);
    }
    EXPECT_EQ(statuses, (std::vector<long>{200, 200, 200, 500, 200, 500, 200, 200}));
}

TEST(FakeDropbox, RequestLogHoldsNoSecrets) {
    START_FAKE(fake);
    // The last value asks for a refresh token along with the access token; the test needs both as
    // secrets to look for.
    FakeAccount a = fake.CreateAccount({"", "", -1, -1, true});
    const std::string code = fake.AuthCode(a.id, true);
    Resp t = Form(FakeService::OAuthHost(),
                  "grant_type=authorization_code&client_id=0placeholder0id&client_secret=placeholdersec0"
                  "&redirect_uri=https%3A%2F%2Flocalhost%3A5443%2Foauth%2Fcallback&code=" + code);
    ASSERT_EQ(t.status, 200);
    const std::string token = JsonStr(t.json(), "access_token"), refresh = JsonStr(t.json(), "refresh_token");
    // Its answer is not needed. The call is made so that a refresh token and a client secret pass
    // through the log.
    Form(FakeService::OAuthHost(), "grant_type=refresh_token&refresh_token=" + refresh +
                                       "&client_id=0placeholder0id&client_secret=placeholdersec0");
    Rpc(token, "users/get_current_account", "null");
    // A client that puts a token where it does not belong is logged scrubbed too.
    Rpc(a.accessToken, "files/get_metadata", "{\"path\": \"/" + a.refreshToken + "\"}");
    Rpc(token, "auth/token/revoke", "null");

    JsonPtr log = fake.Log();
    ASSERT_TRUE(log);
    std::vector<std::string> endpoints = fake.LoggedEndpoints();
    // One record per request, in the order sent. The file lookup with the misplaced token must be
    // there too, or the search for that token would find nothing for the wrong reason.
    EXPECT_EQ(endpoints, (std::vector<std::string>{"/oauth2/token", "/oauth2/token", "/2/users/get_current_account",
                                                   "/2/files/get_metadata", "/2/auth/token/revoke"}));
    json_object* first = json_object_array_get_idx(log.get(), 0);
    EXPECT_EQ(JsonStr(first, "arg.grant_type"), "authorization_code");
    EXPECT_EQ(JsonStr(first, "arg.code"), "<redacted>");
    // Record 2 is the account query. The token has been revoked since, so "valid" shows that its
    // state was noted when the request was served.
    EXPECT_EQ(JsonStr(json_object_array_get_idx(log.get(), 2), "token_state"), "valid");
    const std::string text = fake.AllLogText();
    // The last element is spelled out as a std::string because all values in the braces must have
    // one type for the loop to take them.
    for (const std::string& secret : {code, token, refresh, a.accessToken, a.refreshToken,
                                      std::string("placeholdersec0")}) {
        // Searching for an empty string finds it at position 0, which would look like a leak, so a
        // secret that was never issued is reported as such.
        ASSERT_FALSE(secret.empty());
        EXPECT_EQ(text.find(secret), std::string::npos) << "a secret in the log";
    }
    // Even the word that precedes a token is absent, so no Authorization header was logged in any
    // form.
    EXPECT_EQ(text.find("Bearer"), std::string::npos);
}

// --- moves, cursors, longpolls and edits made by another device ----------

TEST(FakeDropbox, MoveV2MovesSubtreesKeepingIdsAndRevs) {
    START_FAKE(fake);
    FakeAccount a = fake.CreateAccount();
    const std::string tok = a.accessToken;
    fake.PutFile(a.id, "/Work/Plan.txt", "plan");
    fake.PutFile(a.id, "/Work/Deep/Notes.md", "notes");
    std::map<std::string, FakeEntry> before;
    // Kept by lower-case path from before the move; the ids and revs in it serve the whole test,
    // even after the entries have other paths.
    for (const FakeEntry& e : fake.Entries(a.id)) before[e.pathLower] = e;

    // The source is given in lower case and the target in mixed case: the lookup ignores case,
    // while the new display path is taken from the target. The missing parents are made on the
    // way.
    Resp r = Rpc(tok, "files/move_v2", "{\"from_path\": \"/work\", \"to_path\": \"/Archive/2024/Work\"}");
    ASSERT_EQ(r.status, 200) << r.body;
    json_object* meta = nullptr;
    ASSERT_TRUE(json_object_object_get_ex(r.json(), "metadata", &meta)) << r.body;
    EXPECT_EQ(Tag(meta), "folder");
    EXPECT_EQ(JsonStr(meta, "path_display"), "/Archive/2024/Work");
    EXPECT_EQ(JsonStr(meta, "id"), before["/work"].id);
    std::map<std::string, FakeEntry> after;
    for (const FakeEntry& e : fake.Entries(a.id)) after[e.pathLower] = e;
    // The six are /archive, /archive/2024, the moved folder and the three entries below it. The
    // size is checked before the map is read with brackets, since that would add an empty entry
    // for each missing path.
    EXPECT_EQ(after.size(), 6u) << "the two parents made, nothing left behind";
    for (const char* gone : {"/work", "/work/plan.txt", "/work/deep", "/work/deep/notes.md"})
        EXPECT_EQ(after.count(gone), 0u) << gone;
    const std::pair<const char*, const char*> moved[] = {
        {"/work/plan.txt", "/archive/2024/work/plan.txt"},
        {"/work/deep", "/archive/2024/work/deep"},
        {"/work/deep/notes.md", "/archive/2024/work/deep/notes.md"}};
    for (const auto& m : moved) {
        // References into a std::map stay valid while others are added, so both can be held at
        // once. A path missing after the move yields an empty entry, which differs from the old
        // id.
        const FakeEntry &was = before[m.first], &now = after[m.second];
        EXPECT_EQ(now.id, was.id) << m.second;
        EXPECT_EQ(now.rev, was.rev) << m.second;
        EXPECT_EQ(now.contentHash, was.contentHash) << m.second;
    }
    // Only the moved folder's part of the path is rewritten; the names below it keep their own
    // letter case.
    EXPECT_EQ(after["/archive/2024/work/deep/notes.md"].pathDisplay, "/Archive/2024/Work/Deep/Notes.md");
    EXPECT_EQ(fake.Content(a.id, "/archive/2024/work/deep/notes.md"), "notes");

    // By id, onto a taken name with autorename; then a change of letter case only.
    fake.PutFile(a.id, "/Taken.txt", "t");
    // An id works as the source because the first move did not change it, so the client need not
    // know where the file is now.
    r = Rpc(tok, "files/move_v2", "{\"from_path\": \"" + before["/work/plan.txt"].id +
                                      "\", \"to_path\": \"/Taken.txt\", \"autorename\": true}");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(JsonStr(r.json(), "metadata.path_display"), "/Taken (1).txt");
    EXPECT_EQ(JsonStr(r.json(), "metadata.rev"), before["/work/plan.txt"].rev);
    // The target differs in letter case alone. This counts as a real move and must also renew the
    // display paths of everything below, whereas moving onto exactly the same path is refused.
    r = Rpc(tok, "files/move_v2", "{\"from_path\": \"/Archive/2024/Work\", \"to_path\": \"/Archive/2024/WORK\"}");
    ASSERT_EQ(r.status, 200) << r.body;
    JsonPtr deep = fake.Metadata(a.id, "/archive/2024/work/deep/notes.md");
    EXPECT_EQ(JsonStr(deep.get(), "path_display"), "/Archive/2024/WORK/Deep/Notes.md");
    EXPECT_EQ(JsonStr(deep.get(), "id"), before["/work/deep/notes.md"].id);
}

// No row may change anything, so the rows do not depend on each other and one comparison of the
// tree after the loop covers all of them.
TEST(FakeDropbox, MoveV2Refusals) {
    START_FAKE(fake);
    FakeAccount a = fake.CreateAccount();
    fake.PutFile(a.id, "/A/f.txt", "f");
    fake.PutFile(a.id, "/B/g.txt", "g");
    const std::vector<std::string> tree = Snapshot(fake, a.id);
    // In the row for a move into itself the target starts with "/a" and not "/A", so the nesting
    // has to be found without regard to case.
    struct Case {
        const char* what;
        std::string arg;
        long status;
        std::string inBody;
    } cases[] = {
        {"missing source", "{\"from_path\": \"/nope\", \"to_path\": \"/x\"}", 409, "\"from_lookup/not_found/"},
        {"malformed source", "{\"from_path\": \"/A//f.txt\", \"to_path\": \"/x\"}", 409, "\"from_lookup/malformed_path/"},
        {"onto a file", "{\"from_path\": \"/A\", \"to_path\": \"/b/G.TXT\"}", 409, "\"to/conflict/file/"},
        {"onto a folder", "{\"from_path\": \"/A/f.txt\", \"to_path\": \"/B\"}", 409, "\"to/conflict/folder/"},
        {"below a file", "{\"from_path\": \"/A\", \"to_path\": \"/B/g.txt/A\"}", 409, "\"to/conflict/file_ancestor/"},
        {"into itself", "{\"from_path\": \"/A\", \"to_path\": \"/a/inner/A\"}", 409, "\"cant_move_folder_into_itself/"},
        {"onto itself", "{\"from_path\": \"/A\", \"to_path\": \"/A\"}", 409, "\"duplicated_or_nested_paths/"},
        {"disallowed name", "{\"from_path\": \"/A/f.txt\", \"to_path\": \"/B/desktop.ini\"}", 409, "\"to/disallowed_name/"},
        {"the root as target", "{\"from_path\": \"/A\", \"to_path\": \"/\"}", 409, "\"to/malformed_path/"},
        {"no target", "{\"from_path\": \"/A\"}", 400, "missing required field 'to_path'"},
        {"unknown field", "{\"from_path\": \"/A\", \"to_path\": \"/C\", \"x\": 1}", 400, "unknown field 'x'"},
    };
    for (const Case& c : cases) {
        Resp r = Rpc(a.accessToken, "files/move_v2", c.arg);
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.body;
        EXPECT_NE(r.body.find(c.inBody), std::string::npos) << c.what << ": " << r.body;
    }
    EXPECT_EQ(Snapshot(fake, a.id), tree) << "a refused move changes nothing";
    // More entries than one move takes.
    fake.Configure("{\"move_max_entries\": 1}");
    Resp r = Rpc(a.accessToken, "files/move_v2", "{\"from_path\": \"/A\", \"to_path\": \"/C\"}");
    EXPECT_EQ(r.status, 409);
    EXPECT_NE(r.body.find("\"too_many_files/"), std::string::npos) << r.body;
}

TEST(FakeDropbox, ContinueSeesEditsOfAnotherDevice) {
    START_FAKE(fake);
    FakeAccount a = fake.CreateAccount();
    fake.PutFile(a.id, "/Docs/a.txt", "a");
    const std::string tok = a.accessToken;
    // Taken after the first file is there, so the pages below tell only of the edits made by the
    // table.
    std::string cursor = LatestCursor(tok, "");
    ASSERT_NE(cursor, "");
    // The metadata lives until the end of the full expression, which is long enough for JsonStr to
    // read the id from it.
    auto idOf = [&](const std::string& path) { return JsonStr(fake.Metadata(a.id, path).get(), "id"); };
    // One change and the page that must report it. The actions capture the test's locals by
    // reference, so the table may not outlive them.
    struct Edit {
        const char* what;
        std::function<void()> act;
        std::vector<Seen> expect;
        std::string movedFrom;  // the old path of a moved entry: its id must come along
    };
    std::map<std::string, std::string> ids;  // old path -> id, taken before each edit
    // The edits run in order on one tree, and later ones use files and folders left by earlier
    // ones. The order within each expected list counts too: a move shows the old path as deleted
    // before the new path.
    const std::vector<Edit> edits = {
        {"create a file", [&] { fake.PutFile(a.id, "/Docs/new.txt", "n"); }, {{"file", "/docs/new.txt"}}, ""},
        {"modify it", [&] { fake.PutFile(a.id, "/Docs/new.txt", "changed"); }, {{"file", "/docs/new.txt"}}, ""},
        {"create a folder", [&] { fake.MakeFolder(a.id, "/Docs/Sub"); }, {{"folder", "/docs/sub"}}, ""},
        {"move a file", [&] { fake.MoveEntry(a.id, "/Docs/new.txt", "/Docs/Sub/moved.txt"); },
         {{"deleted", "/docs/new.txt"}, {"file", "/docs/sub/moved.txt"}}, "/docs/new.txt"},
        {"move a folder", [&] { fake.MoveEntry(a.id, "/Docs/Sub", "/Other"); },
         {{"deleted", "/docs/sub"}, {"folder", "/other"}, {"file", "/other/moved.txt"}}, "/docs/sub"},
        {"move through the API", [&] { Rpc(tok, "files/move_v2", "{\"from_path\": \"/Docs/a.txt\", \"to_path\": \"/b.txt\"}"); },
         {{"deleted", "/docs/a.txt"}, {"file", "/b.txt"}}, "/docs/a.txt"},
        {"change only the letter case", [&] { fake.MoveEntry(a.id, "/Other", "/OTHER"); }, {}, ""},
        {"delete a folder", [&] { fake.DeleteEntry(a.id, "/Other"); }, {{"deleted", "/other"}}, ""},
        {"a folder with a file", [&] { fake.PutFile(a.id, "/Again/old.txt", "o"); },
         {{"folder", "/again"}, {"file", "/again/old.txt"}}, ""},
        // Else the file would be thought still there.
        {"the folder deleted and made again",
         [&] {
             // The expected page names the folder as deleted but not old.txt below it: a deleted
             // folder stands for everything it held.
             fake.DeleteEntry(a.id, "/Again");
             fake.MakeFolder(a.id, "/Again");
         },
         {{"deleted", "/again"}, {"folder", "/again"}}, ""},
        {"a folder moved away and another moved in",
         [&] {
             // The two moves meet at /Again. The page must report it as deleted before it names
             // the new folder there, or a client would mix what came from /Docs with what went to
             // /Gone.
             fake.MoveEntry(a.id, "/Again", "/Gone");
             fake.MoveEntry(a.id, "/Docs", "/Again");
         },
         {{"folder", "/gone"}, {"deleted", "/docs"}, {"deleted", "/again"}, {"folder", "/again"}}, ""},
    };
    for (const Edit& e : edits) {
        // Has to happen before the edit; afterwards nothing is left at the old path to read the id
        // from.
        if (!e.movedFrom.empty()) ids[e.movedFrom] = idOf(e.movedFrom);
        e.act();
        Resp r = Rpc(tok, "files/list_folder/continue", CursorArg(cursor));
        ASSERT_EQ(r.status, 200) << e.what << ": " << r.body;
        std::vector<Seen> seen = EntriesOf(r.json());
        EXPECT_EQ(seen, e.expect) << e.what << ": " << r.body;
        // After a move entry 0 is the deleted old path and entry 1 the new one, which carries the
        // id. The size is checked because a failed comparison above does not end the test.
        if (!e.movedFrom.empty() && seen.size() >= 2) {
            EXPECT_EQ(seen[1].id, ids[e.movedFrom]) << e.what;
        }
        // Moving on to the new cursor keeps this edit out of the next page.
        cursor = JsonStr(r.json(), "cursor");
    }
    JsonPtr file = fake.Metadata(a.id, "/b.txt");
    // The file began as /Docs/a.txt and was moved through the API; its content must have come
    // along.
    EXPECT_EQ(JsonStr(file.get(), "content_hash"), ContentHash("a"));

    // Told to, the fake lists a change of letter case too: the entry, its new name, its id.
    fake.Configure("{\"list_case_renames\": true}");
    const std::string id = idOf("/b.txt");
    fake.MoveEntry(a.id, "/b.txt", "/B.TXT");
    Resp r = Rpc(tok, "files/list_folder/continue", CursorArg(cursor));
    std::vector<Seen> seen = EntriesOf(r.json());
    ASSERT_EQ(seen.size(), 1u) << r.body;
    EXPECT_EQ(seen[0].id, id);
    EXPECT_NE(r.body.find("\"path_display\": \"/B.TXT\""), std::string::npos) << r.body;
}

TEST(FakeDropbox, LatestCursorAndWhenCursorsStopWorking) {
    START_FAKE(fake);
    FakeAccount a = fake.CreateAccount(), b = fake.CreateAccount();
    fake.PutFile(a.id, "/Docs/old.txt", "o");
    const std::string tok = a.accessToken;

    // The latest cursor holds no entries and sees only what comes after it.
    Resp r = Rpc(tok, "files/list_folder/get_latest_cursor", "{\"path\": \"/Docs\", \"recursive\": true}");
    // Only this cursor is for /Docs, so of the two files added below, the one outside the folder
    // must not appear.
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body.find("entries"), std::string::npos) << r.body;
    const std::string latest = JsonStr(r.json(), "cursor");
    fake.PutFile(a.id, "/Docs/later.txt", "l");
    fake.PutFile(a.id, "/Elsewhere.txt", "e");
    r = Rpc(tok, "files/list_folder/continue", CursorArg(latest));
    EXPECT_EQ(EntriesOf(r.json()), (std::vector<Seen>{{"file", "/docs/later.txt"}})) << r.body;

    // The root must be written as an empty string here as well, and a limit of 0 is refused as a
    // fault in the request, hence 400 and not 409.
    struct Case {
        const char* arg;
        long status;
        const char* inBody;
    } refused[] = {
        {"{\"path\": \"/nope\"}", 409, "\"path/not_found/"},
        {"{\"path\": \"/Docs/old.txt\"}", 409, "\"path/not_folder/"},
        {"{\"path\": \"/\"}", 400, "empty string"},
        {"{\"path\": \"\", \"limit\": 0}", 400, "limit"},
    };
    for (const Case& c : refused) {
        Resp e = Rpc(tok, "files/list_folder/get_latest_cursor", c.arg);
        EXPECT_EQ(e.status, c.status) << c.arg << ": " << e.body;
        EXPECT_NE(e.body.find(c.inBody), std::string::npos) << c.arg << ": " << e.body;
    }

    // Cursors that no longer work, and what continue says about each.
    fake.MakeFolder(a.id, "/Gone");
    fake.MakeFolder(a.id, "/Replaced");
    // All four cursors are good when issued. The two folder cursors go stale through the edits
    // that follow, and the other account's is refused only because it is sent with the wrong
    // token.
    const std::string gone = LatestCursor(tok, "/Gone"), replaced = LatestCursor(tok, "/Replaced");
    const std::string root = LatestCursor(tok, ""), other = LatestCursor(b.accessToken, "");
    fake.DeleteEntry(a.id, "/Gone");
    fake.MoveEntry(a.id, "/Replaced", "/Moved");
    // A new folder now stands at the old path. The cursor still belongs to the folder that was
    // moved away, so the answer is reset and not path/not_found.
    fake.MakeFolder(a.id, "/Replaced");
    struct Stale {
        const char* what;
        std::string token, cursor;
        const char* summary;
    } stale[] = {
        {"its folder deleted", tok, gone, "path/not_found/"},
        {"another folder in its folder's place", tok, replaced, "reset/"},
        {"another account's", tok, other, "reset/"},
        {"unknown", tok, "AAAAAAAAnever-issued", "reset/"},
    };
    for (const Stale& c : stale) {
        Resp e = Rpc(c.token, "files/list_folder/continue", CursorArg(c.cursor));
        EXPECT_EQ(e.status, 409) << c.what;
        // Searching backwards from position 0 can match only at the start, so this checks a prefix
        // and leaves the rest of the summary open.
        EXPECT_EQ(JsonStr(e.json(), "error_summary").rfind(c.summary, 0), 0u) << c.what << ": " << e.body;
    }
    // A reset of one account's cursors: its cursors reset, the other account's go on.
    EXPECT_GT(fake.ResetCursors(a.id), 0);
    // The root cursor outlived the edits above, so it is the reset itself that stops it.
    r = Rpc(tok, "files/list_folder/continue", CursorArg(root));
    EXPECT_EQ(JsonStr(r.json(), "error_summary"), "reset/..") << r.body;
    // This is the cursor refused above as another account's; with its own token it works, even
    // after the reset of the first account.
    EXPECT_EQ(Rpc(b.accessToken, "files/list_folder/continue", CursorArg(other)).status, 200);
}

TEST(FakeDropbox, LongpollWakesOnEditsWithoutHoldingUpOtherRequests) {
    START_FAKE(fake);
    FakeAccount a = fake.CreateAccount();
    const std::string tok = a.accessToken;
    fake.PutFile(a.id, "/W/a.txt", "a");
    fake.MakeFolder(a.id, "/W/Sub");
    // Each edit runs while a longpoll waits. The table covers direct edits in the fake as well as
    // a write through the API, and the deletion relies on the file made by the first row.
    const std::pair<const char*, std::function<void()>> edits[] = {
        {"create a file", [&] { fake.PutFile(a.id, "/W/new.txt", "n"); }},
        {"modify a file", [&] { fake.PutFile(a.id, "/W/a.txt", "a2"); }},
        {"create a folder", [&] { fake.MakeFolder(a.id, "/W/Folder"); }},
        {"move a folder", [&] { fake.MoveEntry(a.id, "/W/Sub", "/W/Sub2"); }},
        {"delete a file", [&] { fake.DeleteEntry(a.id, "/W/new.txt"); }},
        {"upload through the API", [&] { Content(tok, "files/upload", "{\"path\": \"/W/up.bin\"}", "u"); }},
    };
    for (const auto& e : edits) {
        // A fresh cursor for each edit; with an old one the earlier edits would end the wait at
        // once.
        std::future<Resp> poll = LongpollAsync(LatestCursor(tok, "/W"));
        // Waits until the fake holds the poll, as an edit made too early would not show that a
        // waiting poll wakes. The message takes the answer only if there is one, since get() would
        // otherwise block.
        ASSERT_TRUE(fake.AwaitLongpolls(a.id)) << e.first << ": " << (Ready(poll, 0) ? poll.get().body : "");
        EXPECT_FALSE(Ready(poll, 200)) << e.first << ": answered before any change";
        // Other requests are served meanwhile.
        EXPECT_EQ(Rpc(tok, "users/get_space_usage", "null").status, 200) << e.first;
        // Checked again after the other request, so that request was served while the poll was
        // still open and not after it had ended.
        EXPECT_FALSE(Ready(poll, 0)) << e.first;
        e.second();
        ASSERT_TRUE(Ready(poll, 1000)) << e.first << ": no answer within a second of the change";
        Resp r = poll.get();
        EXPECT_EQ(r.status, 200) << e.first << ": " << r.body;
        EXPECT_EQ(r.body, "{\"changes\": true}") << e.first;
        // No poll may be left over, or the next round's AwaitLongpolls could be satisfied by the
        // old one.
        EXPECT_EQ(fake.WaitingLongpolls(a.id), 0) << e.first;
    }

    // A change elsewhere wakes nobody; the wait ends with no changes (and the backoff, when asked for).
    fake.Configure("{\"longpoll_max_wait\": 1, \"longpoll_backoff\": 5}");
    std::future<Resp> poll = LongpollAsync(LatestCursor(tok, "/W"));
    // There is no need to wait for the poll to arrive first: an edit outside /W must not matter
    // before or during the wait.
    fake.PutFile(a.id, "/Elsewhere/x.txt", "x");
    ASSERT_TRUE(Ready(poll, 5000));
    EXPECT_EQ(poll.get().body, "{\"changes\": false, \"backoff\": 5}");

    // A reset while waiting ends the wait: continue then says reset.
    fake.Configure("{\"longpoll_max_wait\": null, \"longpoll_backoff\": null}");
    const std::string cursor = LatestCursor(tok, "");
    poll = LongpollAsync(cursor);
    ASSERT_TRUE(fake.AwaitLongpolls(a.id));
    fake.ResetCursors();
    ASSERT_TRUE(Ready(poll, 1000));
    EXPECT_NE(poll.get().body.find("true"), std::string::npos);

    // Issued after the reset, so it is good. The rows about tokens and timeouts use it to have
    // just one thing wrong, while the older cursor serves as the stale one.
    const std::string live = LatestCursor(tok, "");
    // The timeouts of 10 and 481 lie on either side of the range from 30 to 480.
    struct Case {
        const char* what;
        std::vector<std::string> headers;
        std::string body;
        long status;
        const char* inBody;
    } refused[] = {
        {"with a token", {Bearer(tok), "Content-Type: application/json"}, CursorArg(live), 400, "Authorization"},
        {"a reset cursor", {"Content-Type: application/json"}, CursorArg(cursor), 409, "\"reset/"},
        {"timeout below 30", {"Content-Type: application/json"},
         "{\"cursor\": " + Quoted(live) + ", \"timeout\": 10}", 400, "timeout"},
        {"timeout above 480", {"Content-Type: application/json"},
         "{\"cursor\": " + Quoted(live) + ", \"timeout\": 481}", 400, "timeout"},
        {"no cursor", {"Content-Type: application/json"}, "{}", 400, "cursor"},
    };
    for (const Case& c : refused) {
        Resp r = Https({FakeService::NotifyHost(), "/2/files/list_folder/longpoll", c.headers, c.body});
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.body;
        EXPECT_NE(r.body.find(c.inBody), std::string::npos) << c.what << ": " << r.body;
    }
    // On the RPC host the route is not served.
    Resp r = Https({FakeService::RpcHost(), "/2/files/list_folder/longpoll", {"Content-Type: application/json"},
                    CursorArg(live)});
    // Even with a good cursor and no token the route is refused here, so a client has to use the
    // notify host.
    EXPECT_EQ(r.status, 400) << r.body;
}

TEST(FakeDropbox, UpdateModeCommitsOnlyOverTheBaseRev) {
    START_FAKE(fake);
    FakeAccount a = fake.CreateAccount();
    const std::string tok = a.accessToken;
    // One commit through either route: the whole-file upload, or a session's finish.
    auto commit = [&](bool session, const std::string& arg, const std::string& data) {
        // Both ways take the same commit argument and return the same kind of metadata, which lets
        // the loop below run one set of checks for each.
        if (!session) return Content(tok, "files/upload", arg, data);
        Resp s = Content(tok, "files/upload_session/start", "null", data);
        // All bytes went in with the start, so the finish is empty and its offset is the size of
        // the data: 2 for "v2".
        return Content(tok, "files/upload_session/finish",
                       "{\"cursor\": {\"session_id\": " + Quoted(JsonStr(s.json(), "session_id")) +
                           ", \"offset\": " + std::to_string(data.size()) + "}, \"commit\": " + arg + "}",
                       "");
    };
    // Builds the commit argument with the rev that the file is expected to have. The text in more
    // is pasted before the closing brace, so it must begin with a comma.
    auto update = [](const std::string& path, const std::string& rev, const std::string& more = "") {
        return "{\"path\": " + Quoted(path) + ", \"mode\": {\".tag\": \"update\", \"update\": " + Quoted(rev) + "}" +
               more + "}";
    };
    for (bool session : {false, true}) {
        const std::string route = session ? "session" : "upload";
        // Each route gets a file of its own, so the second round does not start from what the
        // first left behind.
        const std::string path = "/U/" + route + ".txt";
        const std::string base = JsonStr(fake.PutFile(a.id, path, "v1").get(), "rev");

        Resp r = commit(session, update(path, base), "v2");
        ASSERT_EQ(r.status, 200) << route << ": " << r.body;
        // The commit has replaced base, so rev2 is now the one a writer must name.
        const std::string rev2 = JsonStr(r.json(), "rev");
        EXPECT_NE(rev2, base) << route;
        EXPECT_EQ(JsonStr(r.json(), "content_hash"), ContentHash("v2")) << route;

        // The base rev is stale now: a conflict, or a conflicted copy beside the file.
        r = commit(session, update(path, base), "v3");
        EXPECT_EQ(r.status, 409) << route;
        EXPECT_EQ(JsonStr(r.json(), "error_summary"), "path/conflict/file/..") << route << ": " << r.body;
        // Autorename in update mode names the copy "(conflicted copy)", not "(1)" as in add mode,
        // and the call succeeds although the file itself was not updated.
        r = commit(session, update(path, base, ", \"autorename\": true"), "v3");
        ASSERT_EQ(r.status, 200) << route << ": " << r.body;
        EXPECT_EQ(JsonStr(r.json(), "path_display"), "/U/" + route + " (conflicted copy).txt") << route;
        EXPECT_EQ(fake.Content(a.id, path), "v2") << route << ": the newer version stays";
        // The same bytes as the file holds are no conflict: nothing is written.
        r = commit(session, update(path, base), "v2");
        EXPECT_EQ(r.status, 200) << route << ": " << r.body;
        EXPECT_EQ(JsonStr(r.json(), "rev"), rev2) << route;
        // Strict: a base rev whose file is gone is a conflict too; not strict, the file is written.
        fake.DeleteEntry(a.id, path);
        // Rev2 was the newest version, so it is the missing file alone that makes the strict
        // commit fail.
        r = commit(session, update(path, rev2, ", \"strict_conflict\": true"), "v4");
        EXPECT_EQ(JsonStr(r.json(), "error_summary"), "path/conflict/file/..") << route << ": " << r.body;
        // The same argument without the strict flag creates the file again, even though its base
        // rev no longer exists.
        r = commit(session, update(path, rev2), "v4");
        EXPECT_EQ(r.status, 200) << route << ": " << r.body;
        EXPECT_EQ(fake.Content(a.id, path), "v4") << route;
    }
}

TEST(FakeDropbox, FileMetadataCarriesTheContentHashInEveryAnswer) {
    START_FAKE(fake);
    FakeAccount a = fake.CreateAccount();
    const std::string tok = a.accessToken;
    // Two blocks, so a hash that takes the data in one piece gives another result.
    const std::string data = Pattern(4194304 + 1000);  // one whole block and part of another
    const std::string hash = ContentHash(data);
    // Taken before the upload, so that the file appears in the page that continue returns.
    const std::string cursor = LatestCursor(tok, "");

    Resp up = Content(tok, "files/upload", "{\"path\": \"/H/data.bin\"}", data);
    ASSERT_EQ(up.status, 200) << up.body;
    Resp mv = Rpc(tok, "files/move_v2", "{\"from_path\": \"/H/data.bin\", \"to_path\": \"/H/moved.bin\"}");
    Resp meta = Rpc(tok, "files/get_metadata", "{\"path\": \"/H/moved.bin\"}");
    Resp list = Rpc(tok, "files/list_folder", "{\"path\": \"/H\"}");
    Resp cont = Rpc(tok, "files/list_folder/continue", CursorArg(cursor));
    Resp down = Download(tok, "{\"path\": \"/H/moved.bin\"}");
    JsonPtr result = ParseJson(Header(down.headers, "Dropbox-API-Result"));
    // Takes the last entry because a page can also hold the folder /H, which the upload made. The
    // pointer belongs to the answer's own tree, so json() may not be called on that answer again
    // before it is used.
    auto lastEntry = [](Resp& r) {
        json_object* entries = nullptr;
        json_object_object_get_ex(r.json(), "entries", &entries);
        size_t n = entries ? json_object_array_length(entries) : 0;
        return n ? json_object_array_get_idx(entries, n - 1) : nullptr;
    };
    // The move wraps its metadata one level deeper, so its row is left null here and filled in by
    // the loop.
    const std::pair<const char*, json_object*> answers[] = {
        {"upload", up.json()},
        {"move_v2", nullptr},
        {"get_metadata", meta.json()},
        {"list_folder", lastEntry(list)},
        {"list_folder/continue", lastEntry(cont)},
        {"download result", result.get()},
    };
    for (const auto& ans : answers) {
        json_object* doc = ans.second;
        json_object* m = nullptr;
        // A null document marks the move's row, whose entry sits in the "metadata" member of the
        // answer.
        if (!doc && json_object_object_get_ex(mv.json(), "metadata", &m)) doc = m;
        EXPECT_EQ(JsonStr(doc, "content_hash"), hash) << ans.first;
        EXPECT_EQ(JsonInt(doc, "size"), static_cast<long long>(data.size())) << ans.first;
    }
}

TEST(FakeDropbox, FaultRulesByPatternWindowAndToken) {
    START_FAKE(fake);
    FakeAccount a = fake.CreateAccount({"", "", -1, -1, true});
    const std::string tok = a.accessToken;

    // A pattern of routes, every request until removed.
    const long long mark = fake.LogMark();
    // The asterisk takes in list_folder and the routes below it, and -1 keeps the rule active
    // until it is removed.
    const int burst = fake.AddFault(FaultRule{"server_error", "/2/files/list_folder*", -1, 0, 0, "\"status\": 503"});
    EXPECT_EQ(Rpc(tok, "files/list_folder", "{\"path\": \"\"}").status, 503);
    // The cursor "x" is not a real one, yet the answer is 503 and not a reset: the fault comes
    // before the request is looked at.
    EXPECT_EQ(Rpc(tok, "files/list_folder/continue", CursorArg("x")).status, 503);
    // Outside the pattern, so it gets its ordinary answer for a missing path and does not count as
    // a hit.
    EXPECT_EQ(Rpc(tok, "files/get_metadata", "{\"path\": \"/x\"}").status, 409);
    EXPECT_EQ(fake.FaultHits(burst), 2);
    EXPECT_TRUE(fake.RemoveFault(burst));
    EXPECT_EQ(Rpc(tok, "files/list_folder", "{\"path\": \"\"}").status, 200);
    std::vector<LoggedRequest> logged = fake.Requests("/2/files/list_folder*", mark);
    // The two refused requests and the one after the removal make three. The last has no fault
    // noted against it.
    ASSERT_EQ(logged.size(), 3u);
    EXPECT_EQ(logged[0].fault, "server_error");
    EXPECT_EQ(logged[0].status, 503);
    EXPECT_EQ(logged[2].fault, "");
    EXPECT_LE(logged[0].started, logged[0].time);
    EXPECT_LT(logged[0].seq, logged[1].seq);
    // Without the asterisk the name must match exactly, so the continue request drops out and two
    // remain.
    EXPECT_EQ(fake.CountRequests("/2/files/list_folder", mark), 2);

    // A time window: every write in it is refused, then they pass again.
    fake.AddFault(FaultRule{"rate_limit", "/2/files/create_folder_v2", -2, 0, 2.0,
                            "\"reason\": \"too_many_write_operations\", \"retry_after\": 2"});
    for (int i = 0; i < 3; ++i) {
        Resp r = Rpc(tok, "files/create_folder_v2", "{\"path\": \"/F" + std::to_string(i) + "\"}");
        EXPECT_EQ(r.status, 429) << i;
        EXPECT_EQ(Header(r.headers, "Retry-After"), "2");
        EXPECT_NE(r.body.find("too_many_write_operations"), std::string::npos) << r.body;
    }
    // 2.2 seconds, slightly more than the window, so the next write must pass. The folder it makes
    // is looked up again further down.
    usleep(2200 * 1000);
    EXPECT_EQ(Rpc(tok, "files/create_folder_v2", "{\"path\": \"/F9\"}").status, 200);

    // A route's 409 without carrying the request out.
    fake.AddFault(FaultRule{"route_error", "/2/files/upload", -2, 0, 0, "\"error\": \"path/insufficient_space\""});
    Resp r = Content(tok, "files/upload", "{\"path\": \"/q.txt\"}", "q");
    EXPECT_EQ(r.status, 409);
    EXPECT_EQ(JsonStr(r.json(), "error_summary"), "path/insufficient_space/..") << r.body;
    // Nothing may be stored, because the fault takes the place of the upload and does not follow
    // it.
    EXPECT_EQ(fake.Metadata(a.id, "/q.txt"), nullptr);

    // Expired for the files routes until the client gets a new token.
    fake.AddFault("{\"kind\": \"expired_token\", \"endpoint\": \"/2/files/*\", \"until_refresh\": true}");
    r = Rpc(tok, "files/get_metadata", "{\"path\": \"/F9\"}");
    EXPECT_EQ(r.status, 401);
    EXPECT_NE(r.body.find("expired_access_token"), std::string::npos) << r.body;
    EXPECT_EQ(Rpc(tok, "users/get_space_usage", "null").status, 200) << "other routes are spared";
    // Getting a new token is what lifts the fault, but only for the new one: the old token is
    // still refused at the end, so the rule goes by token and not by time.
    Resp t = Form(FakeService::OAuthHost(), "grant_type=refresh_token&refresh_token=" + a.refreshToken +
                                                "&client_id=0placeholder0id&client_secret=placeholdersec0");
    ASSERT_EQ(t.status, 200) << t.body;
    const std::string renewed = JsonStr(t.json(), "access_token");
    EXPECT_EQ(Rpc(renewed, "files/get_metadata", "{\"path\": \"/F9\"}").status, 200);
    EXPECT_EQ(Rpc(tok, "files/get_metadata", "{\"path\": \"/F9\"}").status, 401) << "the old token stays refused";
}

TEST(FakeDropbox, UploadSessionFinishBatchCommitsEachEntryOnItsOwn) {
    START_FAKE(fake);
    FakeAccount a = fake.CreateAccount();
    const std::string tok = a.accessToken;
    fake.PutFile(a.id, "/B/taken.txt", "other");
    // A session with these bytes, closed or not.
    auto session = [&](const std::string& data, bool close) {
        // Closing means that no more bytes will come. The batch route asks for it and refuses a
        // session that is still open.
        Resp r = Content(tok, "files/upload_session/start", close ? "{\"close\": true}" : "null", data);
        return JsonStr(r.json(), "session_id");
    };
    // The offset must equal the number of bytes in the session, as the batch itself carries no
    // content.
    auto entry = [](const std::string& sid, size_t offset, const std::string& path) {
        return "{\"cursor\": {\"session_id\": " + Quoted(sid) + ", \"offset\": " + std::to_string(offset) +
               "}, \"commit\": {\"path\": " + Quoted(path) + "}}";
    };
    const std::string one = session("one", true), two = session("two!", true), open = session("open", false);
    const std::string wrong = session("wrong", true), clash = session("clash", true);
    // Two entries are good and four fail: one session is open, one has offset 2 for its 5 bytes,
    // one meets a different file, and the last names a session that the first entry has used up.
    // The answer is still 200, with a result for each.
    Resp r = Rpc(tok, "files/upload_session/finish_batch_v2",
                 "{\"entries\": [" + entry(one, 3, "/B/one.txt") + ", " + entry(two, 4, "/B/two.txt") + ", " +
                     entry(open, 4, "/B/open.txt") + ", " + entry(wrong, 2, "/B/wrong.txt") + ", " +
                     entry(clash, 5, "/B/taken.txt") + ", " + entry(one, 3, "/B/again.txt") + "]}");
    ASSERT_EQ(r.status, 200) << r.body;
    json_object* entries = nullptr;
    ASSERT_TRUE(json_object_object_get_ex(r.json(), "entries", &entries)) << r.body;
    ASSERT_EQ(json_object_array_length(entries), 6u) << r.body;
    // One row for each entry of the batch, in the same order, since a result can be told apart
    // only by its position.
    struct Want {
        const char* tag;
        const char* detail;  // success: path_display; failure: the failure's summary, as tags
    } want[] = {
        {"success", "/B/one.txt"},
        {"success", "/B/two.txt"},
        {"failure", "lookup_failed/not_closed"},
        {"failure", "lookup_failed/incorrect_offset"},
        {"failure", "path/conflict"},
        {"failure", "lookup_failed/not_found"},
    };
    for (size_t i = 0; i < 6; ++i) {
        json_object* e = json_object_array_get_idx(entries, i);
        EXPECT_EQ(Tag(e), want[i].tag) << i;
        if (std::string(want[i].tag) == "success") {
            EXPECT_EQ(JsonStr(e, "path_display"), want[i].detail) << i;
            EXPECT_NE(JsonStr(e, "content_hash"), "") << i;
            continue;
        }
        json_object* f = nullptr;
        json_object_object_get_ex(e, "failure", &f);
        std::string tags;
        // Follows the tags inwards: each one names the member that holds the next level. A failure
        // tagged lookup_failed, whose member of that name is tagged not_closed, gives
        // "lookup_failed/not_closed". It stops at a level without a tag or without such a member.
        for (json_object* v = f; v && !Tag(v).empty();) {
            tags += (tags.empty() ? "" : "/") + Tag(v);
            json_object* inner = nullptr;
            if (!json_object_object_get_ex(v, Tag(v).c_str(), &inner)) break;
            v = inner;
        }
        // Compared as a prefix, as a conflict may name further levels below "path/conflict". A
        // missing failure leaves tags empty and fails here.
        EXPECT_EQ(tags.rfind(want[i].detail, 0), 0u) << i << ": " << json_object_to_json_string(e);
    }
    EXPECT_EQ(fake.Content(a.id, "/B/two.txt"), "two!");
    // The failed entry must not have touched the file whose name it wanted.
    EXPECT_EQ(fake.Content(a.id, "/B/taken.txt"), "other");
    EXPECT_EQ(fake.Metadata(a.id, "/B/open.txt"), nullptr);
    // An entry the batch refused leaves its session for a later try.
    r = Rpc(tok, "files/upload_session/finish_batch_v2", "{\"entries\": [" + entry(wrong, 5, "/B/wrong.txt") + "]}");
    EXPECT_NE(r.body.find("\"success\""), std::string::npos) << r.body;
    // When the list itself has the wrong type there are no entries to answer for, so the whole
    // request is refused.
    EXPECT_EQ(Rpc(tok, "files/upload_session/finish_batch_v2", "{\"entries\": 1}").status, 400);
}
