// A daemon's side of the NAS-wide bandwidth budget: a thread that reports
// what the two limiters' transfers want to the budget service a few times a
// second and sets each limiter to the share it gets, never above the user's
// own limit. Without the service (none runs, or its socket is not root's)
// the limiters keep the user's own limits, as they would without a budget.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "bandwidth_limiter.h"
#include "budget_protocol.h"
#include "sys_result.h"

namespace sky::budget {

// Reports: every kReportSeconds while transferring, every kIdleReportSeconds
// while not, and at once (but never sooner than kMinGapSeconds after the
// last) when a direction starts or stops. An idle daemon already holds the
// share it would get, so noticing a start a little late costs nothing.
constexpr double kReportSeconds = 0.25;
constexpr double kIdleReportSeconds = 1.0;
constexpr double kMinGapSeconds = 0.1;
// A share outlives the connection it came on this long, so a restart of
// the service changes nothing; later the own limits hold again.
constexpr double kShareGraceSeconds = 3.0;

class BudgetClient {
public:
    BudgetClient(BandwidthLimiter& up, BandwidthLimiter& down, std::string socketPath);
    ~BudgetClient();
    BudgetClient(const BudgetClient&) = delete;
    BudgetClient& operator=(const BudgetClient&) = delete;

    // The user's own limits, bytes per second (0: none); they take effect
    // at once and cap every share.
    void SetOwnLimits(uint64_t up, uint64_t down);
    // Starts the reporting thread (once).
    void Start();
    void Stop();

    // Messages sent to the service so far.
    uint64_t MessagesSent() const { return sent_.load(); }

private:
    struct Side {
        BandwidthLimiter& bl;
        uint64_t own = 0;
        uint64_t share = 0;  // 0: none
        uint64_t lastGranted = 0;
        bool active = false;
        double applied = -1;
    };

    void Run();
    bool Connect();
    void Report(double now);
    void Receive(double now);
    void Apply();
    Direction Want(Side& s, double seconds);

    Side up_, down_;
    std::string path_;
    std::mutex mutex_;  // the own limits and the shares
    UniqueFd conn_;
    UniqueFd wake_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> sent_{0};
    double lastReport_ = 0;
    double lastShare_ = 0;
    double lastAttempt_ = -1e9;
    bool warned_ = false;
};

}  // namespace sky::budget
