#pragma once

// The processing lock word of a plug-in: 0 free, 1 a block is being processed, -1 being reconfigured.
// The audio thread never waits for it; reconfiguration waits for the block in progress.

#include <atomic>
#include <thread>

namespace QLN::Audio
{

/** Taken by processBlock: owns the word when it was free; a word held by another block is shared (hosts
    process one block at a time); a word being reconfigured means: skip this block. */
class ProcessLock
{
  public:
    explicit ProcessLock(std::atomic<int>& word_) : word(word_)
    {
        int expected = 0;
        owned = word.compare_exchange_strong(expected, 1, std::memory_order_acquire);
        skip = !owned && expected == -1;
    }
    ~ProcessLock()
    {
        if (owned)
            word.store(0, std::memory_order_release);
    }
    ProcessLock(const ProcessLock&) = delete;
    ProcessLock& operator=(const ProcessLock&) = delete;

    bool mayProcess() const { return !skip; }

  private:
    std::atomic<int>& word;
    bool owned = false;
    bool skip = false;
};

/** Taken by reconfiguration: waits (yielding) while a block is processed, then owns the word; a word
    already being reconfigured (a nested call) or in another state is left as it is. */
class ReconfigureLock
{
  public:
    explicit ReconfigureLock(std::atomic<int>& word_) : word(word_)
    {
        for (;;)
        {
            int expected = 0;
            if (word.compare_exchange_weak(expected, -1, std::memory_order_acquire))
            {
                owned = true;
                return;
            }
            if (expected != 0 && expected != 1)
                return;
            std::this_thread::yield();
        }
    }
    ~ReconfigureLock()
    {
        if (owned)
            word.store(0, std::memory_order_release);
    }
    ReconfigureLock(const ReconfigureLock&) = delete;
    ReconfigureLock& operator=(const ReconfigureLock&) = delete;

  private:
    std::atomic<int>& word;
    bool owned = false;
};

} // namespace QLN::Audio
