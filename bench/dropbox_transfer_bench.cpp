// Content transfers against the fake of the service:
//   - Put of a 140 MiB file against curl sending the same bytes in one
//     /2/files/upload request, and Get (its content checked against the
//     listed hash, as the daemon needs it) against curl downloading it
//     (median ratio of throughputs, goal >= 0.9; Get's >= 1);
//   - peak memory of Put and Get for 10 MiB and 1 GiB (the same within
//     4 MiB: bodies are streamed);
//   - the achieved rates with the limiters at 4 MiB/s (goal within 5 %).
// Every transfer runs in a child process, so that its peak memory is its
// own. The files live on disk under /var/tmp, not on the sandbox's tmpfs.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench_util.h"
#include "dropbox_api_v2.h"
#include "fake_service.h"
#include "harness.h"
#include "skyloft_config.h"
#include "skyloft_util.h"

using namespace skybench;

namespace {

const long long kMiB = 1024 * 1024;

bool MakeFile(const std::string& path, long long size) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    std::vector<char> block(kMiB);
    uint32_t x = 2463534242u;
    for (long long done = 0; done < size;) {
        for (auto& c : block) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            c = static_cast<char>(x);
        }
        size_t n = static_cast<size_t>(std::min<long long>(kMiB, size - done));
        if (fwrite(block.data(), 1, n, f) != n) break;
        done += static_cast<long long>(n);
    }
    return fclose(f) == 0;
}

class Bench {
public:
    Bench(const skytest::FakeService& fake, const skytest::FakeAccount& acct, const std::string& dir)
        : fake_(fake), acct_(acct), dir_(dir), warm_(acct.accessToken) {
        // The stop flags the daemon's transfer threads run under: looked at
        // with every chunk, never set here.
        warm_.pAbortTransfers = &stop_;
        warm_.pAbortRequests = &stop_;
        DropboxFSM::uploadBL.SetAbortFlag(&stop_);
        DropboxFSM::downloadBL.SetAbortFlag(&stop_);
        // The token reaches curl through a file, never its command line.
        WriteHeaders(dir_ + "/up.hdr", "Content-Type: application/octet-stream\n");
        WriteHeaders(dir_ + "/down.hdr", "");
    }

    ~Bench() {
        DropboxFSM::uploadBL.SetAbortFlag(nullptr);
        DropboxFSM::downloadBL.SetAbortFlag(nullptr);
    }

    // In this process, on the connections of earlier requests (as in the
    // daemon, which lives on).
    Sample PutHere(const std::string& local, const std::string& remote) {
        Sample s;
        double t0 = NowSeconds();
        ProgressStatus ps;
        std::string error;
        warm_.bCheckSpace = false;
        s.rc = warm_.Put(local.c_str(), remote.c_str(), true, &ps, nullptr, error);
        s.dSeconds = NowSeconds() - t0;
        return s;
    }

    Sample GetHere(const std::string& remote) {
        Sample s;
        double t0 = NowSeconds();
        ProgressStatus ps;
        std::string error;
        char* path = nullptr;
        s.rc = warm_.SetTempDir((dir_ + "/get").c_str());
        if (s.rc == 0) s.rc = warm_.Get(remote.c_str(), &ps, nullptr, &path, error);
        free(path);
        s.dSeconds = NowSeconds() - t0;
        return s;
    }

    Sample Put(const std::string& local, const std::string& remote, double dRate = 0) {
        return InChild([&] {
            DropboxFSM::uploadBL.SetBandwidth(dRate);
            DropboxFSM fsm(acct_.accessToken);
            fsm.bCheckSpace = false;
            ProgressStatus ps;
            std::string error;
            return fsm.Put(local.c_str(), remote.c_str(), true, &ps, nullptr, error);
        });
    }

    Sample Get(const std::string& remote, double dRate = 0) {
        return InChild([&] {
            DropboxFSM::downloadBL.SetBandwidth(dRate);
            DropboxFSM fsm(acct_.accessToken);
            if (fsm.SetTempDir((dir_ + "/get").c_str()) != 0) return -1;
            ProgressStatus ps;
            std::string error;
            char* path = nullptr;
            int rc = fsm.Get(remote.c_str(), &ps, nullptr, &path, error);
            free(path);
            return rc;
        });
    }

    Sample CurlUpload(const std::string& local, const std::string& remote) {
        std::string arg = "Dropbox-API-Arg: {\"path\": \"" + remote + "\", \"mode\": \"overwrite\"}";
        return Curl({"-T", local, "-X", "POST", "-H", "@" + dir_ + "/up.hdr", "-H", arg, "-o", "/dev/null",
                     "https://" SKYLOFT_CONTENT_HOST "/2/files/upload"});
    }

    Sample CurlDownload(const std::string& remote) {
        std::string arg = "Dropbox-API-Arg: {\"path\": \"" + remote + "\"}";
        return Curl({"--data-binary", "", "-H", "Content-Type:", "-H", "@" + dir_ + "/down.hdr", "-H", arg, "-o",
                     dir_ + "/curl.out", "https://" SKYLOFT_CONTENT_HOST "/2/files/download"});
    }

private:
    void WriteHeaders(const std::string& path, const std::string& extra) {
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        std::string text = "Authorization: Bearer " + acct_.accessToken + "\n" + extra;
        if (fd >= 0) {
            if (write(fd, text.data(), text.size()) < 0) perror("write");
            close(fd);
        }
    }

    static Sample Curl(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {"/usr/bin/curl", "-sS", "--fail"};
        argv.insert(argv.end(), args.begin(), args.end());
        Sample s;
        double t0 = NowSeconds();
        s.rc = RunQuiet(argv) ? 0 : -1;
        s.dSeconds = NowSeconds() - t0;
        return s;
    }

    const skytest::FakeService& fake_;
    const skytest::FakeAccount& acct_;
    std::string dir_;
    std::atomic<bool> stop_{false};
    DropboxFSM warm_;
};

int Run(const std::string& dir, int rounds);

double MedianOf(const std::vector<Sample>& v) {
    std::vector<double> t;
    for (const Sample& s : v) t.push_back(s.rc == 0 ? s.dSeconds : 1e9);
    return Median(t);
}

}  // namespace

int main(int argc, char** argv) {
    if (!InSandboxOrSay()) return 2;
    int rounds = argc > 1 ? atoi(argv[1]) : 5;
    char tmpl[] = "/var/tmp/skyloft-bench-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    std::string dir = tmpl;
    int rc = Run(dir, rounds);
    RunQuiet({"/bin/rm", "-rf", dir});
    return rc;
}

namespace {

int Run(const std::string& dir, int rounds) {
    skytest::FakeService::Options opt;
    opt.stateDir = dir + "/fake";
    mkdir(opt.stateDir.c_str(), 0700);
    skytest::FakeService fake(opt);
    if (!fake.ok()) {
        fprintf(stderr, "fake service: %s\n", fake.error().c_str());
        return 1;
    }
    skytest::FakeAccountOptions aopt;
    aopt.allocated = 64LL * 1024 * kMiB;
    skytest::FakeAccount acct = fake.CreateAccount(aopt);
    Bench bench(fake, acct, dir);

    const std::string f140 = dir + "/f140.bin";
    MakeFile(f140, 140 * kMiB);
    std::vector<Sample> put, putCold, curlUp, get, getCold, curlDown;
    bench.PutHere(f140, "/bench/put.bin");  // warms this process's connections
    // Interleaved, so that all see the same machine load.
    for (int i = 0; i < rounds; ++i) {
        put.push_back(bench.PutHere(f140, "/bench/put.bin"));
        putCold.push_back(bench.Put(f140, "/bench/put.bin"));
        curlUp.push_back(bench.CurlUpload(f140, "/bench/curl.bin"));
        get.push_back(bench.GetHere("/bench/put.bin"));
        getCold.push_back(bench.Get("/bench/put.bin"));
        curlDown.push_back(bench.CurlDownload("/bench/put.bin"));
    }
    double mCurlUp = MedianOf(curlUp), mCurlDown = MedianOf(curlDown);
    Report("curl upload 140 MiB, one request (median)", mCurlUp, "s");
    Report("Put 140 MiB, warm process (median)", MedianOf(put), "s");
    Report("Put / curl throughput, warm", mCurlUp / MedianOf(put), "(goal >= 0.9)");
    Report("Put 140 MiB, fresh process (median)", MedianOf(putCold), "s");
    Report("Put / curl throughput, fresh process", mCurlUp / MedianOf(putCold), "");
    Report("curl download 140 MiB (median)", mCurlDown, "s");
    Report("Get 140 MiB, warm process (median)", MedianOf(get), "s");
    Report("Get / curl throughput, warm", mCurlDown / MedianOf(get), "(goal >= 1)");
    Report("Get 140 MiB, fresh process (median)", MedianOf(getCold), "s");
    Report("Get / curl throughput, fresh process", mCurlDown / MedianOf(getCold), "");

    const std::string f10 = dir + "/f10.bin", f1g = dir + "/f1g.bin";
    MakeFile(f10, 10 * kMiB);
    Sample p10 = bench.Put(f10, "/bench/10.bin"), g10 = bench.Get("/bench/10.bin");
    unlink(f140.c_str());
    MakeFile(f1g, 1024 * kMiB);
    Sample p1g = bench.Put(f1g, "/bench/1g.bin"), g1g = bench.Get("/bench/1g.bin");
    unlink(f1g.c_str());
    Report("Put 10 MiB: peak memory growth", p10.iPeakGrowthKb / 1024.0, p10.rc == 0 ? "MiB" : "MiB (failed)");
    Report("Put 1 GiB: peak memory growth", p1g.iPeakGrowthKb / 1024.0, p1g.rc == 0 ? "MiB" : "MiB (failed)");
    Report("Put 1 GiB - 10 MiB", (p1g.iPeakGrowthKb - p10.iPeakGrowthKb) / 1024.0, "MiB (goal within 4)");
    Report("Get 10 MiB: peak memory growth", g10.iPeakGrowthKb / 1024.0, g10.rc == 0 ? "MiB" : "MiB (failed)");
    Report("Get 1 GiB: peak memory growth", g1g.iPeakGrowthKb / 1024.0, g1g.rc == 0 ? "MiB" : "MiB (failed)");
    Report("Get 1 GiB - 10 MiB", (g1g.iPeakGrowthKb - g10.iPeakGrowthKb) / 1024.0, "MiB (goal within 4)");

    const double rate = 4.0 * kMiB;
    const std::string f24 = dir + "/f24.bin";
    MakeFile(f24, 24 * kMiB);
    Sample up = bench.Put(f24, "/bench/24.bin", rate), down = bench.Get("/bench/24.bin", rate);
    double upRate = 24.0 * kMiB / up.dSeconds, downRate = 24.0 * kMiB / down.dSeconds;
    Report("upload at 4 MiB/s: achieved", upRate / kMiB, up.rc == 0 ? "MiB/s" : "MiB/s (failed)");
    Report("upload rate / limit", upRate / rate, "(goal 0.95 .. 1.05)");
    Report("download at 4 MiB/s: achieved", downRate / kMiB, down.rc == 0 ? "MiB/s" : "MiB/s (failed)");
    Report("download rate / limit", downRate / rate, "(goal 0.95 .. 1.05)");

    return 0;
}

}  // namespace
