// The content hash of a 1 GiB file held in the page cache, against the
// single-core limit of SHA-256 on this machine (`openssl speed -evp sha256
// -bytes 4194304`, which hashes one buffer over and over, nothing read) and
// against `openssl dgst -sha256` of the same file (plain SHA-256, read the
// same way). Interleaved round by round so that all see the same load.
// Every local file is hashed once on the first sync, so this is its floor.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_util.h"
#include "content_hash.h"
#include "harness.h"

using namespace skybench;

namespace {

const size_t kSize = size_t{1} << 30;

// The same rule in another implementation, so a fast wrong hash is caught.
std::string PythonContentHash(const std::string& path) {
    skytest::ProcResult r = skytest::Run(
        {"/usr/bin/python3", "-c",
         "import hashlib, sys\n"
         "o = hashlib.sha256()\n"
         "f = open(sys.argv[1], 'rb')\n"
         "for b in iter(lambda: f.read(4194304), b''):\n"
         "    o.update(hashlib.sha256(b).digest())\n"
         "print(o.hexdigest())\n",
         path});
    return r.out.substr(0, r.out.find('\n'));
}

}  // namespace

int main(int argc, char** argv) {
    const int kRounds = argc > 1 ? atoi(argv[1]) : 7;
    const ScratchFile file("content-hash-bench.bin", kSize);
    const std::string& path = file.path();
    if (!file.ok()) {
        fprintf(stderr, "cannot write %s\n", path.c_str());
        return 2;
    }
    std::string hex;
    // Warm-up: every page in the cache before the first timed round.
    int rc = sky::ContentHashOfFile(path.c_str(), hex);
    if (rc != 0 || hex != PythonContentHash(path)) {
        fprintf(stderr, "content hash wrong or failed (%d): %s\n", rc, hex.c_str());
        return 1;
    }

    std::vector<double> ours, limit, dgst, vsLimit, vsDgst;
    for (int i = 0; i < kRounds; ++i) {
        double t = TimeRuns(1, [&] { rc |= sky::ContentHashOfFile(path.c_str(), hex); })[0];
        double l = OpensslSpeed("sha256", 4194304, 2);
        double d = TimeRuns(1, [&] { RunQuiet({"/usr/bin/openssl", "dgst", "-sha256", path}); })[0];
        if (l <= 0) {
            fprintf(stderr, "no figure from openssl speed\n");
            return 1;
        }
        ours.push_back(kSize / t / 1e6);
        limit.push_back(l / 1e6);
        dgst.push_back(kSize / d / 1e6);
        vsLimit.push_back((kSize / t) / l);
        vsDgst.push_back(d / t);
    }
    if (rc != 0) {
        fprintf(stderr, "ContentHashOfFile failed: %d\n", rc);
        return 1;
    }
    printf("Content hash of a 1 GiB cached file, %d rounds, medians\n", kRounds);
    Report("ContentHashOfFile", Median(ours), "MB/s");
    Report("openssl speed -evp sha256 -bytes 4194304", Median(limit), "MB/s");
    Report("openssl dgst -sha256 (file)", Median(dgst), "MB/s");
    Report("speed ratio ContentHashOfFile / single-core limit", Median(vsLimit), "x (goal >= 0.9)");
    Report("speed ratio ContentHashOfFile / openssl dgst", Median(vsDgst), "x");
    return 0;
}
