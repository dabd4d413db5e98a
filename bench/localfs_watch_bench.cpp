// 100,000 files created in a watched folder: each must come out as exactly
// one Create event, or an Overflow must say that some were lost. Reports
// the time until the reader has caught up and the memory the pending
// events hold.
#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <string>
#include <thread>

#include "bench_util.h"
#include "fake_clock.h"
#include "harness.h"
#include "localfsm.h"

using namespace skybench;

namespace {

const int kFiles = 100000;

// Skips the 6 characters of "VmRSS:"; atol then passes over the padding and stops at the unit.
// Gives -1 when the field is absent.
long RssKiB() {
    std::string status = skytest::ReadFile("/proc/self/status");
    size_t at = status.find("VmRSS:");
    return at == std::string::npos ? -1 : atol(status.c_str() + at + 6);
}


}  // namespace

int main() {
    if (!skybench::InSandboxOrSay()) return 2;
    skybench::SilenceDiagnostics();
    skytest::FakeClock clock(skytest::FakeClock::Sleeps::kReal);
    std::string root = skytest::TempDir() + "/sync";
    LocalFSM fsm(root.c_str());
    // The folder has to exist before it can be watched, and the watch has to stand before the
    // first file is created, or early files would raise no event.
    mkdir((root + "/w").c_str(), 0755);
    fsm.ResetEvent();
    fsm.WatchFolder("/w");
    fsm.SetEventReady();

    long iRssBefore = RssKiB();
    double t0 = NowSeconds();
    for (int i = 0; i < kFiles; ++i)
        close(open((root + "/w/f" + std::to_string(i)).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
    double tCreated = NowSeconds() - t0;
    while (skytest::PendingInotifyBytes() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The loop above ends once no inotify bytes are left unread; this call still counts towards
    // the caught-up time.
    fsm.HasEvent();
    double tCaughtUp = NowSeconds() - t0;
    long iRssPending = RssKiB();

    // Moves the fake clock just past the event delay instead of waiting it out. The memory was
    // read before this, while the events were still held.
    clock.Advance(LocalFSM::IS_EVENT_TIME_UP + 1);
    std::set<std::string> ids;
    int nCreate = 0, nOther = 0, nDuplicate = 0;
    bool bOverflow = false;
    while (LocalEvent* p = fsm.GetEvent()) {
        if (p->type == LocalEvent::Overflow) bOverflow = true;
        else if (p->type == LocalEvent::Create) ++nCreate;
        else ++nOther;
        // Counts a repeated ID whatever the event types, so a Create and a later event for the
        // same file also make a duplicate.
        if (!ids.insert(p->str_ID).second) ++nDuplicate;
        delete p;
    }
    // With 99,999 Create events and no Overflow this is false, and the exit status becomes 1.
    bool bComplete = nCreate == kFiles && nOther == 0 && nDuplicate == 0;
    printf("files created: %d; Create events: %d; other events: %d; duplicates: %d; overflow reported: %s\n", kFiles,
           nCreate, nOther, nDuplicate, bOverflow ? "yes" : "no");
    printf("every file exactly once, or an overflow reported: %s\n", (bComplete || bOverflow) ? "yes" : "NO");
    Report("creating the files", tCreated * 1e3, "ms");
    Report("until the reader had queued everything", tCaughtUp * 1e3, "ms");
    Report("reader time / creation time", tCaughtUp / tCreated, "x");
    Report("memory held by the pending events", (iRssPending - iRssBefore) / 1024.0, "MiB");
    // Divides by distinct IDs, not by events: 20,480 KiB over 100,000 IDs is about 210 bytes each.
    Report("per pending event", (iRssPending - iRssBefore) * 1024.0 / static_cast<double>(ids.size()), "bytes");
    return (bComplete || bOverflow) ? 0 : 1;
}
