// The fingerprint of what lies below a folder (FNV-1a over its entries).
#include "subtree_digest.h"

namespace sky::sync {

// Each byte is xored in before the multiplication, which wraps modulo 2^64, so the order of bytes
// and entries changes the result.
void SubtreeDigest::Mix(const void* data, size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < size; ++i) {
        value_ ^= p[i];
        value_ *= 1099511628211ull;
    }
}

// content_hash is left out, so computing a file's hash later does not alter the digest.
void SubtreeDigest::Add(const std::string& key, const LocalNode& node) {
    MixText(key);
    MixValue(static_cast<uint8_t>(node.kind));
    MixValue(node.inode);
    MixValue(node.size);
    MixValue(node.mtime_ns);
    MixValue(node.ctime_ns);
}

void SubtreeDigest::Add(const std::string& key, const RemoteNode& node) {
    MixText(key);
    MixValue(static_cast<uint8_t>(node.kind));
    MixText(node.id.view());
    MixText(node.rev);
}

}  // namespace sky::sync
