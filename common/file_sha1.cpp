// SHA-1 of a file with progress reporting, fed in chunks of 8192 bytes.
// The file is read in large blocks straight from the kernel into the
// buffer the digest reads, and a large file on a thread of its own a few
// blocks ahead, so that the copying overlaps the digest.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "bandwidth_limiter.h"
#include "diag.h"
#include "file_util.h"
#include "read_ahead.h"
#include "sys_handles.h"

namespace {

const size_t kChunk = 8192;
// Large enough for one system call per half MiB, small enough that the
// blocks waiting for the digest stay in the processor's cache.
const size_t kBlock = 512 * 1024;
const size_t kBlocksAhead = 4;
// Below this a file is read on the caller's thread: starting a thread
// costs more than the overlap gains.
const off_t kReadAheadFrom = off_t{4} << 20;

// Receives the file size once and the position after every chunk.
struct Progress {
    virtual void Total(off_t iSize) = 0;
    virtual void At(off_t iPos) = 0;
};

struct StatusProgress : Progress {
    ProgressStatus* pPS;
    explicit StatusProgress(ProgressStatus* p) : pPS(p) {}
    void Total(off_t iSize) override {
        if (pPS) pPS->iTotal = iSize;
    }
    void At(off_t iPos) override {
        if (pPS) pPS->iCurrent = iPos;
    }
};

struct FractionProgress : Progress {
    double* pProgress;
    off_t iSize = 0;
    explicit FractionProgress(double* p) : pProgress(p) {}
    void Total(off_t i) override { iSize = i; }
    void At(off_t iPos) override {
        if (pProgress && iSize > 0) *pProgress = static_cast<double>(iPos) / static_cast<double>(iSize);
    }
};

// The digest fed chunk by chunk, reporting the position after each one.
class Digest {
public:
    explicit Digest(Progress& progress) : progress_(progress) { SHA1_Init(&ctx_); }
    void Feed(const unsigned char* p, size_t n) {
        for (size_t done = 0; done < n;) {
            size_t k = std::min(kChunk, n - done);
            SHA1_Update(&ctx_, p + done, k);
            done += k;
            pos_ += static_cast<off_t>(k);
            progress_.At(pos_);
        }
    }
    void Finish(char* pszSha1) {
        unsigned char digest[SHA_DIGEST_LENGTH];
        SHA1_Final(digest, &ctx_);
        for (size_t i = 0; i < SHA_DIGEST_LENGTH; ++i) snprintf(pszSha1 + 2 * i, 3, "%02X", digest[i]);
    }

private:
    SHA_CTX ctx_;
    Progress& progress_;
    off_t pos_ = 0;
};

// Both feed the whole stream, stopping at its end or at a failed read
// (ferror then tells which), and give the errno of that read.
int FeedHere(FILE* pFile, off_t iSize, Digest& digest) {
    // Room for one byte more than a small file holds: its end shows in the
    // first read.
    size_t iRoom = iSize >= 0 && iSize < static_cast<off_t>(kBlock) ? static_cast<size_t>(iSize) + 1 : kBlock;
    std::unique_ptr<unsigned char[]> block(new unsigned char[iRoom]);
    for (;;) {
        size_t n = fread(block.get(), 1, iRoom, pFile);
        int iError = errno;
        digest.Feed(block.get(), n);
        if (n < iRoom) return iError;
    }
}

int FeedFile(FILE* pFile, off_t iSize, Digest& digest) {
    if (iSize >= kReadAheadFrom) {
        sky::ReadAhead reader(pFile, kBlock, kBlocksAhead);
        if (reader.Start()) {
            size_t n = 0;
            while (const unsigned char* p = reader.Next(&n)) digest.Feed(p, n);
            return reader.Error();
        }
    }
    return FeedHere(pFile, iSize, digest);
}

int Sha1Of(const char* pszPath, char* pszSha1, size_t iLeng, Progress& progress) {
    if (!pszPath || !pszSha1 || iLeng <= 40) return -EINVAL;
    sky::UniqueFile file(fopen64(pszPath, "rbe"));
    if (!file) {
        int err = errno;
        SKY_DIAG("Open fail %s\n", strerror(err));
        return -err;
    }
    // Unbuffered: every read goes straight into the digest's block.
    setvbuf(file.get(), nullptr, _IONBF, 0);
    if (fseeko64(file.get(), 0, SEEK_END) != 0) {
        int err = errno;
        SKY_DIAG("fseeko fail %s\n", strerror(err));
        return -err;
    }
    off_t iSize = ftello64(file.get());
    progress.Total(iSize);
    rewind(file.get());

    Digest digest(progress);
    int iReadError = FeedFile(file.get(), iSize, digest);
    if (ferror(file.get())) {
        SKY_DIAG("Read file fail %s\n", strerror(iReadError));
        return -1;
    }
    file.reset();
    digest.Finish(pszSha1);
    return 0;
}

}  // namespace

int Get_File_Sha1(const char* pszPath, char* pszSha1, size_t iLeng, ProgressStatus* pPS) {
    StatusProgress progress(pPS);
    return Sha1Of(pszPath, pszSha1, iLeng, progress);
}

int Get_File_Sha1(const char* pszPath, char* pszSha1, size_t iLeng, double* pProgress) {
    if (pProgress) *pProgress = 0;
    FractionProgress progress(pProgress);
    return Sha1Of(pszPath, pszSha1, iLeng, progress);
}
