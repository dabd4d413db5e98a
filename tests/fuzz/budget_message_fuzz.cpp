// The budget messages: any bytes parse or not, never crash; what parses
// formats back to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "budget_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    sky::budget::Demand d;
    if (sky::budget::ParseDemand(text, size, d)) {
        const std::string back = sky::budget::FormatDemand(d);
        sky::budget::Demand again;
        if (!sky::budget::ParseDemand(back.data(), back.size(), again) || again.up.want != d.up.want) abort();
    }
    sky::budget::Share s;
    if (sky::budget::ParseShare(text, size, s)) {
        const std::string back = sky::budget::FormatShare(s);
        sky::budget::Share again;
        if (!sky::budget::ParseShare(back.data(), back.size(), again) || !(again == s)) abort();
    }
    return 0;
}
