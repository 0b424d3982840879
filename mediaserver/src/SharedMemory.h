#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

namespace QLN
{

/** A named shared-memory object mapped whole, read and write. The creator holds an exclusive lock
    on the object for as long as it lives, so a name left behind by a creator that died can be told
    apart from one still in use. */
class SharedMemory
{
  public:
    class FailedException : public std::runtime_error
    {
      public:
        explicit FailedException(const std::string& text) : std::runtime_error(text) {}
        const char* what() const noexcept override;
    };

    static constexpr const char* kOpenFailedText = "Failed to open memory mapped file";
    static constexpr const char* kAttachFailedText = "Failed to attach memory mapped file";

    /** Tells from the first bytes of an existing object (at least a page) whether its creator still
        works on it. */
    using LivenessCheck = std::function<bool(const std::uint8_t* existingView)>;

    /** With openExisting 0, creates the object of that name with the size (not zero-filled beyond
        what the system guarantees: a new object reads as zeros). A name that already exists is taken
        over when its creator is gone (its lock is free) or when isLive says it is no longer served;
        otherwise creation fails. With openExisting non-zero, opens an existing object of exactly
        that size. An object that another user owns, or that anyone but its owner may write, is never
        used, opened or taken over: what it holds could come from anyone. Throws FailedException with
        kOpenFailedText when the object cannot be created or opened, kAttachFailedText when it cannot be
        mapped. */
    SharedMemory(const char* name, std::uint64_t size, int openExisting, const LivenessCheck& isLive = {});
    ~SharedMemory();

    SharedMemory(const SharedMemory&) = delete;
    SharedMemory& operator=(const SharedMemory&) = delete;

    std::uint8_t* data() const { return view; }
    std::uint64_t getSize() const { return size; }

    /** Removes the name (the creator does this when it ends); mappings stay valid. */
    void unlinkName() noexcept;

    /** The system name of a block: "/" and the name. */
    static std::string systemName(const char* name);

    /** Removes every object of this user whose name starts with prefix, whose size is size, and whose
        creator is gone (its lock is free): what servers killed before they could remove their names left
        behind. Returns how many were removed. */
    static int removeAbandoned(const char* prefix, std::uint64_t size) noexcept;

    /** Whether an open object belongs to this user and nobody else may write it. */
    static bool isOwnAndPrivate(int fd) noexcept;

  private:
    void create(const LivenessCheck& isLive);
    void openExistingObject();
    void map();

    struct Handle
    {
        int fd = -1;
        std::string name;
        bool linked = false;
    };
    Handle handle;
    std::uint64_t size;
    std::uint8_t* view = nullptr;
    int openExisting;
};

} // namespace QLN
