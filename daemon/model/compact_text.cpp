/*
 * Stores short text inside the object and longer text as an owned heap string, with size_ telling
 * which; copies, moves and assignment keep one owner per string.
 */
#include "compact_text.h"

#include <cstring>
#include <ostream>
#include <utility>

namespace sky::sync {

CompactText::CompactText(std::string_view text) {
    // 31 bytes still fit and give size_ 31; 32 go to the heap and give 255, which no length in
    // place can reach.
    if (text.size() <= kRoom) {
        memcpy(bytes_, text.data(), text.size());
        size_ = static_cast<uint8_t>(text.size());
        return;
    }
    std::string* held = new std::string(text);
    memcpy(bytes_, &held, sizeof held);
    size_ = kHeld;
}

CompactText::CompactText(CompactText&& o) noexcept { Swap(o); }

// The parameter is already a copy, so after the swap its destructor frees the old text.
CompactText& CompactText::operator=(CompactText o) noexcept {
    Swap(o);
    return *this;
}

CompactText::~CompactText() { delete Held(); }

void CompactText::Swap(CompactText& o) noexcept {
    char held[kRoom];
    memcpy(held, bytes_, kRoom);
    memcpy(bytes_, o.bytes_, kRoom);
    memcpy(o.bytes_, held, kRoom);
    std::swap(size_, o.size_);
}

std::string* CompactText::Held() const {
    if (size_ != kHeld) return nullptr;
    std::string* held;
    memcpy(&held, bytes_, sizeof held);
    return held;
}

std::string_view CompactText::view() const {
    if (const std::string* held = Held()) return *held;
    return std::string_view(bytes_, size_);
}

std::ostream& operator<<(std::ostream& out, const CompactText& t) { return out << t.view(); }

}  // namespace sky::sync
