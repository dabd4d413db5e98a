// What the monitor does on the system for a user, behind one interface:
// the real one (system_backend.cpp) checks passwords with PAM, runs the
// controller's sub-commands and reads through the controller's library;
// the fuzz target puts a quiet one in its place.
#pragma once

#include <string>
#include <vector>

namespace sky::web {

struct CtlRun {
    int status = -1;  // the exit status; -1 when it did not run to its end
    std::string out;  // its standard output
};

class Backend {
public:
    virtual ~Backend() = default;
    // The NAS account's password, by PAM.
    virtual bool CheckPassword(const std::string& user, const std::string& password) = 0;
    // A person's account: a home folder under the homes root; never root.
    virtual bool IsNasUser(const std::string& user) = 0;
    virtual bool IsAdmin(const std::string& user) = 0;
    virtual std::vector<std::string> NasUsers() = 0;
    // The controller with these operands (a fixed vector, no shell) and
    // `input` on its standard input.
    virtual CtlRun Ctl(const std::vector<std::string>& args, const std::string& input) = 0;
    // One action word to the user's running daemon: 0 and its answer, or a
    // negative errno (no daemon answering).
    virtual int AskDaemon(const std::string& user, const std::string& action, std::string& answer) = 0;
    virtual bool IsEnabled(const std::string& user) = 0;
    virtual bool IsConnected(const std::string& user) = 0;
    virtual void StopDaemon(const std::string& user) = 0;
    // The last `count` lines of the user's daemon log, oldest first.
    virtual int Activity(const std::string& user, size_t count, std::vector<std::string>& lines) = 0;
    // The folders a sync folder may be chosen in (virtual paths): the
    // user's home and the shares the user may write.
    virtual std::vector<std::string> Roots(const std::string& user) = 0;
    // The user's default settings as setting.json text; "" when none.
    virtual std::string DefaultSettings(const std::string& user) = 0;
    // The authorise address of the application's registration.
    virtual std::string AuthorizeUrl() = 0;
    // Whether the registered redirect address is this console's callback
    // (else the service shows the code, and the user pastes it).
    virtual bool RedirectsHere() = 0;
};

}  // namespace sky::web
