/*
 * Keeps a record for each key that has failed and works out when it may be tried again. Failed
 * writes the record and sets due_ms once the item must wait; Take checks it before an attempt,
 * comparing the mark given with the stored one. Succeeded and Retain erase records, and NextDue
 * tells the caller when to come back.
 */
#include "item_failures.h"

#include <algorithm>
#include <string>

namespace sky::sync {

std::string FailureMark(const Action& a) {
    std::string mark(ActionKindName(a.kind));
    if (a.local) {
        const LocalNode& l = *a.local;
        mark += "|" + l.path + "|" + std::to_string(l.inode) + "|" + std::to_string(l.size) + "|" +
                std::to_string(l.mtime_ns) + "|" + std::to_string(l.ctime_ns) + "|" + l.content_hash.Text();
    }
    if (a.remote) mark += "|" + a.remote->id.str() + "|" + a.remote->rev;
    return mark;
}

bool ItemFailures::Failed(const std::string& key, const std::string& item, const std::string& mark, bool refused,
                          int64_t now_ms) {
    Record& r = records_[key];
    // Another version failing is a first failure of its own.
    if (r.mark != mark) r = Record();
    r.item = item;
    r.mark = mark;
    ++r.failures;
    if (refused) {
        r.refused = true;
        r.wait_ms = kRefusedWaitMs;
    } else if (r.failures >= kStrikes) {
        // The wait grows only here: failures 3, 4 and 5 give 10 s, 20 s and 40 s, and the twelfth,
        // which would give 5120 s, is cut to 3600 s.
        r.wait_ms = r.wait_ms == 0 ? kFirstWaitMs : std::min(r.wait_ms * 2, kLongestMs);
    } else {
        return false;
    }
    r.due_ms = now_ms + r.wait_ms;
    return true;
}

void ItemFailures::Succeeded(const std::string& key) { records_.erase(key); }

bool ItemFailures::Take(const std::string& key, const std::string& mark, int64_t now_ms) {
    auto it = records_.find(key);
    if (it == records_.end() || it->second.due_ms == 0) return true;
    Record& r = it->second;
    // The old record stays as it is; Failed replaces it if this version fails too.
    if (r.mark != mark) return true;
    if (now_ms < r.due_ms) return false;
    // Only the due time moves, not wait_ms: with a 10 s wait, an item taken at 52000 is next due
    // at 62000.
    r.due_ms = now_ms + r.wait_ms;
    return true;
}

std::vector<std::string> ItemFailures::Retain(const std::vector<std::string>& keys) {
    std::vector<std::string> gone;
    for (auto it = records_.begin(); it != records_.end();) {
        // The search needs `keys` in std::string's own order; unsorted keys would drop records
        // that are still wanted.
        if (std::binary_search(keys.begin(), keys.end(), it->first)) {
            ++it;
            continue;
        }
        gone.push_back(std::move(it->second.item));
        it = records_.erase(it);
    }
    return gone;
}

void ItemFailures::RetryNow(int64_t now_ms) {
    // A due_ms of 0 is left alone, since any other value would turn an item that is not waiting
    // into one that is.
    for (auto& [key, r] : records_)
        if (r.due_ms != 0 && !r.refused) r.due_ms = now_ms;
}

int64_t ItemFailures::NextDue() const {
    int64_t next = 0;
    for (const auto& [key, r] : records_)
        if (r.due_ms != 0 && (next == 0 || r.due_ms < next)) next = r.due_ms;
    return next;
}

bool ItemFailures::Waiting(const std::string& key) const {
    auto it = records_.find(key);
    return it != records_.end() && it->second.due_ms != 0;
}

}  // namespace sky::sync
