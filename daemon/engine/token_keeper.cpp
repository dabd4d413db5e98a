#include "token_keeper.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "oauth_token.h"
#include "token_files.h"
#include "user_conf.h"
#include "user_files.h"

namespace sky::sync {

namespace {

const int kNoTokenFile = -ENOENT;
const int kNoAnswer = -1;

// The service's words, unless they quote a secret back.
std::string Description(const Token_Answer& answer, const std::string& refresh) {
    if (!answer.bHasErrorDescription || answer.str_error_description.empty()) return "";
    const std::string& d = answer.str_error_description;
    if (d.find(refresh) != std::string::npos) return "";
    if (!answer.str_access_token.empty() && d.find(answer.str_access_token) != std::string::npos) return "";
    return d;
}

}  // namespace

bool TokenKeeper::Reload() {
    std::string token;
    if (Read_Access_Token(conf_fd_, uid_, token) != 0) token.clear();
    if (token == token_) return false;
    if (!token.empty() && token == replaced_) return false;
    token_ = std::move(token);
    refused_ = false;
    state_ = token_.empty() ? State::NoToken : State::Valid;
    return true;
}

void TokenKeeper::Refused() {
    if (state_ == State::Valid) refused_ = true;
}

TokenKeeper::Renewal TokenKeeper::GiveUp(std::string reason, std::string& why) {
    state_ = State::Expired;
    refused_ = false;
    why = std::move(reason);
    return Renewal::Expired;
}

TokenKeeper::Renewal TokenKeeper::Renew(int64_t now_ms, std::string& why) {
    if (renewed_at_ != 0 && now_ms - renewed_at_ < kRenewSpacingMs) {
        why = "the token renewed a moment ago was refused as well";
        return Renewal::Later;
    }
    std::string refresh;
    int rc = Read_Refresh_Token(conf_fd_, uid_, refresh);
    if (rc == kNoTokenFile) return GiveUp("no refresh token is stored", why);
    if (rc != 0) return GiveUp("the stored refresh token cannot be read", why);
    Token_Answer answer;
    rc = Request_Refresh_Grant(refresh, answer);
    if (rc == kNoAnswer) {
        why = "the token endpoint did not answer";
        return Renewal::Later;
    }
    if (rc != 0 || answer.str_access_token.empty()) {
        const std::string said = Description(answer, refresh);
        return GiveUp(
            said.empty() ? "the service refused the refresh token" : "the service refused the refresh token: " + said,
            why);
    }
    replaced_ = token_;
    token_ = answer.str_access_token;
    refused_ = false;
    renewed_at_ = now_ms;
    // A new refresh token replaces the old one; without one the old stays.
    rc = Store(answer.str_refresh_token);
    why = rc == 0 ? "" : std::string("the new access token cannot be stored: ") + strerror(-rc);
    return Renewal::Renewed;
}

// As the login stores it: a new file given to the user, renamed into place.
int TokenKeeper::Store(const std::string& refresh) const {
    UserConfDir conf;
    conf.fd.reset(fcntl(conf_fd_, F_DUPFD_CLOEXEC, 0));
    if (!conf.fd.valid()) return ErrnoResult();
    conf.uid = uid_;
    conf.gid = gid_;
    int rc = Write_Token_File(conf, sky::conf::kAccessToken, token_);
    if (rc == 0 && !refresh.empty()) rc = Write_Token_File(conf, sky::conf::kRefreshToken, refresh);
    return rc;
}

}  // namespace sky::sync
