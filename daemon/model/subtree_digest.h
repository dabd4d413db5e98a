#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tree.h"

namespace sky::sync {

// The entries below a folder reduced to one number, fed in key order: the
// key and kind of each, with inode, size and mtime (local) or id and rev
// (remote).
class SubtreeDigest {
public:
    void Add(const std::string& key, const LocalNode& node);
    void Add(const std::string& key, const RemoteNode& node);
    uint64_t Value() const { return value_; }

private:
    void Mix(const void* data, size_t size);
    template <typename T>
    void MixValue(T v) { Mix(&v, sizeof v); }
    void MixText(std::string_view s) {
        Mix(s.data(), s.size());
        MixValue('\0');  // ends the text, so "ab","c" differs from "a","bc"
    }

    uint64_t value_ = 14695981039346656037ull;
};

}  // namespace sky::sync
