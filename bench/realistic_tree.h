// A tree shaped like a person's files rather than a test's: folders of 10
// to 50 files over several levels, most files small (0 to 4 KiB), some
// larger; the same tree from the same seed.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sync_tree.h"

namespace skybench {

struct RealisticSpec {
    int files = 100000;
    uint64_t seed = 20270103;
};

// Files in an order that lists every folder before what lies below it.
std::vector<TreeFile> PlanRealisticTree(const RealisticSpec& shape);
// The folders the tree's files need, parents first.
std::vector<std::string> FoldersOf(const std::vector<TreeFile>& tree);

// Writes the tree below root (folders at any depth), owned by uid/gid, the
// files' bytes random from the seed. False at the first failure.
bool WriteRealisticTree(const std::string& root, const std::vector<TreeFile>& tree, uid_t uid, gid_t gid,
                        uint64_t seed);

}  // namespace skybench
