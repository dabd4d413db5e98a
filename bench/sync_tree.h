// Trees of files for the sync benchmarks: planned from a seed, written into
// a user's folder, and compared with what a folder or an account holds.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace skytest {
class FakeService;
}

namespace skybench {

struct TreeFile {
    std::string rel;  // "d000/e0/f00000.bin": lower case, so the service's key is "/" + rel
    long long size = 0;
};

struct TreeSpec {
    int files = 10000;
    long long minSize = 1024;
    long long maxSize = 256 * 1024;
    int perFolder = 100;  // files in each leaf folder; ten leaves in each top folder
    uint64_t seed = 20240613;
};

std::vector<TreeFile> PlanTree(const TreeSpec& shape);
long long TotalBytes(const std::vector<TreeFile>& tree);

// Writes the files (random, incompressible bytes from the seed) and their
// folders below root, all given to uid/gid. False at the first failure.
bool WriteTree(const std::string& root, const std::vector<TreeFile>& tree, uid_t uid, gid_t gid, uint64_t seed);
// The same, every file empty (no bytes to generate or hash).
bool WriteEmptyTree(const std::string& root, const std::vector<TreeFile>& tree, uid_t uid, gid_t gid);

// What a side holds: relative path (as in TreeFile::rel) -> size. Links are
// not followed; the account's paths are its lower-case ones.
using FileSizes = std::map<std::string, long long>;
FileSizes LocalFiles(const std::string& root);
FileSizes RemoteFiles(const skytest::FakeService& fake, const std::string& accountId);

// Exactly the tree's files, each of its size.
bool Holds(const FileSizes& have, const std::vector<TreeFile>& want);
// How a side differs from the tree, for a message: its first missing, extra
// or resized file ("" when it holds the tree).
std::string Difference(const FileSizes& have, const std::vector<TreeFile>& want);

// The first of the tree's files whose bytes in the folder differ from the
// account's (by the service's content hash), or "".
std::string ContentDifference(const std::string& root, const skytest::FakeService& fake, const std::string& accountId,
                              const std::vector<TreeFile>& tree);

// Removes a folder and everything in it (no shell).
void RemoveTree(const std::string& path);

}  // namespace skybench
