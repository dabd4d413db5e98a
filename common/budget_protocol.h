// What the daemons and the NAS-wide bandwidth budget service say to each
// other: one packet per message on a sequenced-packet socket in a folder of
// root's. Rates are bytes per second, in decimal.
//
//   daemon:  "demand UID UP_WANT UP_LIMIT DOWN_WANT DOWN_LIMIT"
//            WANT 0: idle in that direction; LIMIT 0: the user set none.
//   service: "share UP DOWN"
//            what the daemon may use now, or would get once it transfers;
//            0: no budget, the daemon's own limit holds.
//
// The service takes the uid from the connection (SO_PEERCRED), never from
// the message: one that names another uid is refused.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace sky::budget {

// Far above any link's rate: what a daemon without a limit of its own wants.
constexpr uint64_t kUnlimited = uint64_t{1} << 40;
constexpr size_t kMaxMessage = 128;

struct Direction {
    uint64_t want = 0;
    uint64_t limit = 0;
};

struct Demand {
    uid_t uid = 0;
    Direction up, down;
};

struct Share {
    uint64_t up = 0;
    uint64_t down = 0;
    bool operator==(const Share& o) const { return up == o.up && down == o.down; }
};

std::string FormatDemand(const Demand& d);
// False for anything but a well-formed demand, numbers above kUnlimited
// included.
bool ParseDemand(const char* pData, size_t iLen, Demand& d);

std::string FormatShare(const Share& s);
bool ParseShare(const char* pData, size_t iLen, Share& s);

}  // namespace sky::budget
