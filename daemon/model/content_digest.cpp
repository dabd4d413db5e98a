/*
 * Packs a 64-digit lower-case hex text into 32 bytes and keeps other non-empty text as an owned
 * heap string. The form decides how bytes_ is read: as nothing, as the digest, or as the string's
 * address. Text() restores the original spelling, and comparison works on the stored form without
 * unpacking.
 */
#include "content_digest.h"

#include <cstring>
#include <ostream>
#include <utility>

namespace sky::sync {

namespace {

const char kHex[] = "0123456789abcdef";

int Nibble(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;  // upper case too: only the one spelling of a digest is packed
}

}  // namespace

ContentDigest::ContentDigest(std::string_view text) : bytes_() {
    if (text.empty()) return;
    if (text.size() == 2 * sizeof bytes_) {
        // Packed aside, so a bad digit halfway leaves bytes_ untouched and the text falls through
        // to the heap. The pair "a7" gives 10 << 4 | 7, which is 167.
        uint8_t packed[sizeof bytes_];
        size_t i = 0;
        for (; i < sizeof packed; ++i) {
            const int hi = Nibble(text[2 * i]), lo = Nibble(text[2 * i + 1]);
            if (hi < 0 || lo < 0) break;
            packed[i] = static_cast<uint8_t>(hi << 4 | lo);
        }
        if (i == sizeof packed) {
            memcpy(bytes_, packed, sizeof bytes_);
            form_ = Form::Digest;
            return;
        }
    }
    std::string* other = new std::string(text);
    memcpy(bytes_, &other, sizeof other);
    form_ = Form::Other;
}

ContentDigest::ContentDigest(const ContentDigest& o) : bytes_(), form_(o.form_) {
    memcpy(bytes_, o.bytes_, sizeof bytes_);
    if (form_ != Form::Other) return;
    // The bytes copied above hold the other object's address; without a string of its own, both
    // destructors would delete the same one.
    std::string* other = new std::string(*o.Other());
    memcpy(bytes_, &other, sizeof other);
}

// Starts out empty, so the swap leaves the source empty and the heap string with one owner.
ContentDigest::ContentDigest(ContentDigest&& o) noexcept : bytes_() { Swap(o); }

ContentDigest& ContentDigest::operator=(ContentDigest o) noexcept {
    Swap(o);
    return *this;
}

ContentDigest::~ContentDigest() { delete Other(); }

std::string* ContentDigest::Other() const {
    if (form_ != Form::Other) return nullptr;
    std::string* other;
    memcpy(&other, bytes_, sizeof other);
    return other;
}

void ContentDigest::Swap(ContentDigest& o) noexcept {
    uint8_t held[sizeof bytes_];
    memcpy(held, bytes_, sizeof bytes_);
    memcpy(bytes_, o.bytes_, sizeof bytes_);
    memcpy(o.bytes_, held, sizeof bytes_);
    std::swap(form_, o.form_);
}

std::string ContentDigest::Text() const {
    if (const std::string* other = Other()) return *other;
    std::string out;
    if (form_ != Form::Digest) return out;
    out.reserve(2 * sizeof bytes_);
    for (uint8_t b : bytes_) {
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 15]);
    }
    return out;
}

bool operator==(const ContentDigest& a, const ContentDigest& b) {
    // A text always takes the same form, so different forms mean different texts: a digest in
    // upper case is not equal to its lower-case spelling.
    if (a.form_ != b.form_) return false;
    if (a.form_ == ContentDigest::Form::Digest) return memcmp(a.bytes_, b.bytes_, sizeof a.bytes_) == 0;
    return a.form_ == ContentDigest::Form::Empty || *a.Other() == *b.Other();
}

std::ostream& operator<<(std::ostream& out, const ContentDigest& d) { return out << d.Text(); }

}  // namespace sky::sync
