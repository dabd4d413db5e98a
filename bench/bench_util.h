// Small helpers shared by the benchmarks.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace skybench {

// False (with a message) outside the test sandbox: benchmarks create
// users, mount and install programs as root.
bool InSandboxOrSay();
// The code under measurement writes diagnostics; they are not measured.
void SilenceDiagnostics();

double NowSeconds();  // monotonic
double Median(std::vector<double> v);
// Runs `f` `rounds` times and returns the wall time of each run in seconds.
std::vector<double> TimeRuns(int rounds, const std::function<void()>& f);
// Runs a program without a shell, its output discarded; false on failure.
bool RunQuiet(const std::vector<std::string>& argv);
// One measured run of `work` in a child process, so that its peak memory
// is its own: the wall time, how far the peak RSS grew over the RSS before
// the work, and what the work returned (rc stays -1 if the child failed).
struct Sample {
    double dSeconds = -1;
    long iPeakGrowthKb = 0;
    long long rc = -1;
};
Sample InChild(const std::function<long long()>& work);

// A file of iSize incompressible bytes in the sandbox's temporary folder,
// written once (reading it back then keeps it in the page cache), removed
// with this object.
class ScratchFile {
public:
    ScratchFile(const std::string& name, size_t iSize);
    ~ScratchFile();
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;
    bool ok() const { return bOk_; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
    bool bOk_ = false;
};

// The single-core limit of a digest, bytes per second: `openssl speed -evp
// DIGEST -bytes BYTES -seconds SECONDS`, which hashes one buffer over and
// over and reads nothing. 0 when it gives no figure.
double OpensslSpeed(const std::string& digest, size_t iBytes, int iSeconds);

// "name: value unit" lines, aligned.
void Report(const std::string& name, double value, const std::string& unit);

}  // namespace skybench
