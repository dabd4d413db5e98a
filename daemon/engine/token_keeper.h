// The login the daemon works under: the access token of the user's
// configuration folder, renewed once with the stored refresh token when
// the service refuses it, and given up on when it cannot be renewed, until
// the user logs in again and a new token appears in the folder.
//
// The engine's thread alone uses it: refusals are noted while a pass runs,
// and the one renewal they call for is made before the next pass asks the
// service anything, however many requests were refused together.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace sky::sync {

class TokenKeeper {
public:
    enum class State {
        NoToken,  // no readable, non-empty token in the folder
        Valid,    // a token to work with (it may have been refused since)
        Expired,  // refused and not renewable: nothing is asked until a new login
    };
    enum class Renewal {
        Renewed,   // a new token is in use and stored
        Expired,   // no refresh token, or the service refused it
        Later,     // not now (no answer, or renewed a moment ago): try again later
    };

    // The configuration folder (not owned; it outlives the keeper) and the
    // user's ids, whom the stored files belong to.
    TokenKeeper(int conf_dir_fd, uid_t uid, gid_t gid) : conf_fd_(conf_dir_fd), uid_(uid), gid_(gid) {}

    // Reads access_token.json again. True when the token to work with
    // changed: the first one, a new login (which ends an expired login),
    // or none any more. The token a renewal replaced, still in a file that
    // could not be written, changes nothing.
    bool Reload();

    State state() const { return state_; }
    const std::string& token() const { return token_; }

    // The service refused the token in use.
    void Refused();
    bool RenewDue() const { return state_ == State::Valid && refused_; }

    // The one refresh for the refusals noted since the last. `now_ms` is
    // the engine's monotonic clock: a token renewed a moment ago that is
    // refused again waits, so a refusal that no new token cures makes no
    // loop of refreshes. `why` says what happened, for the log; it never
    // holds a token.
    Renewal Renew(int64_t now_ms, std::string& why);

    // Renewals are at least this far apart.
    static constexpr int64_t kRenewSpacingMs = 60 * 1000;

private:
    Renewal GiveUp(std::string reason, std::string& why);
    // 0 or a negative errno.
    int Store(const std::string& refresh) const;

    int conf_fd_;
    uid_t uid_;
    gid_t gid_;
    State state_ = State::NoToken;
    std::string token_;
    std::string replaced_;  // the token the last renewal replaced
    bool refused_ = false;
    int64_t renewed_at_ = 0;  // 0: never renewed
};

}  // namespace sky::sync
