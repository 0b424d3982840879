#pragma once

// Atomic access to fields of the shared media block. The block is plain memory shared between
// processes, so its fields are not std::atomic objects; the compiler's atomic built-ins work on them
// directly (lock-free and address-free for aligned 4- and 8-byte values on x86-64).

#include <cstdint>
#include <type_traits>

namespace QLN::shared
{

template <typename T> inline T load(const T& field) noexcept
{
    static_assert(std::is_trivially_copyable_v<T> && (sizeof(T) == 4 || sizeof(T) == 8));
    T value;
    __atomic_load(&field, &value, __ATOMIC_ACQUIRE);
    return value;
}

/** A sequentially consistent store, as an exchange would give. */
template <typename T> inline void store(T& field, T value) noexcept
{
    static_assert(std::is_trivially_copyable_v<T> && (sizeof(T) == 4 || sizeof(T) == 8));
    __atomic_store(&field, &value, __ATOMIC_SEQ_CST);
}

template <typename T> inline bool compareExchange(T& field, T& expected, T desired) noexcept
{
    return __atomic_compare_exchange_n(&field, &expected, desired, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
}

template <typename T> inline T fetchAdd(T& field, T delta) noexcept
{
    return __atomic_fetch_add(&field, delta, __ATOMIC_ACQ_REL);
}

template <typename T> inline T exchange(T& field, T value) noexcept
{
    return __atomic_exchange_n(&field, value, __ATOMIC_ACQ_REL);
}

static_assert(__atomic_always_lock_free(8, nullptr) && __atomic_always_lock_free(4, nullptr));

} // namespace QLN::shared
