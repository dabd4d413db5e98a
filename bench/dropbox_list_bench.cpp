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

// The entries listed in a child (rc: their count, -1 without a list).
Sample ListInChild(const std::string& token, const std::string& folder, bool bCheckPathCase) {
    return InChild([&]() -> long long {
        DropboxFSM fsm(token);
        fsm.SetCheckPathCase(bCheckPathCase);
        std::unique_ptr<DropboxFileList> list(fsm.List(folder.c_str()));
        if (!list) return -1;
        long long entries = 0;
        while (list->HasNext()) {
            ++entries;
            if (list->Next() != 0) break;
        }
        return entries;
    });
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
    Sample r = ListInChild(token, folder, bCheck);
    std::string tag = folder + (bCheck ? ", path case on" : ", path case off");
    Report(tag + ": entries", static_cast<double>(r.rc), "");
    Report(tag + ": entries per second", r.dSeconds > 0 ? r.rc / r.dSeconds : 0, "/s");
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
