#pragma once

// The processing lock of a plug-in: one word between the audio thread, which renders through the engine
// objects, and the shell callback, which replaces them. The audio thread never waits for it; a
// reconfiguration waits for the block in progress.

#include <atomic>
#include <thread>

namespace QLN::Audio
{

/** The lock word: kFree, kProcessing while a block is processed, kReconfiguring while the engine objects are
    replaced. Any other value (a state neither side sets) is left alone by both sides. Each side gives the
    word back (stores kFree) only when it took it itself. */
class ProcessingLock
{
  public:
    static constexpr int kFree = 0;
    static constexpr int kProcessing = 1;
    static constexpr int kReconfiguring = -1;

    ProcessingLock() = default;
    ProcessingLock(const ProcessingLock&) = delete;
    ProcessingLock& operator=(const ProcessingLock&) = delete;

    /** The word as it is now. */
    int state() const { return word.load(std::memory_order_acquire); }

    /** processBlock's side, for the block's length: takes a free word; a word another block holds is shared
        (hosts process one block at a time); a word being reconfigured means: leave this block alone. */
    class Process
    {
      public:
        explicit Process(ProcessingLock& lock_) : lock(lock_)
        {
            int expected = kFree;
            owned = lock.word.compare_exchange_strong(expected, kProcessing, std::memory_order_acquire,
                                                      std::memory_order_relaxed);
            skip = !owned && expected == kReconfiguring;
        }
        ~Process()
        {
            if (owned)
                lock.word.store(kFree, std::memory_order_release);
        }
        Process(const Process&) = delete;
        Process& operator=(const Process&) = delete;

        /** False while the engine objects are being replaced: the block must not touch them. */
        bool mayProcess() const { return !skip; }
        bool ownsLock() const { return owned; }

      private:
        ProcessingLock& lock;
        bool owned = false;
        bool skip = false;
    };

    /** The reconfiguring side, for the length of the change: waits (yielding its time slice) while a block
        is processed, then takes the free word. A word already being reconfigured (a reconfiguration further
        up the same thread) or in any other state is left as it is and the change goes on without it. */
    class Reconfigure
    {
      public:
        explicit Reconfigure(ProcessingLock& lock_) : lock(lock_)
        {
            for (;;)
            {
                int expected = kFree;
                if (lock.word.compare_exchange_weak(expected, kReconfiguring, std::memory_order_acquire,
                                                    std::memory_order_relaxed))
                {
                    owned = true;
                    return;
                }
                if (expected != kFree && expected != kProcessing)
                    return;
                std::this_thread::yield();
            }
        }
        ~Reconfigure()
        {
            if (owned)
                lock.word.store(kFree, std::memory_order_release);
        }
        Reconfigure(const Reconfigure&) = delete;
        Reconfigure& operator=(const Reconfigure&) = delete;

        bool ownsLock() const { return owned; }

      private:
        ProcessingLock& lock;
        bool owned = false;
    };

  private:
    std::atomic<int> word{kFree};
};

} // namespace QLN::Audio
