// A file's content hash as the trees hold it. The service and the scanner
// write it as 64 lower-case hex digits; kept as its 32 bytes, it costs no
// allocation (the trees hold one per file, three times over). Any other
// text (an index written by hand, a test's token) is kept as it came, so
// whatever goes in comes out the same.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

namespace sky::sync {

class ContentDigest {
public:
    ContentDigest() : bytes_() {}
    ContentDigest(std::string_view text);
    ContentDigest(const std::string& text) : ContentDigest(std::string_view(text)) {}
    ContentDigest(const char* text) : ContentDigest(std::string_view(text)) {}
    ContentDigest(const ContentDigest& o);
    ContentDigest(ContentDigest&& o) noexcept;
    ContentDigest& operator=(ContentDigest o) noexcept;
    ~ContentDigest();

    bool empty() const { return form_ == Form::Empty; }
    // The text it came as.
    std::string Text() const;

    friend bool operator==(const ContentDigest& a, const ContentDigest& b);
    friend bool operator!=(const ContentDigest& a, const ContentDigest& b) { return !(a == b); }

private:
    enum class Form : uint8_t { Empty, Digest, Other };
    void Swap(ContentDigest& o) noexcept;
    std::string* Other() const;  // Form::Other: the text on the heap

    uint8_t bytes_[32];  // the digest, or the address of the other text
    Form form_ = Form::Empty;
};

std::ostream& operator<<(std::ostream& out, const ContentDigest& d);

}  // namespace sky::sync
