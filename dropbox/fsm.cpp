// The manager's shell: construction, the token, the process-wide limiters.
#include "dropbox_api_v2.h"
#include "skyloft_util.h"

BandwidthLimiter DropboxFSM::uploadBL;
BandwidthLimiter DropboxFSM::downloadBL;

DropboxFSM::DropboxFSM() : DropboxFSM(std::string()) {}

DropboxFSM::DropboxFSM(std::string str_token)
    : mutex(PTHREAD_MUTEX_INITIALIZER),
      str_access_token(std::move(str_token)),
      bCheckSpace(true),
      bCheckPathCase(true) {
    // Should the recursive form fail, the default mutex set above still
    // guards the cache: the client never takes it twice.
    if (Lock::Init(&mutex) != 0) mutex = PTHREAD_MUTEX_INITIALIZER;
}

DropboxFSM::~DropboxFSM() { pthread_mutex_destroy(&mutex); }

void DropboxFSM::SetAccessToken(std::string str_token) { str_access_token = std::move(str_token); }

void DropboxFSM::SetCheckPathCase(bool bCheck) { bCheckPathCase = bCheck; }
