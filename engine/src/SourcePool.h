#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace QLN
{

class MixObject;

/** A fixed set of sources of one kind, all made when the pool is made, handed out and taken back
    without allocating.

    The audio and decoder threads visit the sources in use while control threads acquire and release
    them. A release first detaches the source (visits stop starting), waits for the visits in progress
    to end, runs the release hook (the source's reset) and only then frees the entry. */
template <typename T> class SourcePool
{
  public:
    using Factory = std::function<std::unique_ptr<T>(int index)>;
    using Hook = std::function<void(T*)>;

    /** Entry i is made by factory(i), in index order; a null factory gives an empty pool. */
    SourcePool(int size, const Factory& factory, Hook releaseHook) : hook(std::move(releaseHook))
    {
        if (!factory)
            return;
        entries.reserve(static_cast<std::size_t>(size > 0 ? size : 0));
        for (int i = 0; i < size; ++i)
        {
            auto entry = std::make_unique<Entry>();
            entry->object = factory(i);
            entries.push_back(std::move(entry));
        }
    }

    int size() const noexcept { return static_cast<int>(entries.size()); }
    T* at(int index) const noexcept { return entries[static_cast<std::size_t>(index)]->object.get(); }

    /** The mix side of entry index, given by the engine after construction. */
    void setMixObject(int index, MixObject* mix) noexcept
    {
        entries[static_cast<std::size_t>(index)]->mix = mix;
    }

    /** The first free source, now in use; null when all are in use. */
    T* acquire() noexcept
    {
        for (auto& e : entries)
            if (!e->inUse.exchange(true))
                return e->object.get();
        return nullptr;
    }

    /** Detaches the source, waits for its visits to end, runs the release hook and frees it. A
        source that is not in the pool, or not in use, is ignored. Never call it from inside a visit
        (it would wait for itself). */
    void release(T* object)
    {
        for (auto& e : entries)
        {
            if (e->object.get() != object)
                continue;
            if (!e->inUse.load())
                return;
            e->detached.store(true);
            while (e->visits.load() != 0)
                std::this_thread::yield();
            if (hook)
                hook(object);
            e->inUse.store(false);
            e->detached.store(false);
            return;
        }
    }

    bool contains(const T* object) const noexcept
    {
        for (const auto& e : entries)
            if (e->object.get() == object)
                return true;
        return false;
    }

    /** fn(object, mix) for every source in use and not being released, in entry order. */
    template <typename Fn> void forEachInUse(Fn&& fn)
    {
        for (auto& e : entries)
        {
            if (!e->inUse.load())
                continue;
            e->visits.fetch_add(1);
            if (!e->detached.load())
                fn(e->object.get(), e->mix);
            e->visits.fetch_sub(1);
        }
    }

    int countInUse() const noexcept
    {
        int n = 0;
        for (const auto& e : entries)
            n += e->inUse.load() ? 1 : 0;
        return n;
    }

  private:
    struct Entry
    {
        std::unique_ptr<T> object;
        MixObject* mix = nullptr;
        std::atomic<bool> inUse{false};
        std::atomic<bool> detached{false};
        std::atomic<int> visits{0};
    };

    std::vector<std::unique_ptr<Entry>> entries;
    Hook hook;
};

} // namespace QLN
