// The reader thread: drains inotify and turns each report into a pending
// event.
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "clock.h"
#include "diag.h"
#include "exclusion.h"
#include "localfsm.h"
#include "lock.h"
#include "plinth.h"

namespace {

// The root's ID: an overflow means any folder may have lost changes.
const char kRootId[] = "/";

}  // namespace

void* LocalFSM::EventReader(void* pFsm) {
    LocalFSM* pThis = static_cast<LocalFSM*>(pFsm);
    if (!pThis->bIsRunning) return nullptr;
    while (pThis->bIsRunning) {
        // A cancel request takes effect only in the sleep, never while the
        // mutex may be held.
        int iOld = 0;
        pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &iOld);
        if (pThis->bIsEventReady) pThis->ReadEvent();
        pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, &iOld);
        sky::CurrentClock().Sleep(IMS_EVNET_READ_INTERVAL * 1000);
    }
    return nullptr;
}

void LocalFSM::QueueRecord(inotify_event* pRecord, size_t iOffset) {
    SKY_DIAG("iOffset %lu\n", static_cast<unsigned long>(iOffset));
    SKY_DIAG("Event from WD %d\n", pRecord->wd);
    if (pRecord->mask & IN_Q_OVERFLOW) {
        AddEvent(new LocalEvent(pRecord, kRootId));
        return;
    }
    auto watched = mapPathByWD.find(pRecord->wd);
    if ((pRecord->mask & IN_IGNORED) || watched == mapPathByWD.end()) {
        SKY_DIAG("remove WD %d\n", pRecord->wd);
        if (watched != mapPathByWD.end()) mapPathByWD.erase(watched);
        return;
    }
    std::unique_ptr<LocalEvent> pEvent(new LocalEvent(pRecord, watched->second));
    // Fails for an entry that is gone; it is then judged by its name alone
    // and is no folder.
    LocalFile file;
    file.SetPath(pEvent->str_ID.c_str(), pszRootPath);
    if (pEvent->type == LocalEvent::Modify && file.isFolder()) return;
    if (IsFileExcluded(&file)) return;
    AddEvent(pEvent.release());
}

void LocalFSM::ReadEvent() {
    Lock lock(&eventMutex);
    if (!iInotifyFD.valid() || Is_FD_Ready_To_Read(iInotifyFD.get(), 0) <= 0) return;
    do {
        SKY_DIAG("New Inotify event\n");
        alignas(inotify_event) char buf[4096] = {};
        ssize_t n = sky::RetryEintr([&] { return read(iInotifyFD.get(), buf, sizeof buf); });
        if (n <= 0) {
            SKY_DIAG("Read error1 %s\n", strerror(errno));
            ResetEvent();
            return;
        }
        size_t iOffset = 0;
        while (iOffset < static_cast<size_t>(n)) {
            auto* pRecord = reinterpret_cast<inotify_event*>(buf + iOffset);
            QueueRecord(pRecord, iOffset);
            iOffset += sizeof(inotify_event) + pRecord->len;
        }
    } while (iInotifyFD.valid() && Is_FD_Ready_To_Read(iInotifyFD.get(), 0) > 0);
}
