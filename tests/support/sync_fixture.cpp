/*
 * Sets up a sandboxed account, the user's settings and the daemon, then drives that daemon through
 * RunCtl. SetUp creates the account first, because the stored token comes from it, and enables the
 * user last, so settings and whatever BeforeEnable adds are in place by then. Results are read
 * back by polling: the state from the status JSON, a requested rescan from the log, the process id
 * from the pid file.
 */
#include "sync_fixture.h"

#include <fcntl.h>
#include <json-c/json.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "skyloft_config.h"

namespace skytest {
namespace {

// Items go in unescaped, so they must hold no quotes or backslashes; an empty list gives "[]".
std::string JsonList(const std::vector<std::string>& items) {
    std::string out = "[";
    // A size of 1 means only the bracket is there, so the first item gets no comma.
    for (const std::string& i : items) out += (out.size() > 1 ? ", \"" : "\"") + i + "\"";
    return out + "]";
}

}  // namespace

std::string SettingJson(const SyncSettings& s, const std::string& user) {
    auto b = [](bool v) { return v ? "true" : "false"; };
    return "{\"local_root\": \"/homes/" + user + "/skyloft-dropbox\", \"size_limit\": " +
           std::to_string(s.size_limit) + ", \"upload_limit\": " + std::to_string(s.upload_limit) +
           ", \"download_limit\": " + std::to_string(s.download_limit) + ", \"upload\": " + b(s.upload) +
           ", \"download\": " + b(s.download) + ", \"delete_remote\": " + b(s.delete_remote) +
           ", \"delete_local\": " + b(s.delete_local) + ", \"version\": 2, \"filter_extname\": " +
           JsonList(s.extensions) + ", \"user_def_extname\": [], \"filter_path\": " + JsonList(s.paths) + "}";
}

void Age(const std::string& path, int seconds) {
    struct timespec t[2];
    clock_gettime(CLOCK_REALTIME, &t[0]);
    t[0].tv_sec -= seconds;
    t[1] = t[0];
    // A symlink is aged itself, not the file it points to.
    utimensat(AT_FDCWD, path.c_str(), t, AT_SYMLINK_NOFOLLOW);
}

// `rel` starts with a slash, since kRoot ends without one. Ageing comes second because writing
// sets the mtime to now.
void WriteLocal(const std::string& rel, const std::string& content, int seconds) {
    WriteAs(kRoot + rel, content, 0644);
    Age(kRoot + rel, seconds);
}

// The strings are copied out, so the result may outlive `status`; without an "errors" member it is
// empty.
std::vector<std::string> ErrorItems(json_object* status) {
    std::vector<std::string> out;
    json_object* errors = nullptr;
    if (!json_object_object_get_ex(status, "errors", &errors)) return out;
    for (size_t i = 0; i < json_object_array_length(errors); ++i)
        out.push_back(JsonStr(json_object_array_get_idx(errors, i), "info"));
    return out;
}

void SyncFixture::SetUp() {
    SKYTEST_REQUIRE_SANDBOX();
    ASSERT_TRUE(fake_.ok()) << fake_.error();
    account_ = fake_.CreateAccount(account_options_);
    ASSERT_TRUE(InstallSyncDaemon());
    if (!enable_alice_) return;
    PrepareUser(kUser, store_token_ ? account_.accessToken : "", settings_);
    BeforeEnable();
    ASSERT_EQ(RunCtl({"enable", kUser}).status, 0);
}

void SyncFixture::Configure(const SyncSettings& s) { WriteAs(kConf + "/setting.json", SettingJson(s)); }

// Starts from the default settings, so anything else configured before returns to its default.
void SyncFixture::Configure(long long upload_kib, long long download_kib) {
    SyncSettings s;
    s.upload_limit = upload_kib;
    s.download_limit = download_kib;
    Configure(s);
}

bool SyncFixture::RemoteHas(const std::string& path, const std::string& content) const {
    // The metadata check makes a missing file fail even when the expected content is empty.
    return fake_.Metadata(account_.id, path) != nullptr && fake_.Content(account_.id, path) == content;
}

void SyncFixture::Launch() {
    ProcResult r = RunCtl({"startall"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string pid = ReadFile(kConf + "/pid");
    pid_ = pid.empty() ? 0 : static_cast<pid_t>(std::stol(pid));
}

void SyncFixture::Start() {
    Launch();
    ASSERT_TRUE(WaitFor([&] { return State() == "Idle"; })) << State() << "\n" << ReadFile(kLog);
}

void SyncFixture::Rescan() { ASSERT_EQ(RunCtl({"status", kUser, "rescan"}).status, 0); }

void SyncFixture::Settle() {
    // Counted before asking, since the log may hold lines of earlier rescans. Waiting for a new
    // line first matters: the daemon may still report Idle from before the request.
    const int before = CountLines("full rescan asked for");
    ASSERT_EQ(RunCtl({"status", kUser, "rescan"}).status, 0);
    ASSERT_TRUE(WaitFor([&] { return CountLines("full rescan asked for") > before; })) << ReadFile(kLog);
    ASSERT_TRUE(WaitFor([&] { return State() == "Idle"; })) << State() << "\n" << ReadFile(kLog);
}

// The first 21 characters of a line are skipped and the rest must equal `tail` exactly. The size
// check also keeps compare from throwing on shorter lines.
int SyncFixture::CountLines(const std::string& tail) {
    int n = 0;
    for (const std::string& l : Lines(ReadFile(kLog)))
        if (l.size() > 21 && l.compare(21, std::string::npos, tail) == 0) ++n;
    return n;
}

std::vector<std::string> SyncFixture::RemotePaths() const {
    std::vector<std::string> out;
    for (const FakeEntry& e : fake_.Entries(account_.id)) out.push_back(e.pathDisplay);
    return out;
}

JsonPtr SyncFixture::Status() { return ParseJson(RunCtl({"status", kUser, "status"}).out); }

// An unreadable status gives "", so a wait for "Idle" simply polls again.
std::string SyncFixture::State() {
    JsonPtr s = Status();
    return s ? JsonStr(s.get(), "state") : "";
}

}  // namespace skytest
