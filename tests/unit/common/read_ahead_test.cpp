// Reading ahead on a thread of its own: every byte once and in order,
// whatever the ring and the stream's length, and a caller that stops early
// is not kept waiting.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "read_ahead.h"
#include "sys_handles.h"

namespace {

std::string Pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7 % 253);
    return s;
}

sky::UniqueFile StreamOf(const std::string& content) {
    sky::UniqueFile f(tmpfile());
    if (!f || fwrite(content.data(), 1, content.size(), f.get()) != content.size()) return nullptr;
    rewind(f.get());
    setvbuf(f.get(), nullptr, _IONBF, 0);
    return f;
}

}  // namespace

TEST(ReadAhead, HandsOutEveryByteOnceInOrder) {
    struct Case {
        size_t size, block, blocks;
    };
    const Case cases[] = {
        {0, 4096, 4},             // nothing at all
        {4096 * 3, 4096, 4},      // ends on a full block
        {4096 * 9 + 5, 4096, 2},  // the ring goes round, a short last block
        {100, 4096, 1},           // one slot, one short block
        {70000, 4096, 0},         // no slots asked: one is used
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + " bytes, " + std::to_string(c.block) + " x " + std::to_string(c.blocks));
        const std::string content = Pattern(c.size);
        sky::UniqueFile f = StreamOf(content);
        ASSERT_TRUE(f);
        sky::ReadAhead reader(f.get(), c.block, c.blocks);
        ASSERT_TRUE(reader.Start());
        std::string got;
        size_t n = 0;
        while (const unsigned char* p = reader.Next(&n)) {
            EXPECT_LE(n, c.block);
            got.append(reinterpret_cast<const char*>(p), n);
        }
        EXPECT_EQ(got.size(), content.size());
        EXPECT_TRUE(got == content) << "bytes out of order or lost";
        EXPECT_EQ(reader.Next(&n), nullptr) << "the end stays the end";
        EXPECT_EQ(reader.Error(), 0);
    }
}

TEST(ReadAhead, ACallerThatStopsEarlyIsNotKeptWaiting) {
    sky::UniqueFile f = StreamOf(Pattern(4096 * 64));
    ASSERT_TRUE(f);
    {
        sky::ReadAhead reader(f.get(), 4096, 2);
        ASSERT_TRUE(reader.Start());
        size_t n = 0;
        ASSERT_NE(reader.Next(&n), nullptr);
        // The reader now waits for a free slot; ending must release it.
    }
    sky::ReadAhead unstarted(f.get(), 4096, 2);
    size_t n = 0;
    EXPECT_EQ(unstarted.Next(&n), nullptr) << "nothing without a reader";
}

TEST(ReadAhead, AFailedReadEndsTheStreamWithItsErrno) {
    // A stream open for writing only: its first read fails.
    sky::UniqueFile f(fopen("/dev/null", "we"));
    ASSERT_TRUE(f);
    sky::ReadAhead reader(f.get(), 4096, 2);
    ASSERT_TRUE(reader.Start());
    size_t n = 0;
    EXPECT_EQ(reader.Next(&n), nullptr);
    EXPECT_EQ(reader.Error(), EBADF);
    EXPECT_TRUE(ferror(f.get()));
}
