// The service's content hash of a file: the bytes split into blocks of
// 4,194,304 bytes, the SHA-256 of each block, then the SHA-256 of those
// binary digests one after another, written as 64 lower-case hex digits.
// An empty file gives the SHA-256 of nothing. A local file and a remote
// entry with the same hash hold the same bytes, so no transfer is needed.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace sky {

constexpr size_t kContentHashBlock = 4194304;
constexpr size_t kContentHashHexLength = 64;

// The hash over bytes fed in pieces of any size, as a download receives
// them. Nothing throws; a hasher whose contexts could not be made refuses
// every call with -ENOMEM. One thread at a time per hasher.
class ContentHasher {
public:
    ContentHasher();
    ~ContentHasher();
    ContentHasher(const ContentHasher&) = delete;
    ContentHasher& operator=(const ContentHasher&) = delete;

    // 0, or -ENOMEM (no contexts) / -EIO (the digest failed).
    int Update(const void* pData, size_t iLen);
    // Writes the 64 hex digits into `hex` and starts over, so the hasher
    // can take the next file. 0 or a negative errno as Update.
    int Final(std::string& hex);
    // Forgets what was fed so far.
    void Reset();
    // Bytes fed since the start or the last Final or Reset.
    uint64_t Bytes() const { return iBytes_; }

private:
    struct Contexts;
    int FinishBlock();

    std::unique_ptr<Contexts> ctx_;
    size_t iInBlock_ = 0;  // bytes of the current block fed so far
    uint64_t iBytes_ = 0;
};

// The hash of a regular file open for reading, from offset 0 to its end,
// read with pread in large blocks (the descriptor's offset is left alone,
// so the caller can open it as it likes, e.g. with O_NOFOLLOW). `pBytes`,
// when given, receives the bytes hashed, for comparing with the size the
// caller expects. 0; -EINVAL for a descriptor that is not a regular file;
// -ENOMEM; or the negated errno of fstat or pread.
int ContentHashOfFd(int fd, std::string& hex, uint64_t* pBytes = nullptr);
// The same, given up (-ECANCELED) once *pAbort is true: the flag is looked
// at before every read of at most a MiB, so even a huge file lets go at
// once. A null flag never aborts.
int ContentHashOfFd(int fd, std::string& hex, uint64_t* pBytes, const std::atomic<bool>* pAbort);

// The same for a path, opened with O_NOFOLLOW: a symbolic link is refused
// (-ELOOP), never followed.
int ContentHashOfFile(const char* pszPath, std::string& hex, uint64_t* pBytes = nullptr);
int ContentHashOfFile(const char* pszPath, std::string& hex, uint64_t* pBytes, const std::atomic<bool>* pAbort);

}  // namespace sky
