#include "fake_service.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <json-c/json.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include "harness.h"

namespace skytest {

// Drops one reference, so a JsonPtr must hold a reference of its own. Pointers that Walk or the
// json-c getters hand out are borrowed from their parent and must not be wrapped in one.
void JsonPut::operator()(json_object* p) const { json_object_put(p); }

// Returns null unless the text holds a complete value: a document cut off halfway leaves the
// tokener waiting for more, which is not success. Start relies on this when it reads a file that
// is still being written. The literal null also comes back as a null pointer.
JsonPtr ParseJson(const std::string& text) {
    json_tokener* tok = json_tokener_new();
    json_object* obj = json_tokener_parse_ex(tok, text.c_str(), static_cast<int>(text.size()));
    bool whole = json_tokener_get_error(tok) == json_tokener_success;
    json_tokener_free(tok);
    if (!whole) {
        json_object_put(obj);
        return nullptr;
    }
    return JsonPtr(obj);
}

// Follows a dotted path one key at a time: "a.b" looks up "a", then "b" inside it. The result is
// borrowed from `obj` and lives only as long as it does. A key that itself contains a dot cannot
// be reached this way.
static json_object* Walk(json_object* obj, const std::string& path) {
    size_t start = 0;
    while (obj && start <= path.size()) {
        size_t dot = path.find('.', start);
        std::string key = path.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        json_object* next = nullptr;
        // An array or scalar in the middle of the path ends the walk with null, like a missing
        // key. A key whose value is JSON null gives null as well, because json-c stores that as a
        // null pointer.
        if (!json_object_is_type(obj, json_type_object) || !json_object_object_get_ex(obj, key.c_str(), &next))
            return nullptr;
        obj = next;
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    return obj;
}

// A missing key, a JSON null and a value of another type all give "", so the caller cannot tell
// them from an empty string.
std::string JsonStr(json_object* obj, const std::string& path) {
    json_object* v = Walk(obj, path);
    return v && json_object_is_type(v, json_type_string) ? json_object_get_string(v) : "";
}

// Only a JSON integer counts: 5 is returned, while 5.0 or "5" gives the fallback.
long long JsonInt(json_object* obj, const std::string& path, long long fallback) {
    json_object* v = Walk(obj, path);
    return v && json_object_is_type(v, json_type_int) ? json_object_get_int64(v) : fallback;
}

namespace {

// A variable that is set but empty counts as unset.
std::string Env(const char* name, const char* fallback) {
    const char* v = getenv(name);
    return v && *v ? v : fallback;
}

// Yields a complete JSON string with its surrounding quotes, ready to be pasted into a body: a"b
// becomes "a\"b". The text belongs to the json-c object, so it is copied before the object is
// released.
std::string Quote(const std::string& s) {
    json_object* o = json_object_new_string_len(s.data(), static_cast<int>(s.size()));
    std::string out = json_object_to_json_string_ext(o, JSON_C_TO_STRING_PLAIN);
    json_object_put(o);
    return out;
}

// Percent-encodes slashes too, so an id or a path stays one URL segment or one query value: "/a b"
// becomes "%2Fa%20b".
std::string Escape(const std::string& s) {
    char* e = curl_easy_escape(nullptr, s.data(), static_cast<int>(s.size()));
    std::string out = e ? e : "";
    curl_free(e);
    return out;
}

// Each three bytes make 24 bits, written as four 6-bit digits: "Man" gives "TWFu". A tail is
// padded to four characters: "Ma" gives "TWE=" and "M" gives "TQ==".
std::string Base64(const std::string& in) {
    static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    // Written as i + 2 < size because size - 2 would wrap around to a huge value for inputs
    // shorter than two bytes.
    for (; i + 2 < in.size(); i += 3) {
        // The casts matter where char is signed: a byte of 0x80 or more would otherwise be
        // sign-extended, and v >> 18 would index far outside the 64-character table.
        unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8 | (unsigned char)in[i + 2];
        out += t[v >> 18];
        out += t[(v >> 12) & 63];
        out += t[(v >> 6) & 63];
        out += t[v & 63];
    }
    // One or two bytes are left here. The missing ones count as zero bits, and the third digit is
    // written only if there was a second byte.
    if (i < in.size()) {
        unsigned v = (unsigned char)in[i] << 16 | (i + 1 < in.size() ? (unsigned char)in[i + 1] << 8 : 0);
        out += t[v >> 18];
        out += t[(v >> 12) & 63];
        out += i + 1 < in.size() ? t[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::string Shorten(const std::string& s) { return s.size() > 400 ? s.substr(0, 400) + "..." : s; }

// libcurl may deliver a body in several pieces, hence the append. Returning anything other than
// the number of bytes offered would make it abort the transfer.
size_t Collect(char* data, size_t size, size_t n, void* out) {
    static_cast<std::string*>(out)->append(data, size * n);
    return size * n;
}

// Monotonic, so that setting the system clock during a test neither shortens nor stretches a
// deadline.
long long NowMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

}  // namespace

// The host getters read the environment at each call and fall back to the public names. RPC and
// OAuth share a default but have separate variables, so they can be pointed at different hosts.
std::string FakeService::RpcHost() { return Env("SKYTEST_RPC_HOST", "api.dropboxapi.com"); }
std::string FakeService::ContentHost() { return Env("SKYTEST_CONTENT_HOST", "content.dropboxapi.com"); }
std::string FakeService::NotifyHost() { return Env("SKYTEST_NOTIFY_HOST", "notify.dropboxapi.com"); }
std::string FakeService::OAuthHost() { return Env("SKYTEST_OAUTH_HOST", "api.dropboxapi.com"); }
std::string FakeService::WebHost() { return Env("SKYTEST_WEB_HOST", "www.dropbox.com"); }

FakeService::FakeService() { Start(Options()); }
FakeService::FakeService(const Options& opt) { Start(opt); }
FakeService::~FakeService() { Stop(); }

void FakeService::Start(const Options& opt) {
    static std::once_flag once;
    // Done once per process, however many fakes are started, and before the first curl handle is
    // made.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    stateDir_ = opt.stateDir.empty() ? TempDir() : opt.stateDir;
    const std::string ready = stateDir_ + "/ready.json";
    // With a reused state directory, the file of an earlier run would otherwise satisfy the first
    // poll and supply a port that is no longer valid.
    unlink(ready.c_str());

    std::vector<std::string> args = {"/usr/bin/python3", SKYTEST_FAKE_DROPBOX, "--state-dir", stateDir_,
                                     "--ready-file", ready};
    args.insert(args.end(), opt.extraArgs.begin(), opt.extraArgs.end());
    std::vector<char*> argv;
    // The pointers refer to the strings inside `args`, so `args` must be complete before this loop
    // and must not change afterwards. Building the array before the fork also spares the child any
    // allocation.
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    const std::string out = stateDir_ + "/fake.out", err = stateDir_ + "/fake.err";
    // Taken before the fork so that the child can compare it with its parent's pid.
    const pid_t parent = getpid();

    pid_ = fork();
    if (pid_ < 0) {
        error_ = "fork failed";
        return;
    }
    if (pid_ == 0) {
        // The fake goes when the test program goes, however it ends.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The death signal covers only a parent that dies after prctl; if it was already gone, the
        // child has a new parent and leaves here. Linux ties this signal to the thread that
        // forked, so the object should be constructed on a thread that outlives the fake.
        if (getppid() != parent) _exit(127);
        int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        int n = open("/dev/null", O_RDONLY | O_CLOEXEC);
        // The copies made by dup2 do not inherit close-on-exec, so descriptors 0 to 2 survive the
        // exec while the originals close. Failures leave through _exit, which does not run the
        // test program's exit handlers or flush its copied stdio buffers.
        if (o < 0 || e < 0 || n < 0 || dup2(n, 0) < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0) _exit(127);
        execv(argv[0], argv.data());
        // Reached only if execv failed. The parent then sees the child exit and reports it without
        // waiting for the deadline.
        _exit(127);
    }

    const long long deadline = NowMs() + opt.startTimeoutMs;
    while (NowMs() < deadline) {
        int status = 0;
        // Checked before the ready file, so an early exit is reported at once. The child is reaped
        // by this call, and clearing pid_ keeps Stop from signalling a pid the system may have
        // given to another process.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            error_ = "the fake exited: " + ReadFile(err);
            return;
        }
        // A half-written file parses to null and a document without a positive port is passed
        // over; both lead to another look 20 ms later.
        JsonPtr doc = ParseJson(ReadFile(ready));
        if (doc) {
            controlPort_ = static_cast<int>(JsonInt(doc.get(), "control_port", 0));
            if (controlPort_ > 0) return;
        }
        usleep(20000);
    }
    // The child is still running at this point, so Stop has to end it; error_ keeps the reason.
    error_ = "the fake did not get ready: " + ReadFile(err);
    Stop();
}

// May be called repeatedly, and the destructor calls it again. The pid_ check is essential: kill
// with -1 would signal every process this one is permitted to signal. The child gets three seconds
// to end on SIGTERM before it is killed.
void FakeService::Stop() {
    controlPort_ = 0;
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    const long long deadline = NowMs() + 3000;
    int status = 0;
    while (NowMs() < deadline) {
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return;
        }
        usleep(10000);
    }
    // SIGKILL cannot be caught or ignored, so the wait that follows can block without a deadline
    // of its own.
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
    pid_ = -1;
}

// Sends one request on a fresh handle and records no test failure itself. An HTTP error still
// returns its status and body; if the transfer fails, reply.status keeps its initial value.
HttpReply FakeService::Control(const std::string& method, const std::string& path,
                               const std::string& body) const {
    HttpReply reply;
    CURL* h = curl_easy_init();
    if (!h) return reply;
    const std::string url = "http://127.0.0.1:" + std::to_string(controlPort_) + path;
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    // An empty value removes the header. Otherwise libcurl may announce a larger body with
    // "Expect: 100-continue" and hold it back while waiting for an answer.
    headers = curl_slist_append(headers, "Expect:");
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    // Bypasses any proxy set in the environment, which could not reach this machine's loopback
    // port.
    curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
    // Keeps libcurl from using signals for timeouts, which would be unsafe in a test program with
    // several threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_TIMEOUT, 120L);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
    if (method != "GET") {
        // libcurl does not copy this buffer; `body` outlives the transfer because the caller holds
        // it. The explicit size lets an empty body, or one with zero bytes, go out as it is.
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    }
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &reply.body);
    if (curl_easy_perform(h) == CURLE_OK) curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &reply.status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(h);
    return reply;
}

// Anything but a 200 with parsable JSON is recorded as a non-fatal failure: the test runs on and
// the caller gets null. Where another status is an ordinary answer, as in Metadata, Content and
// FaultHits, Control is used directly.
JsonPtr FakeService::ControlJson(const std::string& method, const std::string& path,
                                 const std::string& body) const {
    HttpReply r = Control(method, path, body);
    JsonPtr doc = ParseJson(r.body);
    if (r.status != 200 || !doc) {
        ADD_FAILURE() << "fake control " << method << " " << path << " " << Shorten(body) << " -> "
                      << r.status << " " << Shorten(r.body);
        return nullptr;
    }
    return doc;
}

// Options left at their defaults are omitted from the body, so the fake decides them. Zero is a
// real value for the numbers: allocated = 0 is sent, a negative one is not.
FakeAccount FakeService::CreateAccount(const FakeAccountOptions& opt) const {
    std::string body = "{\"offline\": " + std::string(opt.offline ? "true" : "false");
    if (!opt.displayName.empty()) body += ", \"display_name\": " + Quote(opt.displayName);
    if (!opt.email.empty()) body += ", \"email\": " + Quote(opt.email);
    if (opt.allocated >= 0) body += ", \"allocated\": " + std::to_string(opt.allocated);
    if (opt.tokenLifetime >= 0) body += ", \"token_lifetime\": " + std::to_string(opt.tokenLifetime);
    body += "}";
    FakeAccount a;
    JsonPtr doc = ControlJson("POST", "/accounts", body);
    if (!doc) return a;
    a.id = JsonStr(doc.get(), "account_id");
    a.displayName = JsonStr(doc.get(), "display_name");
    a.email = JsonStr(doc.get(), "email");
    a.accessToken = JsonStr(doc.get(), "access_token");
    a.refreshToken = JsonStr(doc.get(), "refresh_token");
    return a;
}

// Fills in only the id and the tokens. The id is set even if the request fails, so success shows
// in accessToken.
FakeAccount FakeService::IssueToken(const std::string& accountId, int lifetime, bool offline) const {
    std::string body = "{\"offline\": " + std::string(offline ? "true" : "false");
    if (lifetime >= 0) body += ", \"token_lifetime\": " + std::to_string(lifetime);
    body += "}";
    FakeAccount a;
    a.id = accountId;
    JsonPtr doc = ControlJson("POST", "/accounts/" + Escape(accountId) + "/tokens", body);
    if (doc) {
        a.accessToken = JsonStr(doc.get(), "access_token");
        a.refreshToken = JsonStr(doc.get(), "refresh_token");
    }
    return a;
}

std::string FakeService::AuthCode(const std::string& accountId, bool offline,
                                  const std::string& redirectUri) const {
    std::string body = "{\"offline\": " + std::string(offline ? "true" : "false");
    if (!redirectUri.empty()) body += ", \"redirect_uri\": " + Quote(redirectUri);
    body += "}";
    JsonPtr doc = ControlJson("POST", "/accounts/" + Escape(accountId) + "/codes", body);
    return doc ? JsonStr(doc.get(), "code") : "";
}

// Uses the same endpoint as ExpireToken; the key in the body selects an account or a single token.
// A result of 0 can mean that nothing expired or that the request failed, the latter with a
// recorded failure.
int FakeService::ExpireTokens(const std::string& accountId) const {
    JsonPtr doc = ControlJson("POST", "/tokens/expire", "{\"account_id\": " + Quote(accountId) + "}");
    return doc ? static_cast<int>(JsonInt(doc.get(), "expired", 0)) : 0;
}

int FakeService::ExpireToken(const std::string& token) const {
    JsonPtr doc = ControlJson("POST", "/tokens/expire", "{\"token\": " + Quote(token) + "}");
    return doc ? static_cast<int>(JsonInt(doc.get(), "expired", 0)) : 0;
}

int FakeService::RevokeToken(const std::string& token) const {
    JsonPtr doc = ControlJson("POST", "/tokens/revoke", "{\"token\": " + Quote(token) + "}");
    return doc ? static_cast<int>(JsonInt(doc.get(), "revoked", 0)) : 0;
}

std::string FakeService::TokenState(const std::string& token) const {
    JsonPtr doc = ControlJson("POST", "/tokens/check", "{\"token\": " + Quote(token) + "}");
    return doc ? JsonStr(doc.get(), "state") : "";
}

void FakeService::Configure(const std::string& json) const { ControlJson("POST", "/config", json); }

void FakeService::SetSpace(const std::string& accountId, long long allocated, long long used) const {
    ControlJson("POST", "/accounts/" + Escape(accountId) + "/space",
                "{\"allocated\": " + std::to_string(allocated) + ", \"used\": " + std::to_string(used) + "}");
}

JsonPtr FakeService::PutFile(const std::string& accountId, const std::string& path,
                             const std::string& content, const std::string& clientModified) const {
    // The content goes as Base64 because a JSON string cannot carry arbitrary bytes. That alphabet
    // has no quote or backslash, so it needs no Quote.
    std::string body = "{\"path\": " + Quote(path) + ", \"content_base64\": \"" + Base64(content) + "\"";
    if (!clientModified.empty()) body += ", \"client_modified\": " + Quote(clientModified);
    body += "}";
    return ControlJson("POST", "/accounts/" + Escape(accountId) + "/files", body);
}

JsonPtr FakeService::PutFileFrom(const std::string& accountId, const std::string& path,
                                 const std::string& localFile) const {
    // Sends the name of the local file instead of its bytes, so the request stays small whatever
    // the file's size.
    return ControlJson("POST", "/accounts/" + Escape(accountId) + "/files",
                       "{\"path\": " + Quote(path) + ", \"source_file\": " + Quote(localFile) + "}");
}

JsonPtr FakeService::MakeFolder(const std::string& accountId, const std::string& path) const {
    return ControlJson("POST", "/accounts/" + Escape(accountId) + "/folders", "{\"path\": " + Quote(path) + "}");
}

// A path that is not there gives null without failing the test, so this can be used to assert
// absence.
JsonPtr FakeService::Metadata(const std::string& accountId, const std::string& path) const {
    HttpReply r = Control("GET", "/accounts/" + Escape(accountId) + "/metadata?path=" + Escape(path));
    return r.status == 200 ? ParseJson(r.body) : nullptr;
}

// An empty file and a refused request both give ""; Metadata can tell them apart.
std::string FakeService::Content(const std::string& accountId, const std::string& path) const {
    HttpReply r = Control("GET", "/accounts/" + Escape(accountId) + "/content?path=" + Escape(path));
    return r.status == 200 ? r.body : "";
}

JsonPtr FakeService::Tree(const std::string& accountId) const {
    return ControlJson("GET", "/accounts/" + Escape(accountId) + "/tree");
}

void FakeService::Populate(const std::string& accountId, const std::string& folder, int count) const {
    ControlJson("POST", "/accounts/" + Escape(accountId) + "/populate",
                "{\"folder\": " + Quote(folder) + ", \"count\": " + std::to_string(count) + "}");
}

JsonPtr FakeService::MoveEntry(const std::string& accountId, const std::string& fromPath,
                               const std::string& toPath) const {
    return ControlJson("POST", "/accounts/" + Escape(accountId) + "/move",
                       "{\"from_path\": " + Quote(fromPath) + ", \"to_path\": " + Quote(toPath) + "}");
}

JsonPtr FakeService::DeleteEntry(const std::string& accountId, const std::string& path) const {
    return ControlJson("POST", "/accounts/" + Escape(accountId) + "/delete", "{\"path\": " + Quote(path) + "}");
}

// The array and its elements are borrowed from `tree`, which must stay alive through the loop; the
// returned entries hold copies. An entry without a size gets 0.
std::vector<FakeEntry> FakeService::Entries(const std::string& accountId) const {
    std::vector<FakeEntry> out;
    JsonPtr tree = Tree(accountId);
    json_object* entries = nullptr;
    if (!tree || !json_object_object_get_ex(tree.get(), "entries", &entries) ||
        !json_object_is_type(entries, json_type_array))
        return out;
    for (size_t i = 0; i < json_object_array_length(entries); ++i) {
        json_object* e = json_object_array_get_idx(entries, i);
        FakeEntry f;
        json_object* tag = nullptr;  // (a dotted path cannot name ".tag")
        if (json_object_object_get_ex(e, ".tag", &tag) && json_object_is_type(tag, json_type_string))
            f.tag = json_object_get_string(tag);
        f.id = JsonStr(e, "id");
        f.pathLower = JsonStr(e, "path_lower");
        f.pathDisplay = JsonStr(e, "path_display");
        f.rev = JsonStr(e, "rev");
        f.contentHash = JsonStr(e, "content_hash");
        f.size = JsonInt(e, "size", 0);
        out.push_back(f);
    }
    return out;
}

int FakeService::ResetCursors(const std::string& accountId) const {
    JsonPtr doc = ControlJson("POST", "/cursors/reset",
                              accountId.empty() ? "{}" : "{\"account_id\": " + Quote(accountId) + "}");
    return doc ? static_cast<int>(JsonInt(doc.get(), "reset", 0)) : 0;
}

int FakeService::WaitingLongpolls(const std::string& accountId) const {
    JsonPtr doc = ControlJson("GET", "/longpolls");
    json_object* n = nullptr;
    // The account id is looked up directly as a key, since JsonInt would split an id at any dot.
    // An account that is not listed has 0 waiting.
    return doc && json_object_object_get_ex(doc.get(), accountId.c_str(), &n) ? json_object_get_int(n) : 0;
}

// The count is checked before the deadline, so even a timeout of 0 makes one request, and `n` = 0
// succeeds with the first one.
bool FakeService::AwaitLongpolls(const std::string& accountId, int n, int timeoutMs) const {
    const long long deadline = NowMs() + timeoutMs;
    for (;;) {
        if (WaitingLongpolls(accountId) >= n) return true;
        if (NowMs() >= deadline) return false;
        usleep(10000);
    }
}

int FakeService::AddFault(const std::string& json) const {
    JsonPtr doc = ControlJson("POST", "/faults", json);
    return doc ? static_cast<int>(JsonInt(doc.get(), "id", 0)) : 0;
}

// `params` is raw JSON text for further members, without braces, and is pasted in unquoted. Kind
// "x" on endpoint "y" with skip 1, count 2 and params "\"a\": 3" ends in ..., "skip": 1, "count":
// 2, "a": 3}.
int FakeService::AddFault(const FaultRule& rule) const {
    std::string json = "{\"kind\": " + Quote(rule.kind) + ", \"endpoint\": " + Quote(rule.endpoint) +
                       ", \"skip\": " + std::to_string(rule.skip);
    // Here -2 marks a count that was not given; other negative values, such as -1, are sent on.
    if (rule.count != -2) json += ", \"count\": " + std::to_string(rule.count);
    if (rule.forSeconds > 0) json += ", \"for_seconds\": " + std::to_string(rule.forSeconds);
    if (!rule.params.empty()) json += ", " + rule.params;
    return AddFault(json + "}");
}

bool FakeService::RemoveFault(int id) const {
    JsonPtr doc = ControlJson("DELETE", "/faults/" + std::to_string(id));
    json_object* removed = nullptr;
    return doc && json_object_object_get_ex(doc.get(), "removed", &removed) && json_object_get_boolean(removed);
}

// -1 means that no count could be had, which keeps it apart from a rule with 0 hits. No test
// failure is recorded.
int FakeService::FaultHits(int id) const {
    HttpReply r = Control("GET", "/faults/" + std::to_string(id));
    JsonPtr doc = r.status == 200 ? ParseJson(r.body) : nullptr;
    return doc ? static_cast<int>(JsonInt(doc.get(), "hits", -1)) : -1;
}

void FakeService::ClearFaults() const { ControlJson("DELETE", "/faults"); }

JsonPtr FakeService::Log() const { return ControlJson("GET", "/log"); }

void FakeService::ClearLog() const { ControlJson("DELETE", "/log"); }

// Keeps the order and length of the log: an entry without an endpoint yields "" and is not
// dropped.
std::vector<std::string> FakeService::LoggedEndpoints() const {
    std::vector<std::string> out;
    JsonPtr log = Log();
    if (!log || !json_object_is_type(log.get(), json_type_array)) return out;
    for (size_t i = 0; i < json_object_array_length(log.get()); ++i)
        out.push_back(JsonStr(json_object_array_get_idx(log.get(), i), "endpoint"));
    return out;
}

std::vector<LoggedRequest> FakeService::Requests(const std::string& endpoint, long long since) const {
    std::vector<LoggedRequest> out;
    JsonPtr log = ControlJson("GET", "/log?since=" + std::to_string(since) + "&endpoint=" + Escape(endpoint));
    if (!log || !json_object_is_type(log.get(), json_type_array)) return out;
    for (size_t i = 0; i < json_object_array_length(log.get()); ++i) {
        json_object* r = json_object_array_get_idx(log.get(), i);
        LoggedRequest q;
        q.seq = JsonInt(r, "seq", 0);
        json_object* v = nullptr;
        // The times are read as doubles because JsonInt would reject a fraction. A key that is
        // missing leaves the field at its initial value.
        if (json_object_object_get_ex(r, "started", &v)) q.started = json_object_get_double(v);
        if (json_object_object_get_ex(r, "time", &v)) q.time = json_object_get_double(v);
        if (json_object_object_get_ex(r, "received", &v)) q.received = json_object_get_double(v);
        q.host = JsonStr(r, "host");
        q.endpoint = JsonStr(r, "endpoint");
        q.status = static_cast<long>(JsonInt(r, "status", 0));
        // The log's status is either a number or a word. 200 gives status 200 and outcome "200"; a
        // string gives status 0 and that string as the outcome.
        q.outcome = q.status ? std::to_string(q.status) : JsonStr(r, "status");
        q.fault = JsonStr(r, "fault");
        q.error = JsonStr(r, "error");
        out.push_back(q);
    }
    return out;
}

int FakeService::CountRequests(const std::string& endpoint, long long since) const {
    return static_cast<int>(Requests(endpoint, since).size());
}

long long FakeService::LogMark() const {
    JsonPtr doc = ControlJson("GET", "/log/mark");
    return doc ? JsonInt(doc.get(), "seq", 0) : 0;
}

// `since` is sent with six decimals, so 12.5 goes out as 12.500000. Rows are positional arrays of
// number, string, string and integer, matching the order of WireSample's members; a row of another
// length is skipped.
std::vector<FakeService::WireSample> FakeService::Wire(double since) const {
    std::vector<WireSample> out;
    JsonPtr doc = ControlJson("GET", "/wire?since=" + std::to_string(since));
    json_object* samples = nullptr;
    if (!doc || !json_object_object_get_ex(doc.get(), "samples", &samples)) return out;
    for (size_t i = 0; i < json_object_array_length(samples); ++i) {
        json_object* s = json_object_array_get_idx(samples, i);
        if (json_object_array_length(s) != 4) continue;
        out.push_back({json_object_get_double(json_object_array_get_idx(s, 0)),
                       json_object_get_string(json_object_array_get_idx(s, 1)),
                       json_object_get_string(json_object_array_get_idx(s, 2)),
                       json_object_get_int64(json_object_array_get_idx(s, 3))});
    }
    return out;
}

// Joins the log as served over HTTP with the request file and the child's two output streams, so
// one text search covers them all. Stop does not remove the files.
std::string FakeService::AllLogText() const {
    HttpReply r = Control("GET", "/log");
    return r.body + ReadFile(stateDir_ + "/requests.jsonl") + ReadFile(stateDir_ + "/fake.out") +
           ReadFile(stateDir_ + "/fake.err");
}

}  // namespace skytest
