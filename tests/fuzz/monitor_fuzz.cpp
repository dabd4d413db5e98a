// The console's monitor fed by a worker that sends anything: the bytes are
// cut into frames as the monitor's reader cuts them, and every frame that
// decodes is answered by the monitor over a quiet system. Random session
// ids cannot be guessed, so the session field "S" (and the CSRF field "C")
// stands for the one session signed in before the run: the requests past
// the session check are reached too.
#include <cstdint>
#include <string>

#include "backend.h"
#include "messages.h"
#include "monitor.h"

namespace {

using namespace sky::web;

class QuietBackend : public Backend {
public:
    bool CheckPassword(const std::string& user, const std::string& password) override {
        return user == "alice" && password == "pw";
    }
    bool IsNasUser(const std::string& user) override { return user == "alice" || user == "bob"; }
    bool IsAdmin(const std::string& user) override { return user == "alice"; }
    std::vector<std::string> NasUsers() override { return {"alice", "bob"}; }
    CtlRun Ctl(const std::vector<std::string>& args, const std::string& input) override {
        CtlRun run;
        run.status = 0;
        if (args[0] == "setconf") run.out = "{\"local_root\":\"/homes/alice/x\",\"upload\":true}";
        if (args[0] == "userinfo") run.out = "{\"userinfo\":{\"name\":\"A\",\"quota\":1}}";
        if (args[0] == "writeconf") {
            run.status = input.size() % 2;
            run.out = run.status ? "{\"error\":\"no\",\"field\":\"upload\"}" : input;
        }
        if (args[0] == "login") run.status = input == "good\n" ? 0 : 1;
        return run;
    }
    int AskDaemon(const std::string& user, const std::string& action, std::string& answer) override {
        if (user == "bob") return -111;
        answer = action == "status" ? "{\"state\":\"Idle\",\"errors\":[1,2]}"
                                    : action.size() % 3 == 0 ? "{\"error\":\"no such folder\"}" : "{\"folders\":[]}";
        return 0;
    }
    bool IsEnabled(const std::string& user) override { return user == "alice"; }
    bool IsConnected(const std::string& user) override { return true; }
    void StopDaemon(const std::string&) override {}
    int Activity(const std::string&, size_t count, std::vector<std::string>& lines) override {
        lines.assign(count + 3, "a line");
        return 0;
    }
    std::vector<std::string> Roots(const std::string&) override { return {"/homes/alice"}; }
    std::string DefaultSettings(const std::string&) override { return "{}"; }
    std::string AuthorizeUrl() override { return "https://example.invalid/authorize?x=1"; }
    bool RedirectsHere() override { return true; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QuietBackend backend;
    int64_t now = 1000000;
    Monitor monitor(backend, 1800, [&] { return now; });

    Message signin;
    signin.type = MsgType::SignIn;
    signin.fields = {"", "", "10.0.0.1", "alice", "pw", ""};
    Message first = monitor.Handle(signin);
    const std::string session = first.fields[kCookie];
    std::string csrf;
    const std::string& body = first.fields[kBody];
    size_t at = body.find("\"csrf\":\"");
    if (at != std::string::npos) csrf = body.substr(at + 8, 64);

    const char* p = reinterpret_cast<const char*>(data);
    size_t left = size;
    for (int n = 0; n < 64; ++n) {
        Message m;
        size_t used = 0;
        if (Decode(p, left, m, used) != Decoded::Ok) break;
        p += used;
        left -= used;
        if (m.fields.size() > kCsrf && IsRequest(m.type)) {
            if (m.fields[kSession] == "S") m.fields[kSession] = session;
            if (m.fields[kCsrf] == "C") m.fields[kCsrf] = csrf;
        }
        Message reply = monitor.Handle(m);
        if (reply.type != MsgType::Reply || reply.fields.size() != kReplyFields || reply.id != m.id) __builtin_trap();
        // Time passes between requests: sessions and states expire too.
        now += static_cast<int64_t>(m.id % 4096) * 1000;
    }
    return 0;
}
