/*
 * Gives a benchmark its scratch folder and fake service, then turns the service's request log into
 * counts per endpoint. StartFake needs its folder to exist already, since it makes only the
 * subfolder. A tally is a snapshot: requests logged later need another TallySince.
 */
#include "fake_bench.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "sync_tree.h"

namespace skybench {

ScratchDir::ScratchDir(const std::string& tag) {
    std::string tmpl = "/var/tmp/skyloft-" + tag + "-XXXXXX";
    // mkdtemp fills in the X's in place; if it fails, path_ stays empty and the destructor removes
    // nothing.
    if (mkdtemp(&tmpl[0])) path_ = tmpl;
}

ScratchDir::~ScratchDir() {
    if (ok()) RemoveTree(path_);
}

std::unique_ptr<skytest::FakeService> StartFake(const std::string& dir) {
    skytest::FakeService::Options opt;
    opt.stateDir = dir + "/fake";
    mkdir(opt.stateDir.c_str(), 0700);
    auto fake = std::make_unique<skytest::FakeService>(opt);
    if (fake->ok()) return fake;
    fprintf(stderr, "fake service: %s\n", fake->error().c_str());
    return nullptr;
}

skytest::FakeAccount BigAccount(const skytest::FakeService& fake, bool offline) {
    skytest::FakeAccountOptions opt;
    // The LL matters: 64 << 30 is 68,719,476,736, past a 32-bit int.
    opt.allocated = 64LL << 30;
    opt.offline = offline;
    return fake.CreateAccount(opt);
}

namespace {

bool StartsWith(const std::string& s, const std::string& head) { return s.compare(0, head.size(), head) == 0; }

}  // namespace

long long RequestTally::Transfers() const {
    long long n = 0;
    // Matching by prefix also counts longer routes, such as /2/files/upload_session/start.
    for (const auto& [endpoint, count] : byEndpoint)
        if (StartsWith(endpoint, "/2/files/upload") || StartsWith(endpoint, "/2/files/download")) n += count;
    return n;
}

long long RequestTally::Count(const std::string& endpoint) const {
    auto it = byEndpoint.find(endpoint);
    return it == byEndpoint.end() ? 0 : it->second;
}

std::string RequestTally::Summary() const {
    std::vector<std::pair<long long, std::string>> rows;
    // Negated counts make the ascending sort put the largest first, ties by endpoint name: -12
    // sorts before -3, giving "files/upload 12, files/list_folder 3".
    for (const auto& [endpoint, count] : byEndpoint) rows.emplace_back(-count, endpoint);
    std::sort(rows.begin(), rows.end());
    std::string out;
    for (const auto& [negCount, endpoint] : rows)
        out += (out.empty() ? "" : ", ") + endpoint.substr(StartsWith(endpoint, "/2/") ? 3 : 0) + " " +
               std::to_string(-negCount);
    return out;
}

RequestTally TallySince(const skytest::FakeService& fake, long long mark) {
    RequestTally t;
    for (const skytest::LoggedRequest& r : fake.Requests("*", mark)) {
        ++t.total;
        ++t.byEndpoint[r.endpoint];
    }
    return t;
}

}  // namespace skybench
