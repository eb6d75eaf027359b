// Contract of the runtime's critical sections: re-entrant for the owner,
// exclusive between threads.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "tessaline/platform/win32.h"

namespace {

// Checks critical sections through a fixture that builds a fresh section before each test and
// deletes it afterwards. The tests enter it on one thread and probe it from another, since the
// owner's own attempt would succeed through re-entry. Every enter is paired with a leave, so the
// section is free again when it is deleted.
class RuntimeCriticalSection : public ::testing::Test {
protected:
    void SetUp() override { InitializeCriticalSection(&m_cs); }
    void TearDown() override { DeleteCriticalSection(&m_cs); }

    bool TryFromOtherThread()
    {
        bool entered = false;
        std::thread other([&] {
            entered = TryEnterCriticalSection(&m_cs) != FALSE;
            if (entered)
                LeaveCriticalSection(&m_cs);
        });
        // The join makes the other thread's write to entered visible before it is read here.
        other.join();
        return entered;
    }

    CRITICAL_SECTION m_cs;
};

TEST_F(RuntimeCriticalSection, OwnerMayEnterAgainAndHoldsUntilTheLastLeave)
{
    EnterCriticalSection(&m_cs);
    EnterCriticalSection(&m_cs);
    // The successful try counts as a third entry, which is why three leaves follow and the section
    // is still held after the second.
    EXPECT_TRUE(TryEnterCriticalSection(&m_cs));
    EXPECT_FALSE(TryFromOtherThread());
    LeaveCriticalSection(&m_cs);
    LeaveCriticalSection(&m_cs);
    EXPECT_FALSE(TryFromOtherThread());
    LeaveCriticalSection(&m_cs);
    EXPECT_TRUE(TryFromOtherThread());
}

TEST_F(RuntimeCriticalSection, FreeSectionCanBeTakenByAnyThread)
{
    EXPECT_TRUE(TryFromOtherThread());
    EXPECT_TRUE(TryEnterCriticalSection(&m_cs));
    LeaveCriticalSection(&m_cs);
}

TEST_F(RuntimeCriticalSection, ExcludesOtherThreads)
{
    constexpr int kThreads = 4;
    constexpr int kIterations = 5000;
    long counter = 0;  // deliberately unsynchronised apart from the section
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < kIterations; ++i) {
                EnterCriticalSection(&m_cs);
                EnterCriticalSection(&m_cs);
                // Read and write are separate steps, so two threads inside at once could lose an
                // increment and the total would fall short of 4 * 5000 = 20000.
                const long seen = counter;
                counter = seen + 1;
                LeaveCriticalSection(&m_cs);
                LeaveCriticalSection(&m_cs);
            }
        });
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(counter, static_cast<long>(kThreads) * kIterations);
}

TEST_F(RuntimeCriticalSection, WaiterEntersAfterTheOwnerLeaves)
{
    EnterCriticalSection(&m_cs);
    HANDLE entered = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::thread waiter([&] {
        EnterCriticalSection(&m_cs);
        SetEvent(entered);
        LeaveCriticalSection(&m_cs);
    });
    // The main thread still owns the section here, so the waiter cannot have set the event yet.
    EXPECT_EQ(WaitForSingleObject(entered, 20), WAIT_TIMEOUT);
    LeaveCriticalSection(&m_cs);
    EXPECT_EQ(WaitForSingleObject(entered, INFINITE), WAIT_OBJECT_0);
    waiter.join();
    CloseHandle(entered);
}

}  // namespace
