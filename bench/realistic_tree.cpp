/*
 * Plans a tree of file paths and sizes in memory, then writes it to disk as a separate step. The
 * plan works through a queue of folders, giving each its files and then queueing its subfolders.
 * Writing derives the folders from the file paths, makes them parents first, and then fills the
 * files. Both steps draw from one generator whose state the caller passes along by reference, so
 * adding, dropping or moving a draw changes everything drawn after it.
 */
#include "realistic_tree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <deque>
#include <set>

#include "sys_handles.h"
#include "sys_result.h"

namespace skybench {

namespace {

const int kTopFolders = 8;
const int kMaxDepth = 8;

// A state of 0 would stay 0 for good, which is why callers start from seed | 1.
uint64_t Next(uint64_t& x) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
}

// Both ends are included, and hi must not be below lo.
int Between(uint64_t& x, int lo, int hi) { return lo + static_cast<int>(Next(x) % static_cast<uint64_t>(hi - lo + 1)); }

// Most files a few KiB, one in thirty up to 64 KiB, one in three hundred
// up to 1 MiB.
long long SizeOf(uint64_t& x) {
    // Pick 0 is taken first, so the second case covers 1 to 9: 9 in 300.
    const int pick = Between(x, 0, 299);
    if (pick == 0) return Between(x, 64 * 1024, 1024 * 1024);
    if (pick < 10) return Between(x, 4 * 1024, 64 * 1024);
    return Between(x, 0, 4 * 1024);
}

const char* const kWords[] = {"notes", "photos", "report", "draft", "invoice", "scan", "music", "backup",
                              "project", "letter", "budget", "plan", "old", "shared", "misc", "archive"};
// The plan indexes this list with % 8, so that number must change with its length.
const char* const kExts[] = {".txt", ".jpg", ".pdf", ".doc", ".csv", ".md", ".json", ".png"};

std::string Word(uint64_t& x) { return kWords[Next(x) % (sizeof kWords / sizeof *kWords)]; }

// Pads to four digits but does not cut longer numbers: "scan", 7, ".pdf" gives "scan-0007.pdf".
std::string Numbered(const std::string& stem, int n, const char* ext) {
    char buf[16];
    snprintf(buf, sizeof buf, "-%04d", n);
    return stem + buf + ext;
}

struct Folder {
    std::string rel;
    int depth;
};

bool MakeFolder(const std::string& path, uid_t uid, gid_t gid) {
    if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) return false;
    return lchown(path.c_str(), uid, gid) == 0;
}

bool WriteFile(const std::string& path, long long size, uid_t uid, gid_t gid, uint64_t& x, std::vector<uint64_t>& block) {
    sky::UniqueFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!fd.valid() || fchown(fd.get(), uid, gid) != 0) return false;
    // Rounded up to whole 8-byte words: 13 bytes need 2 words, of which the loop below writes only
    // 13 bytes. Size 0 writes nothing and leaves an empty file.
    block.resize(static_cast<size_t>((size + 7) / 8));
    for (uint64_t& w : block) w = Next(x);
    const char* p = reinterpret_cast<const char*>(block.data());
    for (long long done = 0; done < size;) {
        ssize_t n = write(fd.get(), p + done, static_cast<size_t>(size - done));
        if (n <= 0) return false;
        done += n;
    }
    return true;
}

}  // namespace

std::vector<TreeFile> PlanRealisticTree(const RealisticSpec& shape) {
    std::vector<TreeFile> tree;
    uint64_t x = shape.seed | 1;
    // Breadth first, so every level fills before the next one begins.
    std::deque<Folder> open;
    for (int i = 0; i < kTopFolders; ++i) open.push_back({Numbered(Word(x), i, ""), 1});
    int serial = 0;
    // The queue can run empty first, because the deepest folders add no more; the plan then holds
    // fewer files than asked for.
    while (static_cast<int>(tree.size()) < shape.files && !open.empty()) {
        const Folder f = open.front();
        open.pop_front();
        const int files = Between(x, 10, 50);
        for (int i = 0; i < files && static_cast<int>(tree.size()) < shape.files; ++i)
            tree.push_back({f.rel + "/" + Numbered(Word(x), ++serial, kExts[Next(x) % 8]), SizeOf(x)});
        if (f.depth >= kMaxDepth) continue;
        // Files and subfolders share one serial, so names within a folder cannot clash. Folders
        // still queued when the file count is reached have no files and so are never created.
        for (int i = Between(x, 2, 6); i > 0; --i) open.push_back({f.rel + "/" + Numbered(Word(x), ++serial, ""), f.depth + 1});
    }
    return tree;
}

std::vector<std::string> FoldersOf(const std::vector<TreeFile>& tree) {
    std::vector<std::string> out;
    std::set<std::string> seen;
    for (const TreeFile& f : tree) {
        std::vector<std::string> chain;
        for (size_t slash = f.rel.rfind('/'); slash != std::string::npos && slash > 0;
             slash = f.rel.rfind('/', slash - 1)) {
            std::string up = f.rel.substr(0, slash);
            // A folder already seen had its parents recorded with it, so the climb can stop. For
            // "a/b/c.txt" the chain is a/b, a, and is output reversed.
            if (seen.count(up)) break;
            chain.push_back(std::move(up));
        }
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
            seen.insert(*it);
            out.push_back(*it);
        }
    }
    return out;
}

bool WriteRealisticTree(const std::string& root, const std::vector<TreeFile>& tree, uid_t uid, gid_t gid,
                        uint64_t seed) {
    if (!MakeFolder(root, uid, gid)) return false;
    for (const std::string& f : FoldersOf(tree))
        if (!MakeFolder(root + "/" + f, uid, gid)) return false;
    // One state runs through all files, so a file's bytes also depend on the sizes of those before
    // it.
    uint64_t x = seed | 1;
    std::vector<uint64_t> block;
    for (const TreeFile& f : tree)
        if (!WriteFile(root + "/" + f.rel, f.size, uid, gid, x, block)) return false;
    return true;
}

}  // namespace skybench
