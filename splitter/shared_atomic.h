// SharedAtomic<T>: a member that several threads read or write without a
// lock. It is a std::atomic<T> with only its spelled-out operations: load(),
// store(), exchange(), compare_exchange_strong(), and for integers fetch_add()
// and prefix ++, all sequentially consistent as std::atomic's defaults are.
// It has no conversion to T and no assignment from T, so a bare read
// (`if (m_bFlag)`, `x = m_rtStart`) or a bare write (`m_rtStart = x`) of a
// shared member does not compile: every access shows that another thread
// may see it in between. A member of a plain type is therefore one that one
// thread owns, or that a lock guards. It is made with its first value and is
// neither copied nor assigned.
#pragma once

#include <atomic>
#include <type_traits>

template <class T>
class SharedAtomic {
public:
    constexpr explicit SharedAtomic(T initial) noexcept : m_value(initial) {}
    SharedAtomic(const SharedAtomic &) = delete;
    SharedAtomic &operator=(const SharedAtomic &) = delete;

    T load() const noexcept { return m_value.load(); }
    void store(T value) noexcept { m_value.store(value); }
    T exchange(T value) noexcept { return m_value.exchange(value); }
    bool compare_exchange_strong(T &expected, T desired) noexcept
    {
        return m_value.compare_exchange_strong(expected, desired);
    }

    T fetch_add(T delta) noexcept requires std::is_integral_v<T> { return m_value.fetch_add(delta); }
    // The new value, as std::atomic's prefix increment answers.
    T operator++() noexcept requires std::is_integral_v<T> { return ++m_value; }

private:
    std::atomic<T> m_value;
};
