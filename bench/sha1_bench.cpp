// Get_File_Sha1 on a 1 GiB file held in the page cache, against
// `openssl dgst -sha1` and `sha1sum` of the same file and against the
// single-core limit of the digest itself (`openssl speed -evp sha1` over a
// 1 MiB buffer, no file read at all), interleaved round by round so that
// all of them see the same machine load.
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_util.h"
#include "file_util.h"
#include "harness.h"
#include "sys_result.h"

using namespace skybench;

namespace {

const size_t kSize = size_t{1} << 30;

// Bytes per second of the digest alone on one core, from the +F line of
// openssl speed's machine-readable answer; 0 when it cannot be read.
double DigestLimit() {
    skytest::ProcResult r =
        skytest::Run({"/usr/bin/openssl", "speed", "-mr", "-evp", "sha1", "-bytes", "1048576", "-seconds", "1"});
    size_t at = r.out.find("+F:");
    if (r.status != 0 || at == std::string::npos) return 0;
    size_t colon = r.out.rfind(':', r.out.find('\n', at));
    return colon == std::string::npos ? 0 : atof(r.out.c_str() + colon + 1);
}

// Incompressible content, written once; reading it back keeps it cached.
bool MakeFile(const std::string& path) {
    sky::UniqueFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!fd.valid()) return false;
    std::vector<uint64_t> block(1 << 17);
    uint64_t x = 0x9E3779B97F4A7C15ull;
    for (size_t done = 0; done < kSize; done += block.size() * 8) {
        for (uint64_t& w : block) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            w = x;
        }
        if (sky::WriteAll(fd.get(), block.data(), block.size() * 8) != 0) return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const int kRounds = argc > 1 ? atoi(argv[1]) : 7;
    const std::string path = skytest::TempDir() + "/sha1-bench.bin";
    if (!MakeFile(path)) {
        fprintf(stderr, "cannot write %s\n", path.c_str());
        return 2;
    }
    char digest[41];
    int rc = 0;
    // Warm-up: every page in the cache before the first timed round.
    Get_File_Sha1(path.c_str(), digest, sizeof digest, static_cast<double*>(nullptr));
    skytest::ProcResult peer = skytest::Run({"/usr/bin/openssl", "dgst", "-sha1", "-r", path});
    std::string lower = digest;
    for (char& c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    if (peer.out.compare(0, 40, lower) != 0) {
        fprintf(stderr, "digests differ: %s vs %s", digest, peer.out.c_str());
        return 1;
    }

    std::vector<double> ours, openssl, sha1sum, limit, vsOpenssl, vsSha1sum, vsLimit;
    for (int i = 0; i < kRounds; ++i) {
        double p = 0;
        double t = TimeRuns(1, [&] { rc |= Get_File_Sha1(path.c_str(), digest, sizeof digest, &p); })[0];
        double o = TimeRuns(1, [&] { RunQuiet({"/usr/bin/openssl", "dgst", "-sha1", path}); })[0];
        double s = TimeRuns(1, [&] { RunQuiet({"/usr/bin/sha1sum", path}); })[0];
        double l = DigestLimit();
        if (l <= 0) {
            fprintf(stderr, "openssl speed gave no figure\n");
            return 1;
        }
        ours.push_back(kSize / t / 1e6);
        limit.push_back(l / 1e6);
        vsLimit.push_back(kSize / t / l);
        openssl.push_back(kSize / o / 1e6);
        sha1sum.push_back(kSize / s / 1e6);
        vsOpenssl.push_back(o / t);  // speed ratio: ours / theirs
        vsSha1sum.push_back(s / t);
    }
    unlink(path.c_str());
    if (rc != 0) {
        fprintf(stderr, "Get_File_Sha1 failed: %d\n", rc);
        return 1;
    }
    printf("SHA-1 of a 1 GiB cached file, %d rounds, medians\n", kRounds);
    Report("Get_File_Sha1", Median(ours), "MB/s");
    Report("openssl dgst -sha1", Median(openssl), "MB/s");
    Report("sha1sum", Median(sha1sum), "MB/s");
    Report("openssl speed -evp sha1 -bytes 1048576", Median(limit), "MB/s");
    Report("speed ratio Get_File_Sha1 / openssl speed", Median(vsLimit), "x (goal >= 0.9)");
    Report("speed ratio Get_File_Sha1 / openssl", Median(vsOpenssl), "x");
    Report("speed ratio Get_File_Sha1 / sha1sum", Median(vsSha1sum), "x");
    return 0;
}
