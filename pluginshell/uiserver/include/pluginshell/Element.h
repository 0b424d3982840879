#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace QLN
{

/** One node of the change recorder's binary tree, written in the manner of EBML: a variable-length
    identifier, a variable-length payload size, then the payload, which is a leaf's bytes or the encodings of
    a master's children in order.

    Variable-length integers: the length n of a value v is the smallest n from 1 to 8 with
    v <= 2^(7n) - 2; the n bytes of (2^(7n) OR v) are written most significant first. Values of 2^56 - 1 and
    more have length 0 and are written as nothing. Identifiers are plain numbers that get the marker when
    written (identifier 1 is written 0x81). */
class Element
{
  public:
    /** Largest value a variable-length integer can hold. */
    static constexpr std::uint64_t kMaxVarInt = (std::uint64_t{1} << 56) - 2;

    /** A master: no payload, no children. */
    explicit Element(std::uint64_t id);
    /** A leaf of `size` bytes copied from `source`, in reverse byte order when `reverse` is set (a
        little-endian number becomes big-endian). A leaf of size 0 has no buffer. */
    Element(std::uint64_t id, std::uint64_t size, const void* source, bool reverse);

    Element(const Element&) = delete;
    Element& operator=(const Element&) = delete;

    /** A leaf, or nothing unless size < 2^56 - 17 and id < 2^56 - 1. */
    static std::unique_ptr<Element> makeLeaf(std::uint64_t id, std::uint64_t size, const void* source,
                                             bool reverse);
    /** Leaf 9: an instance key, 4 bytes big-endian. */
    static std::unique_ptr<Element> makeKeyLeaf(std::uint32_t key);
    /** Leaf 10: a time in milliseconds, 8 bytes big-endian. */
    static std::unique_ptr<Element> makeTimeLeaf(std::int64_t milliseconds);
    /** Leaf 18: a byte position, 8 bytes big-endian. */
    static std::unique_ptr<Element> makePositionLeaf(std::uint64_t position);
    /** Leaves 14 to 17: a value as a big-endian single-precision float. */
    static std::unique_ptr<Element> makeValueLeaf(std::uint64_t id, float value);

    /** Length in bytes of a variable-length integer (0 for values above kMaxVarInt). */
    static int varIntLength(std::uint64_t value) noexcept;
    /** Writes a variable-length integer at the cursor and advances it; returns the bytes written. */
    static int writeVarInt(std::uint64_t value, std::uint8_t*& cursor) noexcept;

    /** Takes the child over and grows this element's size. Refused (the caller keeps the child) when this
        element has a payload buffer, the child is null or already a child, or the sizes would exceed
        kMaxVarInt. */
    bool addChild(std::unique_ptr<Element>&& child);

    /** totalSize = length of id + length of dataSize + dataSize. */
    void updateSize() noexcept;

    /** Writes the identifier and size fields and a leaf's payload at the cursor and advances it. */
    static std::uint64_t writeElement(const Element& element, std::uint8_t*& cursor) noexcept;
    /** Writes the whole tree depth-first; 0, writing nothing, when capacity < root.totalSize. */
    static std::uint64_t writeTree(const Element& root, std::uint8_t* buffer, std::uint64_t capacity);

    std::uint64_t id = 0;
    std::uint64_t dataSize = 0;
    std::uint64_t totalSize = 0;
    std::unique_ptr<std::uint8_t[]> data;
    std::vector<std::unique_ptr<Element>> children;
};

} // namespace QLN
