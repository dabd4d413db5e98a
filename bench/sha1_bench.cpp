// Get_File_Sha1 on a 1 GiB file held in the page cache, against
// `openssl dgst -sha1` and `sha1sum` of the same file and against the
// single-core limit of the digest itself (`openssl speed -evp sha1` over a
// 1 MiB buffer, no file read at all), interleaved round by round so that
// all of them see the same machine load.
#include <cctype>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_util.h"
#include "file_util.h"
#include "harness.h"

using namespace skybench;

namespace {

const size_t kSize = size_t{1} << 30;

}  // namespace

int main(int argc, char** argv) {
    const int kRounds = argc > 1 ? atoi(argv[1]) : 7;
    const ScratchFile file("sha1-bench.bin", kSize);
    const std::string& path = file.path();
    if (!file.ok()) {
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
        double l = OpensslSpeed("sha1", 1048576, 1);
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
