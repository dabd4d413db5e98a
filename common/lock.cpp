/*
 * Makes recursive mutexes and performs the two halves of the guard: Do runs on construction, and
 * Undo reverses it on destruction. With TYPE_UNLOCK the thread must already hold the mutex. A null
 * mutex turns both into no-ops.
 */
#include "lock.h"

#include <cstring>

#include "diag.h"

int Lock::Init(pthread_mutex_t* pMutex) {
    pthread_mutexattr_t attr;
    int rc = pthread_mutexattr_init(&attr);
    if (rc != 0) {
        SKY_DIAG("pthread_mutexattr_init error %s\n", strerror(rc));
        return rc;
    }
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    rc = pthread_mutex_init(pMutex, &attr);
    if (rc != 0) SKY_DIAG("pthread_mutex_init error %s\n", strerror(rc));
    pthread_mutexattr_destroy(&attr);
    return rc;
}

void Lock::Do() {
    if (!pMutex) return;
    // Gives up one level of a recursive mutex; a thread that locked it twice still holds it.
    if (iType == TYPE_UNLOCK) pthread_mutex_unlock(pMutex);
    else pthread_mutex_lock(pMutex);
}

void Lock::Undo() {
    if (!pMutex) return;
    if (iType == TYPE_UNLOCK) pthread_mutex_lock(pMutex);
    else pthread_mutex_unlock(pMutex);
}
