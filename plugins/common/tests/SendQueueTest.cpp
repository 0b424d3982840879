/*
 * Tests the fixed queue of outgoing messages. A sender fills a slot in place through a callback;
 * the receiver gets the oldest slot from takeNext and must hand it back with markTaken before it
 * can be used again. The tests cover a full queue, the return to the first slot and the release of
 * a buffer kept outside the slot.
 */
#include "SendQueue.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace QLN::UI
{
namespace
{

bool pushByte(SendQueue& queue, char value)
{
    return queue.push(
        [value](SendSlot& slot)
        {
            slot.buffer[0] = value;
            slot.count = 1;
        });
}

TEST(SendQueue, AFullQueueRefusesUntilOneMessageIsTaken)
{
    auto queue = std::make_unique<SendQueue>();
    for (int i = 0; i < 128; ++i)
        ASSERT_TRUE(pushByte(*queue, static_cast<char>(i)));
    bool filled = false;
    // A refused push does not call the callback, so a sender's fill code has no effect when there
    // is no room.
    EXPECT_FALSE(queue->push([&](SendSlot&) { filled = true; }));
    EXPECT_FALSE(filled);

    // Taken but not yet written: the slot is still in use.
    SendSlot* first = queue->takeNext();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->buffer[0], 0);
    EXPECT_FALSE(pushByte(*queue, 1));

    queue->markTaken(first);
    // Handing the slot back also resets its count for the next message.
    EXPECT_EQ(first->count, SendSlot::kInlineBytes);
    EXPECT_TRUE(pushByte(*queue, 100));
    // The 128 first messages and the one after the release; the refused pushes are not counted.
    EXPECT_EQ(queue->pushed(), 129u);
    EXPECT_EQ(queue->popped(), 1u);
}

TEST(SendQueue, PositionsWrapToTheFirstSlotInOrder)
{
    auto queue = std::make_unique<SendQueue>();
    EXPECT_EQ(queue->takeNext(), nullptr);
    // Each round empties the queue again, so it never fills, yet all 128 slots are used once. The
    // next message must then land in slot 0.
    for (int i = 0; i < 128; ++i)
    {
        ASSERT_TRUE(pushByte(*queue, static_cast<char>(i)));
        SendSlot* slot = queue->takeNext();
        ASSERT_NE(slot, nullptr);
        EXPECT_EQ(slot->buffer[0], static_cast<char>(i));
        queue->markTaken(slot);
    }
    ASSERT_TRUE(pushByte(*queue, 42));
    SendSlot* wrapped = queue->takeNext();
    ASSERT_NE(wrapped, nullptr);
    EXPECT_EQ(queue->slotIndex(wrapped), 0u);
    EXPECT_EQ(wrapped->buffer[0], 42);
    EXPECT_EQ(queue->takeNext(), nullptr);
}

TEST(SendQueue, ResetFreesAnOutsideBuffer)
{
    auto queue = std::make_unique<SendQueue>();
    ASSERT_TRUE(queue->push(
        [](SendSlot& slot)
        {
            // The slot takes over this buffer, and markTaken frees it.
            slot.outside = new char[4000];
            std::memset(slot.outside, 'x', 4000);
            slot.count = 4000;
        }));
    SendSlot* slot = queue->takeNext();
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot->data()[3999], 'x');
    queue->markTaken(slot); // ASan reports a leak otherwise
    EXPECT_EQ(slot->outside, nullptr);
}

} // namespace
} // namespace QLN::UI
