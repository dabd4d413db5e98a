// Reading a stream block after block on a thread of its own, a few blocks
// ahead of the caller, so that the caller's work on one block (a digest)
// overlaps the copying of the next ones out of the page cache.
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>

namespace sky {

class ReadAhead {
public:
    // Reads pFile from its current position in blocks of iBlock bytes, at
    // most iBlocks of them waiting. The stream is best unbuffered: each
    // block then goes straight from the kernel into its slot.
    ReadAhead(FILE* pFile, size_t iBlock, size_t iBlocks);
    // Stops the reader and waits for it.
    ~ReadAhead();
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // Starts the reader; false when no thread could be made (nothing read).
    bool Start();
    // The next block, valid until the following call, and its length in
    // *piLen; null once the stream has ended or a read has failed.
    const unsigned char* Next(size_t* piLen);
    // The errno of the read that failed; 0 when the stream simply ended.
    int Error() const;

private:
    struct State;
    void Read();

    std::unique_ptr<State> state_;
};

}  // namespace sky
