// The messages between the worker (HTTP) and the monitor (root), one frame
// each on their socketpair:
//   u32 length of the rest | u32 id | u8 type | u8 field count |
//   per field: u32 length | bytes
// all little-endian. Every request carries the same six fields and every
// reply four, so a frame is either exactly right or refused whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sky::web {

enum class MsgType : uint8_t {
    SignIn = 1,      // address, user, password
    SignOut,         // session, csrf
    Me,              // session
    Status,          // session
    Action,          // session, csrf, action word
    SettingsGet,     // session
    SettingsPut,     // session, csrf, settings JSON
    Folders,         // session, path
    Activity,        // session
    Connect,         // session, csrf
    ConnectCode,     // session, csrf, code
    OAuthCallback,   // state, code, the service's error word
    Disconnect,      // session, csrf
    Users,           // session
    UserSet,         // session, csrf, user name, "enable" | "disable"
    Daemons,         // session, csrf, "start" | "stop"
    Reply = 100,     // HTTP status, JSON body, new session id, Retry-After
};

// The request fields, by position.
enum RequestField { kSession = 0, kCsrf, kAddress, kArg1, kArg2, kArg3, kRequestFields };
// The reply fields, by position.
enum ReplyField { kStatus = 0, kBody, kCookie, kRetryAfter, kReplyFields };

// A frame above this is refused: the largest request is a settings body
// of at most 64 KiB, the largest reply a status or a list of users.
constexpr size_t kMaxFrame = 1u << 20;

struct Message {
    uint32_t id = 0;
    MsgType type = MsgType::Reply;
    std::vector<std::string> fields;
};

// The fixed field count of a type; 0 for a type that does not exist.
size_t FieldCount(MsgType type);
bool IsRequest(MsgType type);

// The frame of a message whose fields fit its type (padded with empty
// fields when it has fewer).
std::string Encode(Message message);

enum class Decoded { Ok, NeedMore, Bad };
// Decodes the frame at the start of `data`; on Ok, `used` is its length.
Decoded Decode(const char* data, size_t len, Message& out, size_t& used);

}  // namespace sky::web
