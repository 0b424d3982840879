#include "streams/FileStream.h"
#include "streams/MemStream.h"
#include "streams/OpenReadStream.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

using namespace QLN;

namespace
{

/** A 1,000-byte file whose byte i is i % 251, removed at the end of the test. */
class WindowFile : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        char name[] = "/tmp/ombra-streams-XXXXXX";
        const int fd = mkstemp(name);
        ASSERT_GE(fd, 0);
        path = name;
        for (int i = 0; i < 1000; ++i)
            bytes.push_back(static_cast<std::uint8_t>(i % 251));
        ASSERT_EQ(write(fd, bytes.data(), bytes.size()), 1000);
        close(fd);
    }
    void TearDown() override { std::remove(path.c_str()); }

    std::unique_ptr<IOStream> open(std::uint64_t offset, std::uint64_t length)
    {
        return std::unique_ptr<IOStream>(
            IOStream::createFileStream(path.c_str(), IOStream::Read, {offset, length}));
    }

    std::string path;
    std::vector<std::uint8_t> bytes;
};

} // namespace

TEST_F(WindowFile, AMissingFileGivesAnInvalidStreamThatReadsNothing)
{
    std::unique_ptr<IOStream> s(IOStream::createFileStream("/nonexistent/ombra/file", IOStream::Read, {}));
    ASSERT_NE(s, nullptr);
    EXPECT_FALSE(s->isValid());
    char buffer[4];
    EXPECT_EQ(s->read(buffer, 4), 0u);
    EXPECT_FALSE(s->setPosition(0));
    EXPECT_FALSE(s->isRegularFile());
    EXPECT_EQ(s->unread('a'), 0);
}

TEST_F(WindowFile, ReadsStayInsideTheWindow)
{
    // offset, length, read size -> bytes, first byte index, end flag, position afterwards
    struct Case
    {
        std::uint64_t offset, length, ask, got, first;
        bool eof;
        std::int64_t after;
    } cases[] = {
        {100, 50, 80, 50, 100, true, 50},  // the window's end clips the read
        {100, 50, 49, 49, 100, false, 49}, // one byte short of the end
        {100, 50, 50, 50, 100, true, 50},  // reaching the end sets the flag in the same call
        {0, 0, 2000, 1000, 0, true, 1000}, // length 0: the whole file
        // Length 0 counts the whole size from offset: the read stops at the file's end, and the next
        // read (of nothing) sets the flag.
        {900, 0, 2000, 100, 900, false, 100},
        {990, 50, 80, 10, 990, false, 10}, // a window past the file's end stops at the physical end
        {1200, 10, 5, 0, 0, true, 0},      // a window beyond the file reads nothing
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE("window " + std::to_string(c.offset) + "+" + std::to_string(c.length));
        auto s = open(c.offset, c.length);
        ASSERT_TRUE(s->isValid());
        EXPECT_EQ(s->getLength(), c.length != 0 ? c.length : 1000u);
        EXPECT_EQ(s->getPosition(), 0);
        std::vector<std::uint8_t> buffer(c.ask, 0xEE);
        EXPECT_EQ(s->read(buffer.data(), c.ask), c.got);
        for (std::uint64_t i = 0; i < c.got; ++i)
            ASSERT_EQ(buffer[i], bytes[c.first + i]) << i;
        if (c.got < c.ask)
        {
            EXPECT_EQ(buffer[c.got], 0xEE); // nothing written past what was read
        }
        EXPECT_EQ(s->isEof(), c.eof);
        EXPECT_EQ(s->getPosition(), c.after);
    }
}

TEST_F(WindowFile, SeeksAreRelativeToTheWindowAndClearTheEndFlag)
{
    auto s = open(100, 50);
    std::uint8_t b[80];
    s->read(b, 80);
    ASSERT_TRUE(s->isEof());
    ASSERT_TRUE(s->setPosition(-10, 2));
    EXPECT_EQ(s->getPosition(), 40);
    EXPECT_FALSE(s->isEof());
    EXPECT_EQ(s->read(b, 80), 10u);
    EXPECT_EQ(b[0], bytes[140]);
    ASSERT_TRUE(s->setPosition(5));
    ASSERT_TRUE(s->setPosition(3, 1));
    EXPECT_EQ(s->getPosition(), 8);
    EXPECT_FALSE(s->setPosition(0, 3)); // unknown mode
    EXPECT_EQ(s->getPosition(), 8);
    // Never before the window's first byte.
    EXPECT_FALSE(s->setPosition(-1));
    EXPECT_FALSE(s->setPosition(-9, 1));
    EXPECT_FALSE(s->setPosition(-51, 2));
    EXPECT_EQ(s->getPosition(), 8);
    // Seeking past the end is allowed; reads there give nothing.
    ASSERT_TRUE(s->setPosition(60));
    EXPECT_EQ(s->read(b, 4), 0u);
    EXPECT_TRUE(s->isEof());
    // unread pushes a byte back in front of the next read.
    ASSERT_TRUE(s->setPosition(0));
    s->read(b, 1);
    EXPECT_EQ(s->unread(b[0]), b[0]);
    EXPECT_EQ(s->read(b + 1, 1), 1u);
    EXPECT_EQ(b[1], bytes[100]);
    EXPECT_TRUE(s->isRegularFile());
}

TEST_F(WindowFile, WriteModeCreatesAndOpenReadStreamReads)
{
    const std::string out = path + ".out";
    {
        std::unique_ptr<IOStream> w(IOStream::createFileStream(out.c_str(), IOStream::Write, {}));
        ASSERT_TRUE(w->isValid());
        EXPECT_EQ(w->write("abc", 3), 3u);
    }
    auto r = openReadStream(out, {1, 0}, nullptr);
    ASSERT_TRUE(r->isValid());
    char b[4] = {};
    EXPECT_EQ(r->read(b, 4), 2u);
    EXPECT_STREQ(b, "bc");
    EXPECT_EQ(r->write("x", 1), 0u); // opened read only
    std::remove(out.c_str());
}

TEST(MemStream, ReadsAndSeeksItsRange)
{
    const std::uint8_t storage[14] = {9, 9, 9, 9, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    MemStream s(storage, 4, 10);
    ASSERT_TRUE(s.isValid());
    EXPECT_TRUE(s.isRegularFile());
    EXPECT_EQ(s.getLength(), 10u);
    std::uint8_t b[16] = {};
    EXPECT_EQ(s.read(b, 10), 10u);
    EXPECT_TRUE(s.isEof());
    EXPECT_EQ(b[0], 0);
    EXPECT_EQ(b[9], 9);
    EXPECT_EQ(s.read(b, 1), 0u);
    EXPECT_TRUE(s.setPosition(10));
    EXPECT_TRUE(s.isEof());
    EXPECT_FALSE(s.setPosition(11));
    EXPECT_FALSE(s.setPosition(-1));
    EXPECT_TRUE(s.setPosition(-3, 2));
    EXPECT_EQ(s.getPosition(), 7);
    EXPECT_FALSE(s.isEof());
    EXPECT_TRUE(s.setPosition(1, 1));
    EXPECT_EQ(s.getPosition(), 8);
    EXPECT_FALSE(s.setPosition(-9, 1));
    EXPECT_FALSE(s.setPosition(INT64_MAX, 1));
    EXPECT_EQ(s.read(b, 5), 2u);
    EXPECT_TRUE(s.isEof());
}

TEST(MemStream, UnreadStepsBackOnlyOverTheSameByte)
{
    const std::uint8_t storage[3] = {'a', 'b', 'c'};
    MemStream s(storage, 0, 3);
    EXPECT_EQ(s.unread('a'), 0); // at the start
    std::uint8_t b = 0;
    s.read(&b, 1);
    EXPECT_EQ(s.unread('z'), 0);
    EXPECT_EQ(s.getPosition(), 1);
    EXPECT_EQ(s.unread('a'), 1);
    EXPECT_EQ(s.getPosition(), 0);
}

TEST(MemStream, MisuseIsReportedOnStandardError)
{
    const std::uint8_t storage[3] = {};
    MemStream s(storage, 0, 3);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(s.setPosition(0, 3));
    EXPECT_EQ(s.write(storage, 1), 0u);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "invalid setPostion mode in MemStream\nwrite is not supported in MemStream\n");
}

TEST(MemStream, WithoutDataItIsInvalidAndReadsNothing)
{
    MemStream s(nullptr, 0, 10);
    EXPECT_FALSE(s.isValid());
    char b[4];
    EXPECT_EQ(s.read(b, 4), 0u);
}
