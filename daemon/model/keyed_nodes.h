// One tree's entries by key, in key order, without copying them: each entry
// points to a node (and usually to its key) held elsewhere, which must stay
// unchanged while the view is read. A key that is no member of the node
// (a folded form that differs from the path) is kept here.
#pragma once

#include <algorithm>
#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace sky::sync {

template <typename Node>
class KeyedNodes {
public:
    struct Entry {
        const std::string* key;
        const Node* node;
    };

    KeyedNodes() = default;
    KeyedNodes(KeyedNodes&&) = default;  // the kept keys do not move with it
    KeyedNodes& operator=(KeyedNodes&&) = default;
    KeyedNodes(const KeyedNodes&) = delete;
    KeyedNodes& operator=(const KeyedNodes&) = delete;

    // `key` must outlive the view.
    void Lend(const std::string& key, const Node& node) { entries_.push_back({&key, &node}); }
    void Own(std::string key, const Node& node) {
        keys_.push_back(std::move(key));  // a deque's elements stay where they are
        entries_.push_back({&keys_.back(), &node});
    }
    void Reserve(size_t n) { entries_.reserve(n); }

    // Into key order, after the entries are added; of entries with one key
    // the first added is kept.
    void Sort() {
        auto by_key = [](const Entry& a, const Entry& b) { return *a.key < *b.key; };
        if (!std::is_sorted(entries_.begin(), entries_.end(), by_key))
            std::stable_sort(entries_.begin(), entries_.end(), by_key);
        auto same = [](const Entry& a, const Entry& b) { return *a.key == *b.key; };
        entries_.erase(std::unique(entries_.begin(), entries_.end(), same), entries_.end());
    }

    // Keeps the entries for which keep(entry) holds, in their order.
    template <typename F>
    void Filter(F keep) {
        entries_.erase(std::remove_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return !keep(e); }),
                       entries_.end());
    }

    const Node* Find(std::string_view key) const {
        auto at = LowerBound(key);
        return at != entries_.end() && *at->key == key ? at->node : nullptr;
    }
    bool count(std::string_view key) const { return Find(key) != nullptr; }
    // The first entry whose key is not before `key`.
    typename std::vector<Entry>::const_iterator LowerBound(std::string_view key) const {
        return std::lower_bound(entries_.begin(), entries_.end(), key,
                                [](const Entry& e, std::string_view k) { return std::string_view(*e.key) < k; });
    }

    typename std::vector<Entry>::const_iterator begin() const { return entries_.begin(); }
    typename std::vector<Entry>::const_iterator end() const { return entries_.end(); }
    size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }

private:
    std::vector<Entry> entries_;
    std::deque<std::string> keys_;
};

}  // namespace sky::sync
