// The engine's login: the token from the configuration folder handed to
// every client the engine uses, renewed once when the service refuses it,
// and, when it cannot be renewed, a login shown as expired, with nothing
// asked of the service until the user logs in again.
#include "dropbox_api_v2.h"
#include "sync_engine.h"

namespace sky::sync {

namespace {

// The status's error item while the login is expired.
const char kLoginItem[] = "login expired";
// An item counts as failing from its third error on; a login is not an
// item that a retry may cure, and is shown at once.
const int kShownFrom = 3;

}  // namespace

void SyncEngine::LoadToken() {
    if (!login_.Reload()) return;
    if (login_.state() == TokenKeeper::State::NoToken) {
        if (!token_.empty() || !reported_.count("token")) log_.Write("no usable access token: nothing is synchronised");
        reported_.insert("token");
        token_.clear();
        return;
    }
    reported_.erase("token");
    UseToken();
    // The item stays through a logout: it goes with the next login.
    if (errors_.Check(kLoginItem)) LeaveLoginExpired();
}

// The long poll carries no token; every other request does, through these.
void SyncEngine::UseToken() {
    token_ = login_.token();
    if (!remote_) {
        remote_ = std::make_unique<DropboxFSM>(token_);
        remote_->SetCheckPathCase(false);
        remote_->pPacer = &throttle_;
        remote_->pAbortRequests = &stop_;
    }
    remote_->SetAccessToken(token_);
    pool_.SetToken(token_);
    replan_ = true;
}

// Before a pass asks the service anything: false while the login is
// expired, or while the renewal that refusals call for cannot be made.
bool SyncEngine::LoginUsable() {
    if (login_.state() == TokenKeeper::State::Expired) {
        ShowState(SyncState::Init);
        return false;
    }
    if (!login_.RenewDue()) return true;
    std::string why;
    switch (login_.Renew(MonotonicMs(), why)) {
        case TokenKeeper::Renewal::Renewed:
            log_.Write("the access token had expired: a new one was obtained with the refresh token");
            if (!why.empty()) log_.Write(why);
            UseToken();
            return true;
        case TokenKeeper::Renewal::Later:
            log_.Writef("cannot renew the access token: %s; tried again later", why.c_str());
            ScheduleRetry(-1);
            return false;
        case TokenKeeper::Renewal::Expired: EnterLoginExpired(why); return false;
    }
    return false;
}

// One refusal or several together: what was refused is planned again
// after the one renewal, which the next pass makes at once.
void SyncEngine::NoteTokenRefused() {
    login_.Refused();
    retry_at_ = MonotonicMs();
}

void SyncEngine::EnterLoginExpired(const std::string& why) {
    log_.Writef("the login has expired (%s): nothing is synchronised until the user logs in again", why.c_str());
    for (int i = 0; i < kShownFrom && !errors_.Check(kLoginItem); ++i)
        errors_.Add("login", "login", kLoginItem, "log in again: " + why, 0);
    // Nothing to listen for either until there is a login to list with.
    remote_watch_.SetCursor("");
    ShowState(SyncState::Init);
}

// A new token (a login, or a renewal by the controller): whatever waited
// is looked at again.
void SyncEngine::LeaveLoginExpired() {
    errors_.ResetInfo(kLoginItem);
    log_.Write("a new login: synchronising again");
    list_remote_ = true;
    retry_at_ = 0;
    retry_attempt_ = 0;
    remote_watch_.SetCursor(store_.cursor());
}

}  // namespace sky::sync
