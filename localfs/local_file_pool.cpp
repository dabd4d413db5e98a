// Storage for LocalFile entries.
//
// An entry is about 12.8 KB, almost all of it fixed path buffers of which
// only the first bytes are written, yet every one of its four pages is
// touched. A listing of 100,000 entries thus writes into ~1.3 GB, and from
// the general heap every one of those ~320,000 pages costs a page fault:
// when first handed out by the kernel, and again after each fork(), which
// write-protects the whole retained heap of the parent. That fault cost was
// more than the rest of the listing together.
//
// Entries therefore live in large aligned arenas that ask for transparent
// huge pages (one fault per 2 MiB instead of per 4 KiB; without huge pages
// the arenas behave like the heap did) and are reused from one listing to
// the next. Empty arenas beyond a small reserve are handed back lazily with
// MADV_FREE: the kernel may take the memory when it needs it, and reusing it
// before then costs nothing.
#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <new>
#include <unordered_map>
#include <vector>

#include "localfsm.h"
#include "lock.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define SKY_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define SKY_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define SKY_POISON(p, n) ((void)(p), (void)(n))
#define SKY_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace {

constexpr size_t kArenaBytes = size_t(8) << 20;  // a multiple of the huge page size, and its alignment
constexpr size_t kSlotAlign = alignof(std::max_align_t);
constexpr size_t kSlotBytes = (sizeof(LocalFile) + kSlotAlign - 1) / kSlotAlign * kSlotAlign;
constexpr size_t kSlotsPerArena = kArenaBytes / kSlotBytes;
// Empty arenas kept fully resident; the rest are marked lazily freeable.
constexpr size_t kReservedEmptyArenas = 8;

struct FreeSlot {
    FreeSlot* pNext;
};

struct Arena {
    char* pBase = nullptr;
    size_t iUsed = 0;      // slots handed out and not yet returned
    size_t iBumped = 0;    // slots ever carved since the arena was last empty
    FreeSlot* pFree = nullptr;
    bool bListed = false;  // on the list of arenas with room
    bool bKept = false;    // empty and resident: not yet given back with MADV_FREE
};

class LocalFilePool {
public:
    LocalFilePool() { Lock::Init(&mutex); }

    void* Take() {
        Lock lock(&mutex);
        Arena* pArena = WithRoom();
        if (!pArena) return nullptr;
        void* p;
        if (pArena->pFree) {
            p = pArena->pFree;
            SKY_UNPOISON(p, kSlotBytes);
            pArena->pFree = pArena->pFree->pNext;
        } else {
            p = pArena->pBase + pArena->iBumped++ * kSlotBytes;
            SKY_UNPOISON(p, kSlotBytes);
        }
        if (pArena->iUsed++ == 0 && pArena->bKept) {
            pArena->bKept = false;
            --iKept;
        }
        if (pArena->iUsed == kSlotsPerArena) Unlist(pArena);
        return p;
    }

    // False when p was not made here.
    bool Give(void* p) {
        Lock lock(&mutex);
        auto it = mapArenas.find(reinterpret_cast<uintptr_t>(p) / kArenaBytes);
        if (it == mapArenas.end()) return false;
        Arena* pArena = &it->second;
        if (--pArena->iUsed == 0) {
            // Forget the slots: their memory may be dropped below.
            pArena->pFree = nullptr;
            pArena->iBumped = 0;
            SKY_POISON(pArena->pBase, kArenaBytes);
            pArena->bKept = true;
            if (++iKept > 2 * kReservedEmptyArenas) GiveBackEmpty();
        } else {
            FreeSlot* pSlot = static_cast<FreeSlot*>(p);
            pSlot->pNext = pArena->pFree;
            pArena->pFree = pSlot;
            SKY_POISON(static_cast<char*>(p) + sizeof(FreeSlot), kSlotBytes - sizeof(FreeSlot));
        }
        if (!pArena->bListed) List(pArena);
        return true;
    }

private:
    // In batches, so that an arena emptied and filled again by turns (one
    // entry at a time) is not given back on every turn.
    void GiveBackEmpty() {
        for (auto& it : mapArenas) {
            if (iKept <= kReservedEmptyArenas) break;
            Arena& arena = it.second;
            if (!arena.bKept) continue;
            madvise(arena.pBase, kArenaBytes, MADV_FREE);
            arena.bKept = false;
            --iKept;
        }
    }

    Arena* WithRoom() {
        while (!vecWithRoom.empty()) {
            Arena* pArena = vecWithRoom.back();
            if (pArena->iUsed < kSlotsPerArena) return pArena;
            Unlist(pArena);
        }
        return NewArena();
    }

    Arena* NewArena() {
        // Twice the size, so that an aligned arena lies within.
        void* pMap = mmap(nullptr, 2 * kArenaBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (pMap == MAP_FAILED) return nullptr;
        uintptr_t iMap = reinterpret_cast<uintptr_t>(pMap);
        uintptr_t iBase = (iMap + kArenaBytes - 1) / kArenaBytes * kArenaBytes;
        if (iBase > iMap) munmap(pMap, iBase - iMap);
        if (iMap + 2 * kArenaBytes > iBase + kArenaBytes)
            munmap(reinterpret_cast<void*>(iBase + kArenaBytes), iMap + 2 * kArenaBytes - iBase - kArenaBytes);
        char* pBase = reinterpret_cast<char*>(iBase);
        madvise(pBase, kArenaBytes, MADV_HUGEPAGE);  // a hint; ignored where huge pages are off
        SKY_POISON(pBase, kArenaBytes);
        Arena& arena = mapArenas[iBase / kArenaBytes];
        arena.pBase = pBase;
        List(&arena);
        return &arena;
    }

    void List(Arena* pArena) {
        pArena->bListed = true;
        vecWithRoom.push_back(pArena);
    }

    // Only ever the last one, or one found full while searching from the end.
    void Unlist(Arena* pArena) {
        if (!vecWithRoom.empty() && vecWithRoom.back() == pArena) {
            vecWithRoom.pop_back();
            pArena->bListed = false;
        }
    }

    pthread_mutex_t mutex;
    std::unordered_map<uintptr_t, Arena> mapArenas;  // by base / kArenaBytes; arenas are never unmapped
    std::vector<Arena*> vecWithRoom;
    size_t iKept = 0;  // arenas with bKept
};

// Never destroyed: entries may be deleted during the exit of the process.
LocalFilePool& Pool() {
    static LocalFilePool* pPool = new LocalFilePool;
    return *pPool;
}

}  // namespace

void* LocalFile::operator new(size_t iBytes) {
    if (iBytes == sizeof(LocalFile))
        if (void* p = Pool().Take()) return p;
    return ::operator new(iBytes);
}

void LocalFile::operator delete(void* p) {
    if (!p) return;
    if (!Pool().Give(p)) ::operator delete(p);
}
