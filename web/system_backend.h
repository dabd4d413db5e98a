// The monitor's real dealings with the system.
#pragma once

#include "backend.h"
#include "web_config.h"

namespace sky::web {

// Implements the Backend interface on the real machine, mostly by passing each question to a
// system helper. It keeps its own copy of the WebConfig, so changes the caller makes to its object
// later are not seen here. IsAdmin takes the administrators' group from that copy; the class adds
// no other data, and answers are not cached in it.
class SystemBackend : public Backend {
public:
    explicit SystemBackend(const WebConfig& config) : config_(config) {}
    bool CheckPassword(const std::string& user, const std::string& password) override;
    bool IsNasUser(const std::string& user) override;
    bool IsAdmin(const std::string& user) override;
    std::vector<std::string> NasUsers() override;
    CtlRun Ctl(const std::vector<std::string>& args, const std::string& input) override;
    int AskDaemon(const std::string& user, const std::string& action, std::string& answer) override;
    bool IsEnabled(const std::string& user) override;
    bool IsConnected(const std::string& user) override;
    void StopDaemon(const std::string& user) override;
    int Activity(const std::string& user, size_t count, std::vector<std::string>& lines) override;
    std::vector<std::string> Roots(const std::string& user) override;
    std::string DefaultSettings(const std::string& user) override;
    std::string AuthorizeUrl() override;
    bool RedirectsHere() override;

private:
    WebConfig config_;
};

}  // namespace sky::web
