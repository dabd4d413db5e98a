/*
 * Packs a Message into one length-prefixed frame and reads it back, refusing frames whose field
 * count or lengths do not fit exactly. Encode and Decode must change together, as both rely on
 * FieldCount and on the same byte order.
 */
#include "messages.h"

#include <cstring>

namespace sky::web {

namespace {

void PutU32(std::string& out, uint32_t v) {
    // 300 is 0x12C and goes out as the bytes 2C 01 00 00.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

uint32_t GetU32(const char* p) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(p[i]);
    return v;
}

}  // namespace

bool IsRequest(MsgType type) {
    auto t = static_cast<uint8_t>(type);
    // A range check: a new request type must lie between SignIn and Daemons, or these bounds must
    // move.
    return t >= static_cast<uint8_t>(MsgType::SignIn) && t <= static_cast<uint8_t>(MsgType::Daemons);
}

size_t FieldCount(MsgType type) {
    if (IsRequest(type)) return kRequestFields;
    if (type == MsgType::Reply) return kReplyFields;
    return 0;
}

std::string Encode(Message message) {
    message.fields.resize(FieldCount(message.type));
    // Four bytes kept for the length, filled in at the end; six empty fields give a length of 30
    // and a frame of 34.
    std::string out(4, '\0');
    PutU32(out, message.id);
    out.push_back(static_cast<char>(message.type));
    out.push_back(static_cast<char>(message.fields.size()));
    for (const std::string& f : message.fields) {
        PutU32(out, static_cast<uint32_t>(f.size()));
        out += f;
    }
    uint32_t rest = static_cast<uint32_t>(out.size() - 4);
    for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((rest >> (8 * i)) & 0xff);
    return out;
}

Decoded Decode(const char* data, size_t len, Message& out, size_t& used) {
    if (len < 4) return Decoded::NeedMore;
    const size_t rest = GetU32(data);
    // Judged before waiting for more, so a bad length is refused without buffering what it
    // announces. 6 is id, type and count.
    if (rest < 6 || rest > kMaxFrame) return Decoded::Bad;
    if (len - 4 < rest) return Decoded::NeedMore;
    const char* p = data + 4;
    const char* end = p + rest;
    Message m;
    m.id = GetU32(p);
    m.type = static_cast<MsgType>(static_cast<uint8_t>(p[4]));
    const size_t count = static_cast<uint8_t>(p[5]);
    if (FieldCount(m.type) == 0 || count != FieldCount(m.type)) return Decoded::Bad;
    p += 6;
    for (size_t i = 0; i < count; ++i) {
        if (end - p < 4) return Decoded::Bad;
        const size_t n = GetU32(p);
        p += 4;
        if (static_cast<size_t>(end - p) < n) return Decoded::Bad;
        m.fields.emplace_back(p, n);
        p += n;
    }
    if (p != end) return Decoded::Bad;
    out = std::move(m);
    used = 4 + rest;
    return Decoded::Ok;
}

}  // namespace sky::web
