// Easy handles and what they share, and OpenSSL's thread callbacks.
//
// Every request has its own easy handle, but a new TCP and TLS connection
// per request would cost most of a transfer's speed. The handles of one
// thread therefore share one libcurl share object holding the connection
// cache, the TLS sessions and the DNS answers. The share is per thread, not
// per process: libcurl does not support sharing a connection cache between
// concurrently running threads, locks or not. The lock callbacks are
// installed all the same, so the share stays consistent should a handle of
// it ever run while the thread's destructor cleans up.
//
// A child made by fork() inherits the cache with the parent's sockets and
// TLS states; using or even closing them would break the parent's
// connections. The child therefore leaves the inherited share untouched and
// starts its own.
#include <openssl/crypto.h>
#include <pthread.h>
#include <unistd.h>

#include <mutex>

#include "dbx_internal.h"
#include "dropbox_api_v2.h"

namespace dbx {

namespace {

class ThreadShare {
public:
    ThreadShare() { Build(); }
    ~ThreadShare() {
        if (owner_ != getpid()) return;  // the parent's: not ours to close
        if (share_) curl_share_cleanup(share_);
        for (auto& m : locks_) pthread_mutex_destroy(&m);
    }
    ThreadShare(const ThreadShare&) = delete;
    ThreadShare& operator=(const ThreadShare&) = delete;

    CURLSH* get() {
        if (owner_ != getpid()) {
            inherited_ = share_;  // forked: the parent's share stays as it is
            Build();
        }
        return share_;
    }

private:
    void Build() {
        owner_ = getpid();
        for (auto& m : locks_) pthread_mutex_init(&m, nullptr);
        share_ = curl_share_init();
        if (!share_) return;
        curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
        curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &ThreadShare::LockData);
        curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &ThreadShare::UnlockData);
        curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
        curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
        curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    }

    pthread_mutex_t* For(curl_lock_data data) {
        int i = static_cast<int>(data);
        return i >= 0 && i < CURL_LOCK_DATA_LAST ? &locks_[i] : &locks_[0];
    }
    static void LockData(CURL*, curl_lock_data data, curl_lock_access, void* self) {
        pthread_mutex_lock(static_cast<ThreadShare*>(self)->For(data));
    }
    static void UnlockData(CURL*, curl_lock_data data, void* self) {
        pthread_mutex_unlock(static_cast<ThreadShare*>(self)->For(data));
    }

    pthread_mutex_t locks_[CURL_LOCK_DATA_LAST];
    CURLSH* share_ = nullptr;
    CURLSH* inherited_ = nullptr;
    pid_t owner_ = 0;
};

std::once_flag g_global_once;

CURLSH* ThisThreadShare() {
    thread_local ThreadShare share;
    return share.get();
}

}  // namespace

EasyPtr NewEasy() {
    // curl_global_init is not safe to race with itself.
    std::call_once(g_global_once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    EasyPtr easy(curl_easy_init());
    if (!easy) return easy;
    curl_easy_setopt(easy.get(), CURLOPT_NOSIGNAL, 1L);
    CURLSH* share = ThisThreadShare();
    if (share) curl_easy_setopt(easy.get(), CURLOPT_SHARE, share);
    return easy;
}

}  // namespace dbx

// ---- OpenSSL thread callbacks ----------------------------------------------
//
// OpenSSL 1.1 and later lock for themselves and ignore these callbacks (the
// setters are no-ops there); the functions keep their state, their log line
// and their idempotence so that a host calls them as before.

namespace {

pthread_mutex_t* lockarray = nullptr;
bool bCryptoLocksInit = false;

[[maybe_unused]] unsigned long thread_id() {
    return static_cast<unsigned long>(pthread_self());
}

[[maybe_unused]] void lock_callback(int mode, int type, const char* /*file*/, int /*line*/) {
    if (mode & 1) pthread_mutex_lock(&lockarray[type]);
    else pthread_mutex_unlock(&lockarray[type]);
}

}  // namespace

void Init_Crypto_Locks() {
    if (bCryptoLocksInit) return;
    int count = CRYPTO_num_locks();
    lockarray = static_cast<pthread_mutex_t*>(OPENSSL_malloc(count * sizeof(pthread_mutex_t)));
    SKY_DIAG("CRYPTO_num_locks %d\n", count);
    if (lockarray) {
        for (int i = 0; i < count; ++i) pthread_mutex_init(&lockarray[i], nullptr);
    }
    CRYPTO_set_id_callback(thread_id);
    CRYPTO_set_locking_callback(lock_callback);
    bCryptoLocksInit = true;
}

void Kill_Crypto_Locks() {
    if (!bCryptoLocksInit) return;
    if (lockarray) {
        CRYPTO_set_locking_callback(nullptr);
        int count = CRYPTO_num_locks();
        for (int i = 0; i < count; ++i) pthread_mutex_destroy(&lockarray[i]);
        OPENSSL_free(lockarray);
        lockarray = nullptr;
    }
    bCryptoLocksInit = false;
}
