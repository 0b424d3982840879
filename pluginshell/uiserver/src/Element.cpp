/*
 * Builds a tree of elements in memory, each with an id, a size and a payload or children, and
 * writes it out as one byte stream. Leaves come from the make functions, which return null when
 * the id or size is out of range; addChild hangs them under a parent and takes ownership. Each
 * element keeps its own encoded size, so writeTree can check the buffer before it writes a byte. A
 * parent counts a child's size at the moment it is added, so a tree has to be built from the
 * bottom up.
 */
#include "pluginshell/Element.h"

#include <algorithm>
#include <cstring>

namespace QLN
{

namespace
{

// The 17 leaves room for an id and a size of 8 bytes each: the largest leaf, 2^56 - 18 bytes,
// totals 2^56 - 2, which still fits an 8-byte integer.
constexpr std::uint64_t kLeafSizeLimit = (std::uint64_t{1} << 56) - 17;
constexpr std::uint64_t kIdLimit = (std::uint64_t{1} << 56) - 1;

} // namespace

Element::Element(std::uint64_t id_) : id(id_)
{
    updateSize();
}

Element::Element(std::uint64_t id_, std::uint64_t size, const void* source, bool reverse)
    : id(id_), dataSize(size)
{
    if (size > 0)
    {
        data.reset(new std::uint8_t[size]);
        const auto* bytes = static_cast<const std::uint8_t*>(source);
        // Reversing turns a number held little-endian in memory into big-endian output.
        if (reverse)
            std::reverse_copy(bytes, bytes + size, data.get());
        else
            std::memcpy(data.get(), bytes, size);
    }
    updateSize();
}

std::unique_ptr<Element> Element::makeLeaf(std::uint64_t id, std::uint64_t size, const void* source,
                                           bool reverse)
{
    if (size >= kLeafSizeLimit || id >= kIdLimit)
        return nullptr;
    return std::make_unique<Element>(id, size, source, reverse);
}

std::unique_ptr<Element> Element::makeKeyLeaf(std::uint32_t key)
{
    return makeLeaf(9, sizeof key, &key, true);
}

std::unique_ptr<Element> Element::makeTimeLeaf(std::int64_t milliseconds)
{
    return makeLeaf(10, sizeof milliseconds, &milliseconds, true);
}

std::unique_ptr<Element> Element::makePositionLeaf(std::uint64_t position)
{
    return makeLeaf(18, sizeof position, &position, true);
}

std::unique_ptr<Element> Element::makeValueLeaf(std::uint64_t id, float value)
{
    return makeLeaf(id, sizeof value, &value, true);
}

int Element::varIntLength(std::uint64_t value) noexcept
{
    // n bytes carry 7n bits, less the all-ones pattern: 126 takes one byte, 127 takes two. From
    // 2^56 - 1 on nothing fits and the result is 0.
    for (int n = 1; n <= 8; ++n)
        if (value <= (std::uint64_t{1} << (7 * n)) - 2)
            return n;
    return 0;
}

int Element::writeVarInt(std::uint64_t value, std::uint8_t*& cursor) noexcept
{
    const int n = varIntLength(value);
    if (n == 0)
        return 0;
    // The marker bit just above the value bits tells a reader the length: 9 becomes 0x89, 127
    // becomes 0x40 0x7F.
    const std::uint64_t coded = (std::uint64_t{1} << (7 * n)) | value;
    for (int i = n - 1; i >= 0; --i)
        *cursor++ = static_cast<std::uint8_t>(coded >> (8 * i));
    return n;
}

bool Element::addChild(std::unique_ptr<Element>&& child)
{
    if (!child || data)
        return false;
    for (const auto& existing : children)
        if (existing.get() == child.get())
            return false;
    // The child's size is tested first, so the subtraction cannot wrap. On refusal the caller
    // still owns the child.
    if (child->totalSize > kMaxVarInt || totalSize > kMaxVarInt - child->totalSize)
        return false;
    dataSize += child->totalSize;
    children.push_back(std::move(child));
    updateSize();
    return true;
}

void Element::updateSize() noexcept
{
    totalSize = static_cast<std::uint64_t>(varIntLength(id)) +
                static_cast<std::uint64_t>(varIntLength(dataSize)) + dataSize;
}

std::uint64_t Element::writeElement(const Element& element, std::uint8_t*& cursor) noexcept
{
    std::uint64_t written = static_cast<std::uint64_t>(writeVarInt(element.id, cursor));
    written += static_cast<std::uint64_t>(writeVarInt(element.dataSize, cursor));
    if (element.data)
    {
        std::memcpy(cursor, element.data.get(), element.dataSize);
        cursor += element.dataSize;
        written += element.dataSize;
    }
    return written;
}

std::uint64_t Element::writeTree(const Element& root, std::uint8_t* buffer, std::uint64_t capacity)
{
    if (buffer == nullptr || capacity < root.totalSize)
        return 0;
    std::uint8_t* cursor = buffer;
    std::uint64_t written = 0;
    std::vector<const Element*> stack{&root};
    while (!stack.empty())
    {
        const Element* element = stack.back();
        stack.pop_back();
        written += writeElement(*element, cursor);
        // Pushed last to first, so that the first child is popped, and written, first.
        for (auto it = element->children.rbegin(); it != element->children.rend(); ++it)
            stack.push_back(it->get());
    }
    return written;
}

} // namespace QLN
