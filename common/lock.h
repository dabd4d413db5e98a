// A scoped guard over a recursive mutex.
#pragma once

#include <pthread.h>

class Lock {
public:
    static const int TYPE_LOCK = 0;
    static const int TYPE_UNLOCK = 1;

    explicit Lock(pthread_mutex_t* pMutex) : pMutex(pMutex), iType(TYPE_LOCK) { Do(); }
    explicit Lock(pthread_mutex_t& mutex) : pMutex(&mutex), iType(TYPE_LOCK) { Do(); }
    // TYPE_UNLOCK releases the mutex for the guard's scope and takes it back after.
    Lock(pthread_mutex_t* pMutex, int iType) : pMutex(pMutex), iType(iType) { Do(); }
    ~Lock() { Undo(); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

    // Initialises a mutex as recursive; failures are reported, not returned
    // for checking.
    static int Init(pthread_mutex_t* pMutex);

    pthread_mutex_t* pMutex;
    int iType;

private:
    void Do();
    void Undo();
};
