/*
 * Builds reproducible trees of random files and checks whether a local folder or a fake account
 * ended up with them. PlanTree fixes paths and sizes, WriteTree or WriteEmptyTree puts them on
 * disk, and LocalFiles and RemoteFiles list each side as a map that Holds and Difference compare
 * with the plan. Only paths and sizes are compared there; ContentDifference compares hashes of the
 * bytes. The same spec and seed give the same tree, because the random numbers come from a
 * generator whose state is passed along.
 */
#include "sync_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <set>

#include "bench_util.h"
#include "content_hash.h"
#include "fake_service.h"
#include "sys_handles.h"
#include "sys_result.h"

namespace skybench {

namespace {

// One xorshift step. A state of 0 would stay 0 forever, so callers start from seed | 1.
uint64_t Next(uint64_t& x) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
}

std::string Name(const char* fmt, int n) {
    char buf[32];
    snprintf(buf, sizeof buf, fmt, n);
    return buf;
}

std::string Parent(const std::string& rel) {
    size_t slash = rel.rfind('/');
    return slash == std::string::npos ? "" : rel.substr(0, slash);
}

bool MakeFolder(const std::string& path, uid_t uid, gid_t gid) {
    if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) return false;
    return lchown(path.c_str(), uid, gid) == 0;
}

// Every folder the tree needs, parents first, each made once.
bool MakeFolders(const std::string& root, const std::vector<TreeFile>& tree, uid_t uid, gid_t gid) {
    std::set<std::string> made;
    for (const TreeFile& f : tree) {
        const std::string leaf = Parent(f.rel);
        if (leaf.empty() || made.count(leaf)) continue;
        // Makes two levels, the depth PlanTree uses: for d001/e2 first d001, then d001/e2. Only
        // the leaf is remembered; a top folder met again passes as existing.
        if (!MakeFolder(root + "/" + Parent(leaf), uid, gid) || !MakeFolder(root + "/" + leaf, uid, gid)) return false;
        made.insert(leaf);
    }
    return true;
}

sky::UniqueFd CreateFile(const std::string& path, uid_t uid, gid_t gid) {
    sky::UniqueFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (fd.valid() && fchown(fd.get(), uid, gid) != 0) fd.reset();
    return fd;
}

bool WriteRandom(int fd, long long size, uint64_t& x, std::vector<uint64_t>& block) {
    // Rounds up to whole words: 10 bytes take 2 words, of which the loop writes the first 10
    // bytes. Size 0 draws no number and writes nothing.
    const size_t words = static_cast<size_t>((size + 7) / 8);
    block.resize(words);
    for (uint64_t& w : block) w = Next(x);
    const char* p = reinterpret_cast<const char*>(block.data());
    for (long long done = 0; done < size;) {
        ssize_t n = write(fd, p + done, static_cast<size_t>(size - done));
        if (n <= 0) return false;
        done += n;
    }
    return true;
}

// Fills out depth first. Whatever cannot be opened or looked at is left out silently, so it shows
// up later as missing; lstat keeps links from being followed or listed.
void Walk(const std::string& root, const std::string& rel, FileSizes& out) {
    sky::UniqueDir dir(opendir((root + (rel.empty() ? "" : "/" + rel)).c_str()));
    if (!dir) return;
    while (dirent* e = readdir(dir.get())) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        const std::string child = rel.empty() ? name : rel + "/" + name;
        struct stat st;
        if (lstat((root + "/" + child).c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) Walk(root, child, out);
        else if (S_ISREG(st.st_mode)) out[child] = st.st_size;
    }
}

}  // namespace

std::vector<TreeFile> PlanTree(const TreeSpec& shape) {
    std::vector<TreeFile> tree;
    // Odd, so never 0; seeds 2 and 3 therefore plan the same tree.
    uint64_t x = shape.seed | 1;
    // Both ends count: 1024 to 1026 gives a span of 3. maxSize must not be below minSize.
    const long long span = shape.maxSize - shape.minSize + 1;
    for (int i = 0; i < shape.files; ++i) {
        // With 100 per folder, file 1234 is in leaf 12, so its path is d001/e2/f01234.bin.
        const int leaf = i / shape.perFolder;
        TreeFile f;
        f.rel = Name("d%03d", leaf / 10) + "/" + Name("e%d", leaf % 10) + "/" + Name("f%05d.bin", i);
        f.size = shape.minSize + static_cast<long long>(Next(x) % static_cast<uint64_t>(span));
        tree.push_back(f);
    }
    return tree;
}

long long TotalBytes(const std::vector<TreeFile>& tree) {
    long long n = 0;
    for (const TreeFile& f : tree) n += f.size;
    return n;
}

bool WriteTree(const std::string& root, const std::vector<TreeFile>& tree, uid_t uid, gid_t gid, uint64_t seed) {
    if (!MakeFolder(root, uid, gid) || !MakeFolders(root, tree, uid, gid)) return false;
    // One state runs through all the files, so a file's bytes depend on the order and sizes of
    // those before it.
    uint64_t x = seed | 1;
    std::vector<uint64_t> block;
    for (const TreeFile& f : tree) {
        sky::UniqueFd fd = CreateFile(root + "/" + f.rel, uid, gid);
        if (!fd.valid() || !WriteRandom(fd.get(), f.size, x, block)) return false;
    }
    return true;
}

bool WriteEmptyTree(const std::string& root, const std::vector<TreeFile>& tree, uid_t uid, gid_t gid) {
    if (!MakeFolder(root, uid, gid) || !MakeFolders(root, tree, uid, gid)) return false;
    for (const TreeFile& f : tree)
        if (!CreateFile(root + "/" + f.rel, uid, gid).valid()) return false;
    return true;
}

FileSizes LocalFiles(const std::string& root) {
    FileSizes out;
    Walk(root, "", out);
    return out;
}

FileSizes RemoteFiles(const skytest::FakeService& fake, const std::string& accountId) {
    FileSizes out;
    // Keys lose their leading slash to match TreeFile::rel; folders and a bare "/" are left out.
    for (const skytest::FakeEntry& e : fake.Entries(accountId))
        if (e.tag == "file" && e.pathLower.size() > 1) out[e.pathLower.substr(1)] = e.size;
    return out;
}

bool Holds(const FileSizes& have, const std::vector<TreeFile>& want) {
    // Equal counts plus every wanted file found leave no room for extras, as long as the plan's
    // paths are distinct.
    if (have.size() != want.size()) return false;
    for (const TreeFile& f : want) {
        auto it = have.find(f.rel);
        if (it == have.end() || it->second != f.size) return false;
    }
    return true;
}

std::string Difference(const FileSizes& have, const std::vector<TreeFile>& want) {
    std::set<std::string> wanted;
    for (const TreeFile& f : want) {
        wanted.insert(f.rel);
        auto it = have.find(f.rel);
        if (it == have.end()) return "missing " + f.rel;
        if (it->second != f.size)
            return f.rel + " has " + std::to_string(it->second) + " bytes, not " + std::to_string(f.size);
    }
    for (const auto& [rel, size] : have)
        if (!wanted.count(rel)) return "extra " + rel + " (" + std::to_string(size) + " bytes)";
    return "";
}

std::string ContentDifference(const std::string& root, const skytest::FakeService& fake, const std::string& accountId,
                              const std::vector<TreeFile>& tree) {
    std::map<std::string, std::string> remote;
    for (const skytest::FakeEntry& e : fake.Entries(accountId))
        if (e.tag == "file" && e.pathLower.size() > 1) remote[e.pathLower.substr(1)] = e.contentHash;
    for (const TreeFile& f : tree) {
        std::string local;
        if (sky::ContentHashOfFile((root + "/" + f.rel).c_str(), local) != 0) return "cannot hash " + f.rel;
        if (remote[f.rel] != local) return f.rel + " differs";
    }
    return "";
}

// Mounts of other file systems below path are left alone.
void RemoveTree(const std::string& path) { RunQuiet({"/bin/rm", "-rf", "--one-file-system", path}); }

}  // namespace skybench
