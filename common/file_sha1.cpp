// SHA-1 of a file with progress reporting, fed in chunks of 8192 bytes.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "bandwidth_limiter.h"
#include "diag.h"
#include "file_util.h"

namespace {

const size_t kChunk = 8192;
// A larger stream buffer keeps the chunks small without a system call each.
const size_t kStreamBuffer = 256 * 1024;

struct FileCloser {
    void operator()(FILE* f) const { fclose(f); }
};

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

int Sha1Of(const char* pszPath, char* pszSha1, size_t iLeng, Progress& progress) {
    if (!pszPath || !pszSha1 || iLeng <= 40) return -EINVAL;
    std::unique_ptr<char[]> streamBuffer(new char[kStreamBuffer]);
    std::unique_ptr<FILE, FileCloser> file(fopen64(pszPath, "rbe"));
    if (!file) {
        int err = errno;
        SKY_DIAG("Open fail %s\n", strerror(err));
        return -err;
    }
    setvbuf(file.get(), streamBuffer.get(), _IOFBF, kStreamBuffer);
    if (fseeko64(file.get(), 0, SEEK_END) != 0) {
        int err = errno;
        SKY_DIAG("fseeko fail %s\n", strerror(err));
        return -err;
    }
    progress.Total(ftello64(file.get()));
    rewind(file.get());

    SHA_CTX ctx;
    SHA1_Init(&ctx);
    unsigned char chunk[kChunk];
    off_t pos = 0;
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, file.get())) > 0) {
        SHA1_Update(&ctx, chunk, n);
        pos += static_cast<off_t>(n);
        progress.At(pos);
    }
    if (ferror(file.get())) {
        SKY_DIAG("Read file fail %s\n", strerror(errno));
        return -1;
    }
    file.reset();
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1_Final(digest, &ctx);
    for (size_t i = 0; i < SHA_DIGEST_LENGTH; ++i) snprintf(pszSha1 + 2 * i, 3, "%02X", digest[i]);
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
