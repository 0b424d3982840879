/*
 * Checks the element encoding and the change recorder against a small reader that shares no code
 * with the writer. The element tests compare written bytes and refusals directly. The recorder
 * tests record changes with times in seconds, let serialise collect the stream in a buffer it
 * allocates, and turn that into a tree of nodes with parseStream. timeOf, instancesOf and floatOf
 * then pull times and values out of the tree. The tests share no state, since each builds its own
 * recorder or elements.
 */
#include "pluginshell/ChangeRecorder.h"
#include "pluginshell/Element.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <vector>

namespace
{

using QLN::ChangeRecorder;
using QLN::Element;
using Bytes = std::vector<std::uint8_t>;

// ---- An independent reader of the element stream, written from the format's description ----

struct Node
{
    std::uint64_t id = 0;
    std::uint64_t offset = 0; // of the element's first byte in the stream
    Bytes payload;            // leaves
    // Filled only for the ids isMaster names; such a node has an empty payload.
    std::vector<Node> children;
};

// The position of the highest set bit in the first byte gives the length, and the bits after it
// start the value. For 0x40 0x7F the second bit is the first one set, so the length is 2, the mask
// 0x3F leaves 0, and the next byte makes 127. A read past the end throws through at().
std::uint64_t readVarInt(const Bytes& s, std::size_t& at)
{
    const std::uint8_t first = s.at(at);
    int length = 1;
    while (length <= 8 && (first & (0x80u >> (length - 1))) == 0)
        ++length;
    std::uint64_t value = first & ((0x80u >> (length - 1)) - 1u);
    for (int i = 1; i < length; ++i)
        value = (value << 8) | s.at(at + static_cast<std::size_t>(i));
    at += static_cast<std::size_t>(length);
    return value;
}

// The stream does not mark which elements hold other elements, so the reader must know the ids. An
// id missing here would have its children read as plain payload bytes.
bool isMaster(std::uint64_t id)
{
    return id == 1 || id == 2 || id == 3 || id == 4 || id == 6 || id == 7;
}

// Reads one element and leaves at on the first byte after it, which lets the loop over children
// call it again for the next sibling.
Node parse(const Bytes& s, std::size_t& at)
{
    Node node;
    // Taken before the id is read, because cues point at the first byte of an element and not at
    // its content.
    node.offset = at;
    node.id = readVarInt(s, at);
    const std::uint64_t size = readVarInt(s, at);
    const std::size_t end = at + static_cast<std::size_t>(size);
    if (isMaster(node.id))
    {
        while (at < end)
            node.children.push_back(parse(s, at));
        EXPECT_EQ(at, end) << "the children of element " << node.id << " overrun its size";
    }
    else
    {
        node.payload.assign(s.begin() + static_cast<std::ptrdiff_t>(at),
                            s.begin() + static_cast<std::ptrdiff_t>(end));
    }
    // Moves past a leaf's payload. For a master it also puts the position back on the declared end
    // if the children overran it.
    at = end;
    return node;
}

// The first byte is the most significant: 0x01 0xF4 gives 500. An empty payload gives 0.
std::uint64_t bigEndian(const Bytes& b)
{
    std::uint64_t v = 0;
    for (std::uint8_t byte : b)
        v = (v << 8) | byte;
    return v;
}

// Relies on the time leaf, id 10, being the first child. The cast brings negative times back:
// eight bytes ending in 0xFE, the rest 0xFF, give -2.
std::int64_t timeOf(const Node& timed)
{
    EXPECT_EQ(timed.children.at(0).id, 10u);
    return static_cast<std::int64_t>(bigEndian(timed.children.at(0).payload));
}

float floatOf(const Node& leaf)
{
    const auto bits = static_cast<std::uint32_t>(bigEndian(leaf.payload));
    float v = 0.0f;
    // Copies the bit pattern instead of converting the number, so 0x3F400000 becomes 0.75.
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

// Instance key -> (element id -> value) of a snapshot or change element.
std::map<std::uint32_t, std::map<std::uint64_t, float>> instancesOf(const Node& element)
{
    std::map<std::uint32_t, std::map<std::uint64_t, float>> result;
    // Child 0 is the time leaf, so the instances start at 1.
    for (std::size_t i = 1; i < element.children.size(); ++i)
    {
        const Node& instance = element.children[i];
        EXPECT_EQ(instance.id, 6u);
        EXPECT_EQ(instance.children.at(0).id, 9u);
        // Indexing creates the entry even when no values follow, so a test can tell an instance
        // without values from one that is absent.
        auto& values = result[static_cast<std::uint32_t>(bigEndian(instance.children.at(0).payload))];
        for (std::size_t v = 1; v < instance.children.size(); ++v)
            values[instance.children[v].id] = floatOf(instance.children[v]);
    }
    return result;
}

// Acts as the allocator that the recorder calls once it knows the size. The bytes are copied into
// the result before storage frees them; a failure gives an empty result.
Bytes serialise(ChangeRecorder& recorder)
{
    std::unique_ptr<std::uint8_t[]> storage;
    std::uint64_t size = 0;
    const bool ok = recorder.serialise(
        [&](std::uint8_t*& buffer, std::uint64_t& bytes)
        {
            EXPECT_EQ(buffer, nullptr);
            storage.reset(new std::uint8_t[bytes]);
            buffer = storage.get();
            size = bytes;
            return true;
        });
    EXPECT_TRUE(ok);
    return ok ? Bytes(storage.get(), storage.get() + size) : Bytes{};
}

// The stream must be exactly one element with id 1, so stray bytes after it fail the test.
Node parseStream(const Bytes& stream)
{
    std::size_t at = 0;
    Node root = parse(stream, at);
    EXPECT_EQ(at, stream.size());
    EXPECT_EQ(root.id, 1u);
    return root;
}

// ---- Variable-length integers and elements ----

TEST(Element, VariableLengthIntegers)
{
    // The cases sit on both sides of the length limits. A value whose bits would all be ones moves
    // to the next length: 126 fits in one byte as 0xFE, but 127 takes two.
    const struct
    {
        std::uint64_t value;
        // Empty for a value that no length can hold; the length and the number of bytes written
        // must then both be 0.
        Bytes bytes;
    } cases[] = {
        {0, {0x80}},
        {1, {0x81}},
        {9, {0x89}},
        {10, {0x8A}},
        {18, {0x92}},
        {126, {0xFE}},
        {127, {0x40, 0x7F}},
        {16382, {0x7F, 0xFE}},
        {16383, {0x20, 0x3F, 0xFF}},
        {(std::uint64_t{1} << 21) - 2, {0x3F, 0xFF, 0xFE}},
        {(std::uint64_t{1} << 21) - 1, {0x10, 0x1F, 0xFF, 0xFF}},
        {(std::uint64_t{1} << 56) - 2, {0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}},
        {(std::uint64_t{1} << 56) - 1, {}},
        {~std::uint64_t{0}, {}},
    };
    for (const auto& c : cases)
    {
        std::uint8_t out[16] = {};
        std::uint8_t* cursor = out;
        EXPECT_EQ(Element::varIntLength(c.value), static_cast<int>(c.bytes.size())) << c.value;
        EXPECT_EQ(Element::writeVarInt(c.value, cursor), static_cast<int>(c.bytes.size())) << c.value;
        // The range ends at the moved cursor, so this checks how far the writer advanced as well
        // as what it wrote.
        EXPECT_EQ(Bytes(out, cursor), c.bytes) << c.value;
    }
}

TEST(Element, LeavesAreBigEndianAndSized)
{
    auto key = Element::makeKeyLeaf(ChangeRecorder::makeInstanceKey(2, 3));
    std::uint8_t out[32];
    std::uint8_t* cursor = out;
    // One byte of id, one of size and four of key make 6. The key holds the kind in its upper half
    // and the index in its lower half.
    EXPECT_EQ(Element::writeElement(*key, cursor), 6u);
    EXPECT_EQ(Bytes(out, cursor), (Bytes{0x89, 0x84, 0x00, 0x02, 0x00, 0x03}));
    EXPECT_EQ(key->totalSize, 6u);

    auto value = Element::makeValueLeaf(17, 0.75f);
    // writeElement moves the cursor, so it goes back to the start of the buffer before each write.
    cursor = out;
    Element::writeElement(*value, cursor);
    EXPECT_EQ(Bytes(out, cursor), (Bytes{0x91, 0x84, 0x3F, 0x40, 0x00, 0x00}));

    auto time = Element::makeTimeLeaf(-2);
    cursor = out;
    Element::writeElement(*time, cursor);
    EXPECT_EQ(Bytes(out, cursor), (Bytes{0x8A, 0x88, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}));

    const std::uint8_t plain[] = {1, 2, 3};
    Element leaf(5, 3, plain, false);
    cursor = out;
    Element::writeElement(leaf, cursor);
    EXPECT_EQ(Bytes(out, cursor), (Bytes{0x85, 0x83, 1, 2, 3}));

    Element empty(5, 0, nullptr, false);
    EXPECT_EQ(empty.data, nullptr);
    // Even without a payload the id and the size take one byte each.
    EXPECT_EQ(empty.totalSize, 2u);
}

TEST(Element, MakeLeafRefusesSizesAndIdentifiersBeyondTheFormat)
{
    const std::uint8_t byte = 0;
    EXPECT_EQ(Element::makeLeaf(5, (std::uint64_t{1} << 56) - 17, &byte, false), nullptr);
    // The identifier limit is exact: 2^56 - 1 is refused and 2^56 - 2 accepted, the same edge as
    // for the integers above.
    EXPECT_EQ(Element::makeLeaf((std::uint64_t{1} << 56) - 1, 1, &byte, false), nullptr);
    EXPECT_NE(Element::makeLeaf((std::uint64_t{1} << 56) - 2, 1, &byte, false), nullptr);
}

TEST(Element, AddChildRefusals)
{
    Element master(2);
    auto child = Element::makeKeyLeaf(1);
    Element* raw = child.get();
    ASSERT_TRUE(master.addChild(std::move(child)));
    // The key leaf's 6 bytes are the data; the master's own id and size bytes bring the total to
    // 8.
    EXPECT_EQ(master.dataSize, 6u);
    EXPECT_EQ(master.totalSize, 8u);

    auto leaf = Element::makeKeyLeaf(2);
    auto another = Element::makeKeyLeaf(3);
    // Moving the pointer into the call only offers it, and ownership passes only on success. The
    // check after this one depends on that.
    EXPECT_FALSE(leaf->addChild(std::move(another))) << "a leaf with a payload takes no children";
    EXPECT_NE(another, nullptr) << "a refused child stays with the caller";

    EXPECT_FALSE(master.addChild(nullptr));

    // For a moment two pointers own the same object, so this one has to be released after the
    // refusal or the child would be deleted twice.
    std::unique_ptr<Element> same(raw); // the same object a second time
    EXPECT_FALSE(master.addChild(std::move(same)));
    (void)same.release();

    Element huge(3);
    // Leaves room for 5 more bytes, while the key leaf needs 6.
    huge.totalSize = Element::kMaxVarInt - 5;
    auto small = Element::makeKeyLeaf(4);
    EXPECT_FALSE(huge.addChild(std::move(small)));
    EXPECT_NE(small, nullptr);
}

TEST(Element, WriteTreeNeedsTheWholeSize)
{
    Element root(1);
    root.addChild(Element::makeTimeLeaf(0));
    // The filler differs from the bytes expected below, so a partial write would show up in the
    // refused case.
    std::vector<std::uint8_t> buffer(root.totalSize, 0xAA);
    EXPECT_EQ(Element::writeTree(root, buffer.data(), root.totalSize - 1), 0u);
    EXPECT_EQ(buffer, std::vector<std::uint8_t>(root.totalSize, 0xAA)) << "nothing written";
    EXPECT_EQ(Element::writeTree(root, buffer.data(), root.totalSize), root.totalSize);
    // The first 0x8A is the root's size of 10 and the second is the time leaf's id 10. With the
    // root's two header bytes the total is 12.
    EXPECT_EQ(buffer, (Bytes{0x81, 0x8A, 0x8A, 0x88, 0, 0, 0, 0, 0, 0, 0, 0}));
}

// ---- The recorder ----

TEST(ChangeRecorder, PropertyMapping)
{
    EXPECT_EQ(ChangeRecorder::elementIdFor(2, 5), 14u);
    EXPECT_EQ(ChangeRecorder::elementIdFor(2, 6), 15u);
    EXPECT_EQ(ChangeRecorder::elementIdFor(2, 7), 16u);
    EXPECT_EQ(ChangeRecorder::elementIdFor(1, 13), 17u);
    // Goes past the highest property id of every kind to show that everything unmapped falls back
    // to element id 19.
    for (std::uint16_t kind = 0; kind < 3; ++kind)
        for (std::uint16_t property = 0; property < 30; ++property)
        {
            const bool mapped =
                (kind == 2 && property >= 5 && property <= 7) || (kind == 1 && property == 13);
            if (!mapped)
            {
                EXPECT_EQ(ChangeRecorder::elementIdFor(kind, property), 19u) << kind << " " << property;
            }
        }
    EXPECT_TRUE(ChangeRecorder::isRecordedProperty(13));
    EXPECT_FALSE(ChangeRecorder::isRecordedProperty(8));
    // The kind is shifted up by 16 bits, so kind 2 with index 7 gives 0x00020007, and kindOfKey
    // takes it back out.
    EXPECT_EQ(ChangeRecorder::makeInstanceKey(2, 7), 0x00020007u);
    EXPECT_EQ(ChangeRecorder::kindOfKey(0x00020007u), 2);
}

TEST(ChangeRecorder, RecordRefusesProtocolIdsUnknownKindsAndTimesOutOfRange)
{
    ChangeRecorder recorder;
    EXPECT_FALSE(recorder.record(3, 0, 5, 1.0, 0.1));
    // Property 4 is refused while 5 is the lowest one that the other tests record.
    EXPECT_FALSE(recorder.record(1, 0, 4, 1.0, 0.1));
    EXPECT_FALSE(recorder.record(1, 0, 5, 1.0, std::numeric_limits<double>::quiet_NaN()));
    EXPECT_FALSE(recorder.record(1, 0, 5, 1.0, std::numeric_limits<double>::infinity()));
    // Finite, but far too large for a 64-bit count of milliseconds.
    EXPECT_FALSE(recorder.record(1, 0, 5, 1.0, 1e300));
    double v = 0.0;
    EXPECT_FALSE(recorder.getValue(100, 3, 0, 5, &v));
    // With nothing recorded, serialise must give up before asking for a buffer; the callback sets
    // the flag if it is reached.
    bool called = false;
    EXPECT_FALSE(recorder.serialise([&](std::uint8_t*&, std::uint64_t&) { return called = true; }))
        << "nothing recorded";
    EXPECT_FALSE(called);
}

// Changes go in with seconds and are looked up in milliseconds: 1.2344 lands on 1234, and 1.2345,
// halfway, goes up to 1235.
TEST(ChangeRecorder, TimesAreRoundedToMillisecondsHalfUp)
{
    ChangeRecorder recorder;
    ASSERT_TRUE(recorder.record(2, 0, 5, 1.0, 1.2344));
    ASSERT_TRUE(recorder.record(2, 0, 5, 2.0, 1.2345));
    double v = 0.0;
    EXPECT_TRUE(recorder.getValue(1234, 2, 0, 5, &v));
    EXPECT_EQ(v, 1.0);
    EXPECT_TRUE(recorder.getValue(1235, 2, 0, 5, &v));
    EXPECT_EQ(v, 2.0);
    // A lookup finds only a change made at exactly that millisecond; it does not fall back to the
    // latest earlier value.
    EXPECT_FALSE(recorder.getValue(1236, 2, 0, 5, &v));
    EXPECT_FALSE(recorder.getValue(1234, 2, 0, 6, &v));
    EXPECT_FALSE(recorder.getValue(1234, 2, 1, 5, &v));

    // A second change at the same millisecond replaces the first.
    ASSERT_TRUE(recorder.record(2, 0, 5, 3.0, 1.2345));
    const ChangeRecorder::PropertyMap* changed = nullptr;
    ASSERT_TRUE(recorder.getChanges(1235, 2, 0, &changed));
    EXPECT_EQ(changed->size(), 1u);
    EXPECT_EQ(changed->at(5), 3.0);
    EXPECT_FALSE(recorder.getChanges(1235, 1, 0, &changed));
}

// The stream of two controller changes, byte for byte.
TEST(ChangeRecorder, SerialisesTwoChangesInOneSecond)
{
    ChangeRecorder recorder;
    // Both changes fall after time 0, so the stream opens with a snapshot at 0 holding the value
    // 0, followed by one change element for each.
    ASSERT_TRUE(recorder.record(1, 0, 13, 0.5, 0.2));
    ASSERT_TRUE(recorder.record(1, 0, 13, 0.75, 0.5));
    const Bytes expected = {0x81, 0xe6, 0x87, 0x94, 0x8a, 0x88, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                            0x00, 0x92, 0x88, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1a, 0x82, 0xce,
                            0x83, 0x98, 0x8a, 0x88, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x86,
                            0x8c, 0x89, 0x84, 0x00, 0x01, 0x00, 0x00, 0x91, 0x84, 0x00, 0x00, 0x00, 0x00,
                            0x84, 0x98, 0x8a, 0x88, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xc8, 0x86,
                            0x8c, 0x89, 0x84, 0x00, 0x01, 0x00, 0x00, 0x91, 0x84, 0x3f, 0x00, 0x00, 0x00,
                            0x84, 0x98, 0x8a, 0x88, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0xf4, 0x86,
                            0x8c, 0x89, 0x84, 0x00, 0x01, 0x00, 0x00, 0x91, 0x84, 0x3f, 0x40, 0x00, 0x00};
    // The root header takes 2 bytes, the cue 22 and the body header 2. The snapshot and the two
    // changes take 26 each: a 2-byte header, a 10-byte time leaf and a 14-byte instance.
    ASSERT_EQ(expected.size(), 104u);
    EXPECT_EQ(serialise(recorder), expected);
}

TEST(ChangeRecorder, ALongGapIsBridgedBySnapshotsWithCues)
{
    ChangeRecorder recorder;
    ASSERT_TRUE(recorder.record(2, 0, 5, 10.0, 0.1));
    ASSERT_TRUE(recorder.record(2, 0, 6, 20.0, 2.5));
    const Bytes stream = serialise(recorder);
    const Node root = parseStream(stream);

    // One cue for each of the three snapshots, then the body as the last child.
    ASSERT_EQ(root.children.size(), 4u);
    const Node& body = root.children.back();
    ASSERT_EQ(body.id, 2u);
    ASSERT_EQ(body.children.size(), 4u);
    const std::uint64_t kinds[] = {3, 4, 3, 3};
    // The change at 100 ms lies in the second that starts at 0. No snapshot is written at 1000,
    // and the next ones stand at 2000 and 3000, on either side of the change at 2500.
    const std::int64_t times[] = {0, 100, 2000, 3000};
    for (std::size_t i = 0; i < 4; ++i)
    {
        EXPECT_EQ(body.children[i].id, kinds[i]);
        EXPECT_EQ(timeOf(body.children[i]), times[i]);
    }
    const std::uint32_t key = ChangeRecorder::makeInstanceKey(2, 0);
    using Values = std::map<std::uint64_t, float>;
    // The opening snapshot lists all three mapped elements as zero, although property 7 is never
    // recorded, while a change element carries only what changed.
    EXPECT_EQ(instancesOf(body.children[0]).at(key), (Values{{14, 0.0f}, {15, 0.0f}, {16, 0.0f}}));
    EXPECT_EQ(instancesOf(body.children[1]).at(key), (Values{{14, 10.0f}}));
    // Both snapshots already hold the values of the change at 2500 ms, which has no element of its own.
    EXPECT_EQ(instancesOf(body.children[2]).at(key), (Values{{14, 10.0f}, {15, 20.0f}, {16, 0.0f}}));
    EXPECT_EQ(instancesOf(body.children[3]).at(key), (Values{{14, 10.0f}, {15, 20.0f}, {16, 0.0f}}));

    // Cues: the snapshots' times and the positions of their first bytes in the stream.
    const std::size_t snapshotAt[] = {0, 2, 3};
    for (std::size_t c = 0; c < 3; ++c)
    {
        const Node& cue = root.children[c];
        ASSERT_EQ(cue.id, 7u);
        EXPECT_EQ(cue.children.at(1).id, 18u);
        const Node& snapshot = body.children[snapshotAt[c]];
        EXPECT_EQ(timeOf(cue), timeOf(snapshot));
        // The position counts from the start of the whole stream, so it includes the root header
        // and the cues that come before the body.
        EXPECT_EQ(bigEndian(cue.children.at(1).payload), snapshot.offset);
        // 0x83 is id 3 in one byte, which proves that the position lands on the snapshot's id.
        EXPECT_EQ(stream.at(static_cast<std::size_t>(snapshot.offset)), 0x83);
    }
}

TEST(ChangeRecorder, OnlyMappedPropertiesAreWritten)
{
    ChangeRecorder recorder;
    ASSERT_TRUE(recorder.record(1, 4, 5, 1.0, 0.3));
    ASSERT_TRUE(recorder.record(1, 4, 13, -2.5, 0.3));
    ASSERT_TRUE(recorder.record(1, 4, 20, 7.0, 0.3));
    ASSERT_TRUE(recorder.record(0, 1, 6, 3.0, 0.4)); // the converter has no mapped property
    const Node root = parseStream(serialise(recorder));
    const Node& body = root.children.back();
    // A snapshot at 0, one change for the three records at 300 ms, and one for the record at 400
    // ms.
    ASSERT_EQ(body.children.size(), 3u);
    using Values = std::map<std::uint64_t, float>;
    const auto snapshot = instancesOf(body.children[0]);
    EXPECT_EQ(snapshot.at(ChangeRecorder::makeInstanceKey(1, 4)), (Values{{17, 0.0f}}));
    EXPECT_EQ(snapshot.at(ChangeRecorder::makeInstanceKey(0, 1)), Values{});
    EXPECT_EQ(instancesOf(body.children[1]).at(ChangeRecorder::makeInstanceKey(1, 4)), (Values{{17, -2.5f}}));
    // The instance still appears in its change element, only without values.
    EXPECT_EQ(instancesOf(body.children[2]).at(ChangeRecorder::makeInstanceKey(0, 1)), Values{});
}

TEST(ChangeRecorder, AFirstSpatialiserRecordFillsItsInstanceWithZeros)
{
    ChangeRecorder recorder;
    ASSERT_TRUE(recorder.record(2, 1, 20, 9.0, 0.25)); // an unmapped property
    const Node root = parseStream(serialise(recorder));
    const Node& body = root.children.back();
    using Values = std::map<std::uint64_t, float>;
    // The zeros depend on the kind and not on the recorded property, so property 20 brings in
    // elements 14 to 16 without having one itself.
    EXPECT_EQ(instancesOf(body.children[0]).at(ChangeRecorder::makeInstanceKey(2, 1)),
              (Values{{14, 0.0f}, {15, 0.0f}, {16, 0.0f}}));
    EXPECT_EQ(instancesOf(body.children[1]).at(ChangeRecorder::makeInstanceKey(2, 1)), Values{});
}

TEST(ChangeRecorder, AFirstChangeOnAWholeSecondGoesIntoTheFirstSnapshot)
{
    ChangeRecorder recorder;
    ASSERT_TRUE(recorder.record(2, 0, 7, 0.25, 1.0));
    ASSERT_TRUE(recorder.record(2, 0, 7, 0.5, 1.5));
    const Node root = parseStream(serialise(recorder));
    const Node& body = root.children.back();
    // The change at 1000 ms gets no element of its own: the snapshot at that time already carries
    // its 0.25, and only the change at 1500 ms follows.
    ASSERT_EQ(body.children.size(), 2u);
    EXPECT_EQ(timeOf(body.children[0]), 1000);
    using Values = std::map<std::uint64_t, float>;
    EXPECT_EQ(instancesOf(body.children[0]).at(ChangeRecorder::makeInstanceKey(2, 0)),
              (Values{{14, 0.0f}, {15, 0.0f}, {16, 0.25f}}));
    EXPECT_EQ(timeOf(body.children[1]), 1500);
}

TEST(ChangeRecorder, SeveralInstancesAllReachTheSnapshot)
{
    ChangeRecorder recorder;
    // The index doubles as the value, and the times run from 0 to 400 ms in steps of 100.
    for (std::uint16_t index = 0; index < 5; ++index)
        ASSERT_TRUE(recorder.record(2, index, 5, index, 0.1 * index));
    const Node root = parseStream(serialise(recorder));
    const Node& body = root.children.back();
    std::set<std::uint32_t> keys;
    for (const auto& [key, values] : instancesOf(body.children[0]))
        keys.insert(key);
    // The snapshot at 0 names all five instances, including the four whose first change comes
    // later.
    EXPECT_EQ(keys.size(), 5u);
    EXPECT_EQ(instancesOf(body.children.back()).at(ChangeRecorder::makeInstanceKey(2, 4)).at(14), 4.0f);
}

TEST(ChangeRecorder, ARefusedBufferFailsTheSerialisation)
{
    ChangeRecorder recorder;
    ASSERT_TRUE(recorder.record(1, 0, 13, 0.5, 0.2));
    std::uint64_t asked = 0;
    EXPECT_FALSE(recorder.serialise(
        [&](std::uint8_t*&, std::uint64_t& size)
        {
            asked = size;
            return false;
        }));
    // The size was worked out and handed over before the refusal, so the failure comes from the
    // callback's answer and not from an empty recorder.
    EXPECT_GT(asked, 0u);
}

} // namespace
