// Listing a large remote folder from the fake of the service, with the
// path-case resolution on and off: entries per second, how far the memory
// of the listing process grows, and how many requests the listing made.
// Each listing runs in a child process, so that its peak memory is its own.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <json-c/json.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "bench_util.h"
#include "dropbox_api_v2.h"
#include "fake_service.h"
#include "harness.h"

using namespace skybench;

namespace {

struct ListResult {
    long long iEntries = -1;
    double dSeconds = 0;
    long iPeakGrowthKb = 0;  // peak RSS minus the RSS before listing
};

long CurrentRssKb() {
    FILE* f = fopen("/proc/self/statm", "r");
    if (!f) return 0;
    long pages = 0, resident = 0;
    if (fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    fclose(f);
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

ListResult ListInChild(const std::string& token, const std::string& folder, bool bCheckPathCase) {
    int fds[2];
    ListResult result;
    if (pipe(fds) != 0) return result;
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        // The client's diagnostics are one line per entry; they are not
        // what is measured here.
        SilenceDiagnostics();
        ListResult r;
        long base = CurrentRssKb();
        DropboxFSM fsm(token);
        fsm.SetCheckPathCase(bCheckPathCase);
        double t0 = NowSeconds();
        std::unique_ptr<DropboxFileList> list(fsm.List(folder.c_str()));
        r.iEntries = 0;
        while (list && list->HasNext()) {
            ++r.iEntries;
            if (list->Next() != 0) break;
        }
        r.dSeconds = NowSeconds() - t0;
        struct rusage ru;
        getrusage(RUSAGE_SELF, &ru);
        r.iPeakGrowthKb = ru.ru_maxrss - base;
        if (!list) r.iEntries = -1;
        ssize_t n = write(fds[1], &r, sizeof r);
        _exit(n == static_cast<ssize_t>(sizeof r) ? 0 : 4);
    }
    close(fds[1]);
    if (pid > 0) {
        if (read(fds[0], &result, sizeof result) != static_cast<ssize_t>(sizeof result)) result = ListResult();
        int status = 0;
        waitpid(pid, &status, 0);
    }
    close(fds[0]);
    return result;
}

size_t CountRequests(const skytest::FakeService& fake, const char* pszEndpoint) {
    skytest::JsonPtr log = fake.Log();
    size_t n = 0;
    for (size_t i = 0; i < json_object_array_length(log.get()); ++i)
        n += skytest::JsonStr(json_object_array_get_idx(log.get(), i), "endpoint") == pszEndpoint;
    return n;
}

void Measure(const skytest::FakeService& fake, const std::string& token, const std::string& folder, bool bCheck) {
    fake.ClearLog();
    ListResult r = ListInChild(token, folder, bCheck);
    std::string tag = folder + (bCheck ? ", path case on" : ", path case off");
    Report(tag + ": entries", static_cast<double>(r.iEntries), "");
    Report(tag + ": entries per second", r.dSeconds > 0 ? r.iEntries / r.dSeconds : 0, "/s");
    Report(tag + ": peak memory growth", r.iPeakGrowthKb / 1024.0, "MiB");
    Report(tag + ": list_folder requests", static_cast<double>(CountRequests(fake, "/2/files/list_folder")), "");
    Report(tag + ": list_folder/continue requests",
           static_cast<double>(CountRequests(fake, "/2/files/list_folder/continue")), "");
    Report(tag + ": get_metadata requests", static_cast<double>(CountRequests(fake, "/2/files/get_metadata")),
           "(goal: one per distinct folder)");
}

}  // namespace

int main(int argc, char** argv) {
    if (!InSandboxOrSay()) return 2;
    int count = argc > 1 ? atoi(argv[1]) : 100000;
    skytest::FakeService fake;
    if (!fake.ok()) {
        fprintf(stderr, "fake service: %s\n", fake.error().c_str());
        return 1;
    }
    skytest::FakeAccount acct = fake.CreateAccount();
    // A smaller folder beside the big one: memory must not grow with size.
    fake.MakeFolder(acct.id, "/Big");
    fake.MakeFolder(acct.id, "/Small");
    fake.Populate(acct.id, "/Big/Inner", count);
    fake.Populate(acct.id, "/Small/Inner", count / 10);
    for (bool bCheck : {false, true}) {
        Measure(fake, acct.accessToken, "/Small/Inner", bCheck);
        Measure(fake, acct.accessToken, "/Big/Inner", bCheck);
    }
    return 0;
}
