/*
 * Tests the record of values sent out, by which a sender recognises the copies that come back to
 * it. Copies are expected in the order of sending, and a match removes the oldest entry, so equal
 * values count once for each time they were sent.
 */
#include "plugincommon/SentValues.h"

#include <gtest/gtest.h>

#include <memory>

namespace QLN::UI
{
namespace
{

TEST(SentValues, CopiesAreRecognisedOldestFirstAndOthersPass)
{
    SentValues sent;
    ASSERT_TRUE(sent.push(1.0));
    ASSERT_TRUE(sent.push(2.0));
    ASSERT_TRUE(sent.push(1.0));

    EXPECT_FALSE(sent.isOwnCopy(2.0)); // not the oldest: a change from elsewhere
    EXPECT_TRUE(sent.isOwnCopy(1.0));
    EXPECT_TRUE(sent.isOwnCopy(2.0));
    EXPECT_TRUE(sent.isOwnCopy(1.0));
    EXPECT_FALSE(sent.isOwnCopy(1.0)); // nothing is due any more
}

TEST(SentValues, ASendThatWasRefusedIsSkipped)
{
    SentValues sent;
    ASSERT_TRUE(sent.push(1.0));
    ASSERT_TRUE(sent.push(2.0));
    // Takes back the 2.0 just recorded, so no copy of it is awaited and 3.0 follows directly after
    // 1.0.
    sent.cancelNewest();
    ASSERT_TRUE(sent.push(3.0));

    EXPECT_TRUE(sent.isOwnCopy(1.0));
    EXPECT_FALSE(sent.isOwnCopy(2.0));
    EXPECT_TRUE(sent.isOwnCopy(3.0));
}

TEST(SentValues, WhenFullAValueGoesOutUnrecordedUntilACopyHasArrived)
{
    auto sent = std::make_unique<SentValues>();
    for (unsigned i = 0; i < SentValues::kCapacity; ++i)
        ASSERT_TRUE(sent->push(i));
    // A refused value leaves the record unchanged: 0.0 is still the oldest.
    EXPECT_FALSE(sent->push(-1.0));
    EXPECT_TRUE(sent->isOwnCopy(0.0));
    EXPECT_TRUE(sent->push(-1.0));
    for (unsigned i = 1; i < SentValues::kCapacity; ++i)
        ASSERT_TRUE(sent->isOwnCopy(i));
    EXPECT_TRUE(sent->isOwnCopy(-1.0));
}

} // namespace
} // namespace QLN::UI
