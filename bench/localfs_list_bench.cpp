// Listing a folder of 100,000 entries with the chain form of List and with
// LocalFileList, against `find DIR -maxdepth 1 -printf '%s %T@\n'`.
// Ratio: find time / our time (goal >= 0.8).
#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "bench_util.h"
#include "harness.h"
#include "localfsm.h"

using namespace skybench;

namespace {

const int kEntries = 100000;

// The bound passed here, 100,010, is above the 100,002 entries that the files plus . and .. make.
// Reading each size is part of the timed work, and so is freeing the list on return. A failed List
// gives -1.
long long ByChain(LocalFSM& fsm) {
    FileList* pHead = nullptr;
    if (fsm.List(&pHead, nullptr, "/big", 0, kEntries + 10) != 0) return -1;
    std::unique_ptr<FileList> head(pHead);
    long long n = 0;
    for (FileList* p = pHead; p; p = p->pNext) n += p->pFileInfo->getSize() >= 0;
    return n;
}

// Counts like ByChain, but reads the modification time of each entry. The caller owns the list
// that List hands back, so it is deleted inside the timed call too.
long long ByIterator(LocalFSM& fsm) {
    LocalFileList* pList = nullptr;
    if (fsm.List(&pList, nullptr, "/big") != 0) return -1;
    std::unique_ptr<LocalFileList> list(pList);
    long long n = 0;
    for (; list->HasNext(); list->Next()) n += list->GetFileInfo()->getModifiedTimeMS() >= 0;
    return n;
}

}  // namespace

int main() {
    if (!skybench::InSandboxOrSay()) return 2;
    skybench::SilenceDiagnostics();
    std::string root = skytest::TempDir() + "/sync";
    LocalFSM fsm(root.c_str());
    std::string dir = root + "/big";
    mkdir(dir.c_str(), 0755);
    for (int i = 0; i < kEntries; ++i) skytest::WriteFile(dir + "/entry-" + std::to_string(i), "x");

    // An odd number of rounds makes the median one measured sample, the fifth of nine once sorted.
    const int kRounds = 9;
    std::vector<double> tFind, tChain, tIter;
    long long nChain = 0, nIter = 0;
    for (int i = 0; i < kRounds; ++i) {
        // The three listings take turns within a round, so a change in machine load falls on all
        // of them and not on one.
        tFind.push_back(TimeRuns(1, [&] { RunQuiet({"/usr/bin/find", dir, "-maxdepth", "1", "-printf", "%s %T@\n"}); })[0]);
        tChain.push_back(TimeRuns(1, [&] { nChain = ByChain(fsm); })[0]);
        tIter.push_back(TimeRuns(1, [&] { nIter = ByIterator(fsm); })[0]);
    }
    // The counts are those of the last round.
    printf("entries seen: chain %lld, iterator %lld (of %d files, plus . and ..)\n", nChain, nIter, kEntries);
    double mFind = Median(tFind), mChain = Median(tChain), mIter = Median(tIter);
    Report("find -maxdepth 1 -printf (median)", mFind * 1e3, "ms");
    Report("List, chain form (median)", mChain * 1e3, "ms");
    Report("LocalFileList (median)", mIter * 1e3, "ms");
    // Above 1 means List was faster: find at 80 ms against 100 ms for the chain gives 0.8, which
    // just meets the goal.
    Report("ratio find / chain", mFind / mChain, "x (goal >= 0.8)");
    Report("ratio find / LocalFileList", mFind / mIter, "x (goal >= 0.8)");
    return 0;
}
