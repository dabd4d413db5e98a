// The bandwidth budget service run for a test or a benchmark, and the
// daemons' side of it: raw connections made by NAS users, and stand-ins
// for daemons that move bytes through a limiter under the real client.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "budget_protocol.h"

namespace skytest {

// Seconds on the monotonic clock, which every process of the machine shares.
double MonoNow();

// etc/bandwidth.json, replaced in one step (KiB/s; 0: none); Remove: none.
void WriteBudget(uint64_t upKib, uint64_t downKib);
void RemoveBudget();

// The built service, as root, listening once constructed.
class BudgetService {
public:
    BudgetService();
    ~BudgetService();
    BudgetService(const BudgetService&) = delete;
    BudgetService& operator=(const BudgetService&) = delete;

    void Start();
    // SIGTERM: its exit status, or 128 + the signal that ended it.
    int Stop();
    std::string Log() const;

private:
    std::string log_;
    pid_t pid_ = -1;
};

// A connection to the service made by a process of `user` (so the kernel
// has that user for it), handed to this process; -1 when none could be made.
int ConnectAs(const std::string& user, const std::string& path);
// The last share the service sent within `ms` (false: none, or the
// connection closed: then `closed` is set).
bool LatestShare(int fd, int ms, sky::budget::Share& out, bool* closed = nullptr);

// A process of `user` with the two limiters at its own limits and the real
// budget client, moving bytes through the upload limiter for as long as it
// transfers (from the start). It records what it moved every 20 ms.
class BudgetDaemon {
public:
    BudgetDaemon(const std::string& user, uint64_t ownUp = 0);
    ~BudgetDaemon();
    BudgetDaemon(const BudgetDaemon&) = delete;
    BudgetDaemon& operator=(const BudgetDaemon&) = delete;

    void SetTransferring(bool on);  // ends or takes up its transfers
    void Pause();                   // SIGSTOP: it answers nothing
    void Resume();

    // Bytes moved between two moments (interpolated between records).
    double BytesBetween(double t0, double t1) const;
    // The budget messages it sent between two moments.
    double MessagesBetween(double t0, double t1) const;

private:
    struct Sample {
        double t, bytes, messages;
    };
    std::vector<Sample> Samples() const;
    double At(const std::vector<Sample>& s, double t, double Sample::*field) const;

    std::string record_;
    pid_t pid_ = -1;
};

}  // namespace skytest
