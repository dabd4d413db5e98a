// The service's content hash over bytes, through OpenSSL's EVP interface.
#include "content_hash.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <new>

namespace sky {

namespace {

struct MdCtxFree {
    void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

// Fetched once for the process: an implicit fetch on every initialisation
// would cost a provider lookup per block and per small file.
const EVP_MD* Sha256() {
    static EVP_MD* md = EVP_MD_fetch(nullptr, "SHA2-256", nullptr);
    return md;
}

MdCtx NewSha256() {
    MdCtx ctx(EVP_MD_CTX_new());
    if (!ctx || !Sha256() || EVP_DigestInit_ex(ctx.get(), Sha256(), nullptr) != 1) return nullptr;
    return ctx;
}

void ToHex(const unsigned char* p, size_t n, std::string& hex) {
    static const char kDigits[] = "0123456789abcdef";
    hex.resize(2 * n);
    for (size_t i = 0; i < n; ++i) {
        hex[2 * i] = kDigits[p[i] >> 4];
        hex[2 * i + 1] = kDigits[p[i] & 0xF];
    }
}

}  // namespace

// The running hash of the current block and the hash over the finished
// blocks' digests.
struct ContentHasher::Contexts {
    MdCtx block;
    MdCtx outer;
};

ContentHasher::ContentHasher() : ctx_(new (std::nothrow) Contexts) {
    if (!ctx_) return;
    ctx_->block = NewSha256();
    ctx_->outer = NewSha256();
    if (!ctx_->block || !ctx_->outer) ctx_.reset();
}

ContentHasher::~ContentHasher() = default;

int ContentHasher::FinishBlock() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(ctx_->block.get(), digest, &len) != 1) return -EIO;
    if (EVP_DigestUpdate(ctx_->outer.get(), digest, len) != 1) return -EIO;
    iInBlock_ = 0;
    // NULL keeps the digest the context already holds.
    return EVP_DigestInit_ex(ctx_->block.get(), nullptr, nullptr) == 1 ? 0 : -EIO;
}

int ContentHasher::Update(const void* pData, size_t iLen) {
    if (!ctx_) return -ENOMEM;
    const unsigned char* p = static_cast<const unsigned char*>(pData);
    while (iLen > 0) {
        size_t n = std::min(iLen, kContentHashBlock - iInBlock_);
        if (EVP_DigestUpdate(ctx_->block.get(), p, n) != 1) return -EIO;
        iInBlock_ += n;
        iBytes_ += n;
        p += n;
        iLen -= n;
        // A block is closed only when it is full; a file of exactly one
        // block has no empty second block.
        if (iInBlock_ == kContentHashBlock) {
            int rc = iInBlock_ > 0 ? FinishBlock() : 0;
            if (rc != 0) return rc;
        }
    }
    return 0;
}

int ContentHasher::Final(std::string& hex) {
    if (!ctx_) return -ENOMEM;
    int rc = iInBlock_ > 0 ? FinishBlock() : 0;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (rc == 0 && EVP_DigestFinal_ex(ctx_->outer.get(), digest, &len) != 1) rc = -EIO;
    if (rc == 0) ToHex(digest, len, hex);
    Reset();
    return rc;
}

void ContentHasher::Reset() {
    iInBlock_ = 0;
    iBytes_ = 0;
    if (!ctx_) return;
    if (EVP_DigestInit_ex(ctx_->block.get(), nullptr, nullptr) != 1 ||
        EVP_DigestInit_ex(ctx_->outer.get(), nullptr, nullptr) != 1)
        ctx_.reset();
}

}  // namespace sky
