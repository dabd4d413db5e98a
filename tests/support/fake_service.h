// The fake of the cloud service for tests: starts it as a child process
// (HTTPS on the service's host names, which the sandbox maps to 127.0.0.1
// and whose test CA it trusts), and talks to its plain-HTTP control API.
// Inside the sandbox only one fake can listen on port 443 at a time.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

struct json_object;

namespace skytest {

struct JsonPut {
    void operator()(json_object* p) const;
};
using JsonPtr = std::unique_ptr<json_object, JsonPut>;

// Parses JSON text; null when it is not JSON.
JsonPtr ParseJson(const std::string& text);
// A string member of an object ("" when missing); dotted paths ("a.b") go down.
std::string JsonStr(json_object* obj, const std::string& path);
long long JsonInt(json_object* obj, const std::string& path, long long fallback = -1);

struct HttpReply {
    long status = 0;      // 0: no answer (transport failure)
    std::string body;
};

struct FakeAccount {
    std::string id;            // "dbid:..."
    std::string displayName;
    std::string email;
    std::string accessToken;
    std::string refreshToken;  // only when asked for offline access
};

// One entry of an account's tree as the fake holds it.
struct FakeEntry {
    std::string tag;           // "file" or "folder"
    std::string id;            // "id:..."
    std::string pathLower;
    std::string pathDisplay;
    std::string rev;           // files only
    std::string contentHash;   // files only: the service's content hash
    long long size = 0;        // files only
};

// One record of the fake's request log.
struct LoggedRequest {
    long long seq = 0;         // increasing; survives ClearLog
    double started = 0;        // when it arrived (seconds since the epoch)
    double time = 0;           // when it was answered or ended
    double received = 0;       // when its content had all come (uploads; 0 for others)
    std::string host;
    std::string endpoint;      // "/2/files/move_v2"
    long status = 0;           // the HTTP status; 0 when none was sent
    std::string outcome;       // the status as text, or "dropped", "stalled", "client_gone"
    std::string fault;         // the fault that hit it ("" for none)
    std::string error;         // the error summary of a refusal
};

// A fault rule (see fake_dropbox/faults.py): which requests, what happens
// to them, for how many or how long.
struct FaultRule {
    std::string kind;               // "rate_limit", "server_error", "drop", "stall", "slow",
                                    // "expired_token", "route_error", "respond", "overlong",
                                    // "endless_listing"
    std::string endpoint = "*";     // a path, or a shell-style pattern ("/2/files/upload*")
    int count = -2;                 // requests hit; -1: all; -2: the fake's default
                                    // (1, or all with forSeconds or until_refresh)
    int skip = 0;                   // matching requests let through first
    double forSeconds = 0;          // > 0: only within this many seconds from now
    std::string params;             // the kind's own members as JSON text without braces,
                                    // e.g. "\"retry_after\": 3, \"reason\": \"too_many_write_operations\""
};

struct FakeAccountOptions {
    std::string displayName;        // "" : "Test User N"
    std::string email;              // "" : "userN@example.com"
    long long allocated = -1;       // bytes; -1: 2 GiB
    int tokenLifetime = -1;         // seconds; -1: the token never expires
    bool offline = false;           // also a refresh token
};

class FakeService {
public:
    struct Options {
        std::string stateDir;                 // "": a fresh folder under $TMPDIR
        std::vector<std::string> extraArgs;   // more options for the fake
        int startTimeoutMs = 20000;
    };

    FakeService();
    explicit FakeService(const Options& opt);
    ~FakeService();  // stops the fake (SIGTERM, then SIGKILL) and reaps it
    FakeService(const FakeService&) = delete;
    FakeService& operator=(const FakeService&) = delete;

    bool ok() const { return controlPort_ > 0; }
    const std::string& error() const { return error_; }  // why it did not start
    int controlPort() const { return controlPort_; }
    pid_t pid() const { return pid_; }
    const std::string& stateDir() const { return stateDir_; }

    // The service's host names as the fake serves them.
    static std::string RpcHost();
    static std::string ContentHost();
    static std::string NotifyHost();
    static std::string OAuthHost();
    static std::string WebHost();

    // One control request: method, path ("/accounts"), JSON body text.
    HttpReply Control(const std::string& method, const std::string& path,
                      const std::string& body = "") const;
    // The same, parsed; a failed test assertion and null unless 200 and JSON.
    JsonPtr ControlJson(const std::string& method, const std::string& path,
                        const std::string& body = "") const;

    // Accounts, tokens, codes.
    FakeAccount CreateAccount(const FakeAccountOptions& opt = {}) const;
    FakeAccount IssueToken(const std::string& accountId, int lifetime = -1,
                           bool offline = false) const;
    // An authorisation code as the authorise step would send it to the
    // redirect address (the build's redirect address unless one is given).
    std::string AuthCode(const std::string& accountId, bool offline = false,
                         const std::string& redirectUri = "") const;
    int ExpireTokens(const std::string& accountId) const;    // all of the account's
    int ExpireToken(const std::string& token) const;
    int RevokeToken(const std::string& token) const;          // access or refresh
    // "valid", "expired", "invalid" (access tokens), "revoked" (refresh tokens).
    std::string TokenState(const std::string& token) const;
    // Settings: page_size, access_token_lifetime, code_lifetime,
    // authorize_account, longpoll_max_wait, longpoll_backoff, session_lifetime,
    // list_case_renames, move_max_entries, ...
    void Configure(const std::string& json) const;
    void SetSpace(const std::string& accountId, long long allocated, long long used) const;

    // The tree. Metadata documents carry "blob", the stored content's file.
    JsonPtr PutFile(const std::string& accountId, const std::string& path,
                    const std::string& content, const std::string& clientModified = "") const;
    JsonPtr PutFileFrom(const std::string& accountId, const std::string& path,
                        const std::string& localFile) const;
    JsonPtr MakeFolder(const std::string& accountId, const std::string& path) const;
    JsonPtr Metadata(const std::string& accountId, const std::string& path) const;  // null: none
    std::string Content(const std::string& accountId, const std::string& path) const;
    JsonPtr Tree(const std::string& accountId) const;   // {"entries": [...], "space": {...}}
    void Populate(const std::string& accountId, const std::string& folder, int count) const;

    // Changes as another device of the user makes them: each shows in
    // list_folder/continue and wakes waiting longpolls. PutFile over an
    // existing file replaces it (new rev and content hash; identical bytes
    // change nothing, as on the service). A refusal fails the test and
    // gives null; the Control call gives the service's 409 document.
    JsonPtr MoveEntry(const std::string& accountId, const std::string& fromPath,
                      const std::string& toPath) const;      // files and folders; ids kept
    // (a change of letter case only is listed just with the setting list_case_renames,
    // as the service does not list it)
    JsonPtr DeleteEntry(const std::string& accountId, const std::string& path) const;
    // The tree, sorted by lower-case path (the root left out).
    std::vector<FakeEntry> Entries(const std::string& accountId) const;
    // Forgets listing cursors (one account's, or all): they answer 409 reset.
    int ResetCursors(const std::string& accountId = "") const;
    // The account's longpolls waiting at the fake now; and a wait until at
    // least n do (false after timeoutMs): a client is asleep in its longpoll.
    int WaitingLongpolls(const std::string& accountId) const;
    bool AwaitLongpolls(const std::string& accountId, int n = 1, int timeoutMs = 10000) const;

    // Faults: the JSON of one fault, e.g.
    // {"kind": "rate_limit", "endpoint": "/2/files/list_folder", "count": 2}.
    int AddFault(const std::string& json) const;
    int AddFault(const FaultRule& rule) const;
    bool RemoveFault(int id) const;
    int FaultHits(int id) const;   // requests the fault has hit so far; -1: no such fault
    void ClearFaults() const;

    // The request log: an array of records (host, method, endpoint, status,
    // auth, token_state, account, arg, fault, error, body_bytes, ...).
    JsonPtr Log() const;
    void ClearLog() const;
    // The endpoints of the logged requests, in order.
    std::vector<std::string> LoggedEndpoints() const;
    // The logged requests after seq `since` whose endpoint matches a path
    // or shell-style pattern, in order; their number.
    std::vector<LoggedRequest> Requests(const std::string& endpoint = "*", long long since = 0) const;
    int CountRequests(const std::string& endpoint, long long since = 0) const;
    // The seq of the last logged request (0 for none): a mark for Requests.
    long long LogMark() const;
    // Everything the fake wrote: the log file, its output and error streams.
    std::string AllLogText() const;

    // When content bytes crossed the wire, in slots of 10 ms: read from
    // upload bodies ("up") or written of download answers ("down").
    struct WireSample {
        double time;  // the slot's end, seconds since the epoch
        std::string direction;
        std::string account;
        long long bytes;
    };
    std::vector<WireSample> Wire(double since = 0) const;

private:
    void Start(const Options& opt);
    void Stop();

    pid_t pid_ = -1;
    int controlPort_ = 0;
    std::string stateDir_;
    std::string error_;
};

}  // namespace skytest
