// The fake of the service for the sync benchmarks: its state in a folder of
// the benchmark's choice (large trees do not fit the sandbox's memory-backed
// folders twice; very many empty files do not fit a disk's folder, see
// restart_bench.cpp), and tallies of its request log.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "fake_service.h"

namespace skybench {

// A fresh folder under /var/tmp, removed with everything in it.
class ScratchDir {
public:
    explicit ScratchDir(const std::string& tag);
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    bool ok() const { return !path_.empty(); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Started with its state in dir/fake; null (with a message) when it fails.
std::unique_ptr<skytest::FakeService> StartFake(const std::string& dir);
// An account with room for the benchmark's trees; offline: with a
// refresh token too (what a peer's configuration holds).
skytest::FakeAccount BigAccount(const skytest::FakeService& fake, bool offline = false);

// The requests logged after a mark.
struct RequestTally {
    long long total = 0;
    std::map<std::string, long long> byEndpoint;
    // Uploads and downloads of content: every upload and download route.
    long long Transfers() const;
    long long Count(const std::string& endpoint) const;
    // "endpoint n, endpoint n, ..." by falling count.
    std::string Summary() const;
};
RequestTally TallySince(const skytest::FakeService& fake, long long mark);

}  // namespace skybench
