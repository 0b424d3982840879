#include "SharedMemory.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace QLN
{

const char* SharedMemory::FailedException::what() const noexcept
{
    const char* text = std::runtime_error::what();
    return (text == nullptr || *text == '\0') ? "Unknown exception" : text;
}

std::string SharedMemory::systemName(const char* name)
{
    return std::string("/") + (name != nullptr ? name : "");
}

SharedMemory::SharedMemory(const char* name, std::uint64_t bytes, int openExistingFlag,
                           const LivenessCheck& isLive)
    : size(bytes), openExisting(openExistingFlag)
{
    if (name == nullptr || *name == '\0' || std::string(name).find('/') != std::string::npos)
        throw FailedException(kOpenFailedText);
    handle.name = systemName(name);
    if (openExisting == 0)
        create(isLive);
    else
        openExistingObject();
    try
    {
        map();
    }
    catch (...)
    {
        if (handle.linked)
            shm_unlink(handle.name.c_str());
        close(handle.fd);
        throw;
    }
}

SharedMemory::~SharedMemory()
{
    if (view != nullptr)
        munmap(view, size);
    if (handle.fd >= 0)
        close(handle.fd);
}

void SharedMemory::create(const LivenessCheck& isLive)
{
    // A few rounds: another process may take over or create the same name between our steps.
    for (int attempt = 0; attempt < 4; ++attempt)
    {
        int fd = shm_open(handle.name.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
        if (fd >= 0)
        {
            if (flock(fd, LOCK_EX | LOCK_NB) != 0 || ftruncate(fd, static_cast<off_t>(size)) != 0)
            {
                shm_unlink(handle.name.c_str());
                close(fd);
                throw FailedException(kOpenFailedText);
            }
            handle.fd = fd;
            handle.linked = true;
            return;
        }
        if (errno != EEXIST)
            throw FailedException(kOpenFailedText);

        // The name exists: take it over only when it is ours and nobody serves it any more.
        fd = shm_open(handle.name.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0)
        {
            if (errno == ENOENT)
                continue; // removed in the meantime
            throw FailedException(kOpenFailedText);
        }
        if (!isOwnAndPrivate(fd))
        {
            close(fd);
            throw FailedException(kOpenFailedText);
        }
        bool stale = flock(fd, LOCK_EX | LOCK_NB) == 0;
        if (!stale && isLive)
        {
            // Its creator's process still exists; it may have stopped serving (no heartbeat).
            struct stat st
            {
            };
            const long page = sysconf(_SC_PAGESIZE);
            if (fstat(fd, &st) == 0 && st.st_size >= page)
            {
                void* p = mmap(nullptr, static_cast<size_t>(page), PROT_READ, MAP_SHARED, fd, 0);
                if (p != MAP_FAILED)
                {
                    stale = !isLive(static_cast<const std::uint8_t*>(p));
                    munmap(p, static_cast<size_t>(page));
                }
            }
        }
        close(fd);
        if (!stale)
            throw FailedException(kOpenFailedText);
        shm_unlink(handle.name.c_str());
    }
    throw FailedException(kOpenFailedText);
}

bool SharedMemory::isOwnAndPrivate(int fd) noexcept
{
    struct stat st
    {
    };
    return fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
           (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

void SharedMemory::openExistingObject()
{
    const int fd = shm_open(handle.name.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        throw FailedException(kOpenFailedText);
    struct stat st
    {
    };
    // Another user's block (or one that anyone may write) could hold frames of anyone's making. An object
    // of another size (or one whose creator has not sized it yet) is not a block we can read.
    if (!isOwnAndPrivate(fd) || fstat(fd, &st) != 0 || static_cast<std::uint64_t>(st.st_size) != size)
    {
        close(fd);
        throw FailedException(kOpenFailedText);
    }
    handle.fd = fd;
}

void SharedMemory::map()
{
    void* p = mmap(nullptr, static_cast<size_t>(size), PROT_READ | PROT_WRITE, MAP_SHARED, handle.fd, 0);
    if (p == MAP_FAILED)
        throw FailedException(kAttachFailedText);
    view = static_cast<std::uint8_t*>(p);
}

int SharedMemory::removeAbandoned(const char* prefix, std::uint64_t bytes) noexcept
{
    // POSIX shared memory objects are the files of /dev/shm on Linux.
    DIR* folder = opendir("/dev/shm");
    if (folder == nullptr || prefix == nullptr)
    {
        if (folder != nullptr)
            closedir(folder);
        return 0;
    }
    const std::size_t prefixLength = std::strlen(prefix);
    int removed = 0;
    while (const dirent* entry = readdir(folder))
    {
        if (std::strncmp(entry->d_name, prefix, prefixLength) != 0)
            continue;
        const std::string name = std::string("/") + entry->d_name;
        const int fd = shm_open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW, 0);
        if (fd < 0)
            continue;
        // The creator sizes the object only after it took the lock, so an object of the block's size whose
        // lock is free has lost its creator.
        struct stat mine
        {
        };
        if (fstat(fd, &mine) == 0 && S_ISREG(mine.st_mode) && mine.st_uid == geteuid() &&
            static_cast<std::uint64_t>(mine.st_size) == bytes && flock(fd, LOCK_EX | LOCK_NB) == 0)
        {
            // Remove the name only while it still refers to the object examined.
            struct stat named
            {
            };
            const int again = shm_open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW, 0);
            if (again >= 0)
            {
                if (fstat(again, &named) == 0 && named.st_ino == mine.st_ino && named.st_dev == mine.st_dev &&
                    shm_unlink(name.c_str()) == 0)
                    ++removed;
                close(again);
            }
        }
        close(fd);
    }
    closedir(folder);
    return removed;
}

void SharedMemory::unlinkName() noexcept
{
    if (handle.linked)
    {
        // Remove the name only while it still refers to our object.
        struct stat mine
        {
        }, named{};
        const int fd = shm_open(handle.name.c_str(), O_RDONLY | O_CLOEXEC, 0600);
        if (fd >= 0)
        {
            if (fstat(handle.fd, &mine) == 0 && fstat(fd, &named) == 0 && mine.st_ino == named.st_ino &&
                mine.st_dev == named.st_dev)
                shm_unlink(handle.name.c_str());
            close(fd);
        }
        handle.linked = false;
    }
}

} // namespace QLN
