// The bandwidth limiter (a token bucket shared by every transfer of one
// direction) and the progress record with its speed measurement.
//
// The reserve holds at most kBurstSeconds of the rate and one grant takes at
// most kGrantSeconds of it, so that the rate holds over every few seconds
// from a transfer's first byte: an idle limiter gives no burst to the next
// file, and a transfer that asks for a megabyte at once gets it in pieces.
#pragma once

#include <pthread.h>
#include <sys/time.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ctime>

#include "clock.h"

class BandwidthLimiter {
public:
    BandwidthLimiter();
    ~BandwidthLimiter();
    BandwidthLimiter(const BandwidthLimiter&) = delete;
    BandwidthLimiter& operator=(const BandwidthLimiter&) = delete;

    static constexpr double kBurstSeconds = 0.1;
    static constexpr double kGrantSeconds = 0.05;

    // Bytes per second; 0 switches limiting off. Never waits: a grant that
    // is sleeping takes the new rate up when it wakes.
    void SetBandwidth(double bMaxBandwidth);
    // The rate last set.
    double Rate() const;
    // Seconds since the last refill.
    double TimeDiff();
    // Blocks until at least one of `s_number` items of `s_size` bytes may
    // go and returns how many may (their bytes are already taken): at most
    // kGrantSeconds' worth, at least one item; 0 only for a zero argument.
    size_t GetAvailableSize(size_t s_size, size_t s_number);
    // Returns the unmoved part of a grant.
    void PushBack(size_t size);
    // Bytes granted and not given back since the limiter was made, limited
    // or not: what the transfers of this direction have moved.
    uint64_t GrantedBytes() const { return iGranted.load(std::memory_order_relaxed); }

    // Counts a transfer of this direction for as long as it lives, so that
    // a transfer waiting for its first bytes is seen as one.
    class InFlight {
    public:
        explicit InFlight(BandwidthLimiter& bl) : bl_(bl) { bl_.iInFlight.fetch_add(1); }
        ~InFlight() { bl_.iInFlight.fetch_sub(1); }
        InFlight(const InFlight&) = delete;
        InFlight& operator=(const InFlight&) = delete;

    private:
        BandwidthLimiter& bl_;
    };
    int TransfersInFlight() const { return iInFlight.load(); }
    // A flag that ends the waits (null, the default: none). While *pAbort
    // is true a grant is refused at once (0), and a wait under way ends
    // within kAbortSliceMicros: for a process whose transfers all stop on
    // one flag. The flag must outlive every later grant.
    void SetAbortFlag(const std::atomic<bool>* pAbort);
    static constexpr uint64_t kAbortSliceMicros = 20000;

    timeval last_count_time;
    pthread_mutex_t mutexLock;
    double dBurstSize;
    double dReserveSize;
    double dBandwidth;

private:
    void Refill();
    void TakeUpRate();
    size_t Counted(size_t s_size, size_t s_number);
    // False when the abort flag cut the wait short.
    bool Wait(double dSeconds);
    bool Aborted() const;

    std::atomic<const std::atomic<bool>*> pAbortFlag{nullptr};
    std::atomic<double> dPendingRate{0};
    std::atomic<bool> bPending{false};
    std::atomic<uint64_t> iGranted{0};
    std::atomic<int> iInFlight{0};
};

class ProgressStatus {
public:
    static const int BandwidthDuration = 1;

    ProgressStatus();
    void Reset();
    // Measures the speed again once at least BandwidthDuration seconds have
    // passed since the last measurement.
    void UpdateBandwidth();
    // Bytes per second over the current and the previous window.
    int GetSpeed();
    // Percent of iTotal done (0 when the total is unknown).
    double GetPercentage();
    // Seconds left at the current speed; -1 when no speed is known.
    int64_t GetRemainTime();

    double dProgress;
    time_t tStartTime;
    int64_t iTotal;
    int64_t iCurrent;
    int64_t iResumeFrom;
    int64_t iNoProgressCount;
    timeval tvBWLastTime;
    int64_t iBWLastLoc;
    int iBWLastBW;
    double dLastDuration;
};
