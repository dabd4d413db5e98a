// LocalFSM::Put as a copy (renaming off) of one 1 GiB file and of a tree of
// 20,000 small files, against `cp -a` of the same source, interleaved so
// both see the same machine load. Ratio: cp time / Put time (goal >= 1).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "bench_util.h"
#include "harness.h"
#include "localfsm.h"

using namespace skybench;

namespace {

bool MakeBigFile(const std::string& path, size_t iBytes) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    std::vector<char> chunk(1 << 20);
    for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>(i * 131 + 7);
    bool ok = true;
    for (size_t done = 0; ok && done < iBytes; done += chunk.size())
        ok = write(fd, chunk.data(), chunk.size()) == static_cast<ssize_t>(chunk.size());
    close(fd);
    return ok;
}

bool MakeTree(const std::string& root, int iDirs, int iFilesPerDir) {
    if (mkdir(root.c_str(), 0755) != 0) return false;
    std::string body(1024, 'x');
    for (int d = 0; d < iDirs; ++d) {
        std::string dir = root + "/d" + std::to_string(d);
        if (mkdir(dir.c_str(), 0755) != 0) return false;
        for (int f = 0; f < iFilesPerDir; ++f) skytest::WriteFile(dir + "/f" + std::to_string(f), body);
    }
    return true;
}

// Whichever copy runs first after the previous round's copies were
// removed is several percent slower (the same program in both places
// shows it), so the two take turns going first, over an even number of
// rounds.
void Compare(const std::string& what, LocalFSM& fsm, const std::string& root, const std::string& source,
             int iRounds) {
    std::vector<double> tPut, tCp;
    for (int i = 0; i < iRounds; ++i) {
        std::string id = "/put" + std::to_string(i), cpDest = root + "/cp" + std::to_string(i);
        int rc = 0;
        bool ok = true;
        auto put = [&] {
            double t0 = NowSeconds();
            rc = fsm.Put(source.c_str(), id.c_str());
            tPut.push_back(NowSeconds() - t0);
        };
        auto cp = [&] {
            double t0 = NowSeconds();
            ok = RunQuiet({"/bin/cp", "-a", source, cpDest});
            tCp.push_back(NowSeconds() - t0);
        };
        if (i % 2 == 0) {
            put();
            cp();
        } else {
            cp();
            put();
        }
        if (rc != 0 || !ok) printf("round %d failed: Put %d, cp %s\n", i, rc, ok ? "ok" : "failed");
        RunQuiet({"/bin/rm", "-rf", root + id, cpDest});
    }
    double mPut = Median(tPut), mCp = Median(tCp);
    Report(what + ": LocalFSM::Put (median)", mPut * 1e3, "ms");
    Report(what + ": cp -a (median)", mCp * 1e3, "ms");
    Report(what + ": ratio cp -a / Put", mCp / mPut, "x (goal >= 1.0)");
}

}  // namespace

int main() {
    if (!skybench::InSandboxOrSay()) return 2;
    skybench::SilenceDiagnostics();
    std::string base = skytest::TempDir();
    std::string root = base + "/sync";
    LocalFSM fsm(root.c_str());
    fsm.SetRenameEnable(false);

    std::string big = base + "/big.bin";
    if (!MakeBigFile(big, size_t(1) << 30)) return 1;
    Compare("1 GiB file", fsm, root, big, 10);
    unlink(big.c_str());

    std::string tree = base + "/tree";
    if (!MakeTree(tree, 200, 100)) return 1;
    Compare("tree of 20,000 files", fsm, root, tree, 6);
    return 0;
}
