// Compiled, never linked, by the SharedAtomicMisuse tests: with MISUSE set to
// one of the misuses below it must fail to compile; with MISUSE 0, the
// spelled-out accesses, it must compile, so that each refusal is the
// misuse's and not the set-up's.
#include "splitter/shared_atomic.h"

#include "platform/sdk.h"

namespace {

struct Shared {
    SharedAtomic<REFERENCE_TIME> m_rtStart{0};
    SharedAtomic<LONG> m_bFlag{0};
    SharedAtomic<double> m_dRate{1.0};
};

[[maybe_unused]] void Use(Shared &shared)
{
#if MISUSE == 0
    REFERENCE_TIME start = shared.m_rtStart.load();
    shared.m_rtStart.store(start);
    LONG flag = shared.m_bFlag.exchange(1);
    shared.m_bFlag.compare_exchange_strong(flag, 0);
    shared.m_bFlag.fetch_add(1);
    ++shared.m_bFlag;
    shared.m_dRate.store(shared.m_dRate.load());
#elif MISUSE == 1  // bare read
    REFERENCE_TIME start = shared.m_rtStart;
    (void)start;
#elif MISUSE == 2  // bare write
    shared.m_rtStart = 0;
#elif MISUSE == 3  // bare test
    if (shared.m_bFlag)
        return;
#elif MISUSE == 4  // bare comparison
    (void)(shared.m_rtStart > 0);
#elif MISUSE == 5  // compound assignment
    shared.m_bFlag += 1;
#elif MISUSE == 6  // postfix increment, whose old value hides a read
    shared.m_bFlag++;
#elif MISUSE == 7  // increment of a floating-point member
    ++shared.m_dRate;
#elif MISUSE == 8  // copy of a shared member
    SharedAtomic<LONG> copy(shared.m_bFlag);
    (void)copy;
#endif
}

}  // namespace
