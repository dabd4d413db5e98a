// The queue of pending changes: one event per ID, handed out oldest first
// once its ID has been quiet for longer than IS_EVENT_TIME_UP.
#include <sys/inotify.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "clock.h"
#include "diag.h"
#include "localfsm.h"
#include "lock.h"

using sky::NowSeconds;

namespace {

// The kernel reports IN_Q_OVERFLOW and IN_IGNORED without being asked, so neither appears here
// although the reader handles both.
const uint32_t kWatchMask = IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO | IN_CREATE | IN_DELETE |
                            IN_DELETE_SELF;

struct TypeRule {
    uint32_t iMask;
    LocalEvent::Type type;
    const char* pszDiag;
};

// Tested in order; the first match classifies the report.
const TypeRule kTypeRules[] = {
    {IN_CREATE | IN_MOVED_TO, LocalEvent::Create, "Event type CREAT\n"},
    {IN_MODIFY | IN_ATTRIB, LocalEvent::Modify, "Event type MODIFY\n"},
    {IN_DELETE_SELF, LocalEvent::Delete, "Event type DELETE SELF\n"},
    {IN_DELETE | IN_MOVED_FROM, LocalEvent::Delete, "Event type DELETE\n"},
    {IN_Q_OVERFLOW, LocalEvent::Overflow, "Event type OVERFLOW\n"},
};

}  // namespace

// The event is stamped with the time it was read, which starts its quiet time. A mask that matches
// no rule leaves the type at Unknow.
LocalEvent::LocalEvent(inotify_event* pt_IEvent, std::string str_FolderPath)
    : type(Unknow), str_ID(std::move(str_FolderPath)), tTime(NowSeconds()) {
    bool bClassified = false;
    for (const TypeRule& r : kTypeRules) {
        if (!(pt_IEvent->mask & r.iMask)) continue;
        type = r.type;
        SKY_DIAG("%s", r.pszDiag);
        bClassified = true;
        break;
    }
    if (!bClassified) SKY_DIAG("Event type UNKNOW %u\n", pt_IEvent->mask);
    // A report about the watched folder itself carries no name and keeps the folder's ID.
    // Otherwise "/a" with name "b" gives "/a/b", and the root "/" gives "/b". The kernel's len
    // includes NUL padding, hence strnlen.
    if (pt_IEvent->len > 1) {
        if (str_ID.empty() || str_ID.back() != '/') str_ID += '/';
        str_ID.append(pt_IEvent->name, strnlen(pt_IEvent->name, pt_IEvent->len));
    }
    SKY_DIAG("Event FileID %s\n", str_ID.c_str());
}

// Both maps point to the same events, so they are deleted through one map only. ResetEvent calls
// this with the mutex held.
void LocalFSM::DiscardEvents() {
    for (auto& entry : mapEventByID) delete entry.second;
    mapEventByID.clear();
    mapEventByTime.clear();
}

void LocalFSM::DiscardWatching() {
    Lock lock(&eventMutex);
    bIsEventReady = false;
    mapPathByWD.clear();
}

// ReadEvent calls this with eventMutex already held, so the mutex must allow the same thread to
// lock it again. Afterwards nothing is watched or queued, and WaitEvent returns -1 until
// SetEventReady is called.
int LocalFSM::ResetEvent() {
    Lock lock(&eventMutex);
    bIsEventReady = false;
    iInotifyFD.reset(inotify_init1(IN_CLOEXEC));
    int rc = 0;
    if (!iInotifyFD.valid()) {
        SKY_DIAG("Inotify_init Fail %s...\n", strerror(errno));
        rc = -1;
    }
    // Watch descriptors belong to one inotify instance, so the old numbers mean nothing to the new
    // one.
    mapPathByWD.clear();
    SKY_DIAG("Reset Event\n");
    if (mapEventByTime.size() != mapEventByID.size())
        SKY_DIAG("Map size is not match %zu %zu\n", mapEventByTime.size(), mapEventByID.size());
    DiscardEvents();
    // Wakes a waiter although the queue is now empty, so that it can notice the reset.
    NoticeEvent();
    return rc;
}

int LocalFSM::WatchFolder(const char* pszFolderPath) {
    Lock lock(&eventMutex);
    if (!iInotifyFD.valid()) return -1;
    std::unique_ptr<char, decltype(&free)> pszPhy(Get(pszFolderPath), &free);
    int wd = pszPhy ? inotify_add_watch(iInotifyFD.get(), pszPhy.get(), kWatchMask) : -1;
    int rc = wd < 0 ? sky::ErrnoResult() : 0;
    SKY_DIAG("inotify_add_watch %d %s\n", wd, pszFolderPath);
    if (wd < 0) {
        SKY_DIAG("inotify_add_watch Error %s\n", strerror(-rc));
        return rc;
    }
    // Watching the same folder again yields the same descriptor, so this overwrites the entry
    // instead of adding a second.
    mapPathByWD[wd] = pszFolderPath;
    return 0;
}

void LocalFSM::SetEventReady() {
    Lock lock(&eventMutex);
    bIsEventReady = true;
}

bool LocalFSM::IsEventReady() { return bIsEventReady; }
bool LocalFSM::IsRunning() { return bIsRunning; }

bool LocalFSM::HasEvent() {
    Lock lock(&eventMutex);
    // The comparison is strict: with a quiet time of 3, an event stamped 100 is due at 104, which
    // agrees with EventDueAt.
    return !mapEventByID.empty() && NowSeconds() - mapEventByTime.begin()->first > IS_EVENT_TIME_UP;
}

// Returns 1 when an event is due, 0 on timeout and -1 once the queue is no longer ready. The mutex
// is free during the sleep, so the reader can keep queuing.
int LocalFSM::WaitEvent(int iMaxTime) {
    time_t tStart = NowSeconds();
    while (NowSeconds() - tStart < iMaxTime) {
        if (!bIsEventReady) return -1;
        if (HasEvent()) return 1;
        sky::CurrentClock().Sleep(IMS_EVNET_READ_INTERVAL * 1000);
    }
    return 0;
}

LocalEvent* LocalFSM::GetEvent() {
    Lock lock(&eventMutex);
    if (mapEventByTime.empty()) {
        SKY_DIAG("End GetEvent2\n");
        return nullptr;
    }
    auto first = mapEventByTime.begin();
    time_t tNow = NowSeconds();
    SKY_DIAG("Total Events %zu\n", mapEventByID.size());
    SKY_DIAG("mapEventByTime %lu %lu\n", static_cast<unsigned long>(first->first), static_cast<unsigned long>(tNow));
    if (tNow - first->first <= IS_EVENT_TIME_UP) {
        SKY_DIAG("End GetEvent2\n");
        return nullptr;
    }
    SKY_DIAG("End GetEvent1.0\n");
    // The event leaves both maps undeleted, so the caller now owns it.
    LocalEvent* pEvent = first->second;
    mapEventByID.erase(pEvent->str_ID);
    mapEventByTime.erase(first);
    SKY_DIAG("End GetEvent1.1\n");
    return pEvent;
}

// Takes ownership of the event. An earlier event with the same ID is replaced, and the newer time
// restarts the quiet period: Create then Modify becomes one Create, while Create then Delete
// becomes Delete.
int LocalFSM::AddEvent(LocalEvent* pLocalEven) {
    Lock lock(&eventMutex);
    auto old = mapEventByID.find(pLocalEven->str_ID);
    if (old != mapEventByID.end()) {
        LocalEvent* pOld = old->second;
        // Several events can share one second, so the old one is found by its pointer among those
        // with equal time.
        auto range = mapEventByTime.equal_range(pOld->tTime);
        auto at = range.first;
        while (at != range.second && at->second != pOld) ++at;
        if (at != range.second) mapEventByTime.erase(at);
        else SKY_DIAG("Error Event is not In mapEventByTime\n");
        SKY_DIAG("release event %p\n", static_cast<void*>(pOld));
        LocalEvent::Type oldType = pOld->type;
        delete pOld;
        mapEventByID.erase(old);
        // A creation stays a creation until the entry is deleted again.
        if (oldType == LocalEvent::Create && pLocalEven->type != LocalEvent::Delete)
            pLocalEven->type = LocalEvent::Create;
    }
    mapEventByID[pLocalEven->str_ID] = pLocalEven;
    mapEventByTime.insert(std::make_pair(pLocalEven->tTime, pLocalEven));
    NoticeEvent();
    return 0;
}
