// The clock of items that keep failing. The first failures of an item are
// tried again with the pass (the engine's own back-off paces that); from
// its third failure in a row an item waits on a clock of its own, doubling
// each time, so that one bad file neither holds up the others nor makes
// every pass try it again. An item the service or the disk refuses (a
// name it will not take, a name too long for the disk) gains nothing from
// a retry: it waits at once, and for long.
//
// An item whose entries changed since it failed (another version, another
// rev) is something new and is tried at once. Times are milliseconds of
// a clock the caller gives; nothing here reads one.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "action.h"

namespace sky::sync {

// What an action was planned on, as a mark for ItemFailures: another
// version of either entry gives another mark.
std::string FailureMark(const Action& a);

class ItemFailures {
public:
    // Failures in a row after which an item waits on its own clock.
    static constexpr int kStrikes = 3;
    // Its first wait; each failure after doubles it, up to kLongestMs.
    static constexpr int64_t kFirstWaitMs = 10 * 1000;
    static constexpr int64_t kLongestMs = 60 * 60 * 1000;
    // A refusal is tried again only after this, or once the item changed.
    static constexpr int64_t kRefusedWaitMs = 24 * 60 * 60 * 1000;

    // `key` failed while its entries were as `mark` says. `item` is what the
    // user knows it by. True when it now waits on its own clock.
    bool Failed(const std::string& key, const std::string& item, const std::string& mark, bool refused,
                int64_t now_ms);
    // It succeeded: it is forgotten.
    void Succeeded(const std::string& key);

    // May `key`, whose entries are now as `mark` says, be tried now? A
    // waiting item that may is given its next wait at once, so an attempt
    // that ends neither way (not yet, or no longer as planned) is not made
    // again and again.
    bool Take(const std::string& key, const std::string& mark, int64_t now_ms);

    // Items no longer in `keys` (sorted) have gone or been done otherwise:
    // they are forgotten; their items are returned.
    std::vector<std::string> Retain(const std::vector<std::string>& keys);

    // Every waiting item that was not refused may be tried now (the user
    // asked for a fresh look).
    void RetryNow(int64_t now_ms);

    // The soonest time at which a waiting item may be tried; 0 for none.
    int64_t NextDue() const;

    bool Waiting(const std::string& key) const;

private:
    struct Record {
        std::string item;
        std::string mark;
        int failures = 0;
        bool refused = false;
        int64_t due_ms = 0;  // 0: not waiting
        int64_t wait_ms = 0;
    };

    std::map<std::string, Record> records_;
};

}  // namespace sky::sync
