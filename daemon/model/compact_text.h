// A short text held in place: up to 31 bytes cost no allocation, which is
// what an item's id takes ("id:" and 22 more). Longer text goes to the heap
// and comes back the same. The trees hold an id per entry, twice over.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

namespace sky::sync {

class CompactText {
public:
    CompactText() = default;
    CompactText(std::string_view text);
    CompactText(const std::string& text) : CompactText(std::string_view(text)) {}
    CompactText(const char* text) : CompactText(std::string_view(text)) {}
    CompactText(const CompactText& o) : CompactText(o.view()) {}
    CompactText(CompactText&& o) noexcept;
    CompactText& operator=(CompactText o) noexcept;
    ~CompactText();

    bool empty() const { return size_ == 0; }
    std::string_view view() const;
    std::string str() const { return std::string(view()); }

    friend bool operator==(const CompactText& a, const CompactText& b) { return a.view() == b.view(); }
    friend bool operator!=(const CompactText& a, const CompactText& b) { return a.view() != b.view(); }

private:
    static constexpr uint8_t kHeld = 255;  // size_: the text is on the heap
    static constexpr size_t kRoom = 31;
    void Swap(CompactText& o) noexcept;
    std::string* Held() const;

    char bytes_[kRoom] = {};  // the text, or the address of the heap's copy
    uint8_t size_ = 0;
};

std::ostream& operator<<(std::ostream& out, const CompactText& t);

}  // namespace sky::sync
