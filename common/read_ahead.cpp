/*
 * Passes blocks from one reading thread to one caller through a fixed ring of slots. Start
 * launches Read, which fills the slots in turn, and Next hands them out in the same order until it
 * returns null; Error then tells a failed read from a plain end. The two threads share the
 * counters, flags and lengths in State under one mutex and wake each other through one condition
 * variable.
 */
#include "read_ahead.h"

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "no_cancel.h"

namespace sky {

struct ReadAhead::State {
    FILE* pFile;
    size_t iBlock;
    std::vector<std::unique_ptr<unsigned char[]>> slots;
    std::vector<size_t> lengths;

    std::mutex mutex;
    std::condition_variable changed;
    // Both counters only grow; block k lives in slot k modulo the slot count. With 4 slots, 6
    // filled and 3 released, blocks 3, 4 and 5 occupy slots 3, 0 and 1.
    size_t iFilled = 0;     // blocks the reader has completed
    size_t iReleased = 0;   // blocks the caller is done with
    bool bHolding = false;  // the caller holds block iReleased
    bool bEnded = false;    // the reader has stopped: end of stream or error
    bool bStop = false;     // the caller is gone
    int iError = 0;
    std::thread reader;

    State(FILE* f, size_t block, size_t blocks) : pFile(f), iBlock(block), lengths(blocks) {
        for (size_t i = 0; i < blocks; ++i) slots.push_back(std::unique_ptr<unsigned char[]>(new unsigned char[block]));
    }
};

ReadAhead::ReadAhead(FILE* pFile, size_t iBlock, size_t iBlocks)
    : state_(new State(pFile, iBlock, iBlocks > 0 ? iBlocks : 1)) {}

ReadAhead::~ReadAhead() {
    if (!state_->reader.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        // Set under the mutex so that the reader cannot miss it between testing its condition and
        // going to sleep.
        state_->bStop = true;
    }
    state_->changed.notify_all();
    NoCancel noCancel;
    state_->reader.join();
}

bool ReadAhead::Start() {
    try {
        state_->reader = std::thread([this] { Read(); });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void ReadAhead::Read() {
    State& s = *state_;
    const size_t iSlots = s.slots.size();
    for (;;) {
        size_t iSlot;
        {
            std::unique_lock<std::mutex> lock(s.mutex);
            s.changed.wait(lock, [&] { return s.bStop || s.iFilled - s.iReleased < iSlots; });
            if (s.bStop) return;
            iSlot = s.iFilled % iSlots;
        }
        // Read without the lock, so Next can hand out other blocks meanwhile; this slot is not
        // counted as filled yet.
        size_t n = fread(s.slots[iSlot].get(), 1, s.iBlock, s.pFile);
        int iError = n < s.iBlock && ferror(s.pFile) ? errno : 0;
        {
            std::lock_guard<std::mutex> lock(s.mutex);
            s.lengths[iSlot] = n;
            // A short read may still carry the last bytes of the stream; an empty one adds no
            // block.
            if (n > 0) ++s.iFilled;
            if (n < s.iBlock) {
                s.bEnded = true;
                s.iError = iError;
            }
        }
        s.changed.notify_all();
        if (n < s.iBlock) return;
    }
}

const unsigned char* ReadAhead::Next(size_t* piLen) {
    State& s = *state_;
    if (!s.reader.joinable()) return nullptr;
    NoCancel noCancel;
    std::unique_lock<std::mutex> lock(s.mutex);
    if (s.bHolding) {
        ++s.iReleased;
        s.bHolding = false;
        s.changed.notify_all();
    }
    s.changed.wait(lock, [&] { return s.iFilled > s.iReleased || s.bEnded; });
    // Blocks still waiting are handed out even after the reader has ended; null comes only when
    // none is left.
    if (s.iFilled == s.iReleased) return nullptr;
    s.bHolding = true;
    size_t iSlot = s.iReleased % s.slots.size();
    *piLen = s.lengths[iSlot];
    return s.slots[iSlot].get();
}

int ReadAhead::Error() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->iError;
}

}  // namespace sky
