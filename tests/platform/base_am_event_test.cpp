// CAMEvent: a manual- or auto-reset Win32 event owned by the object.
#include <gtest/gtest.h>

#include <thread>

#include "platform/base/am_event.h"

namespace {

// Pins down when the event is signalled, probing it through both its own waits and the raw Win32
// handle. A wait that succeeds on an auto-reset event consumes the signal, so there the order of
// the checks matters; on a manual-reset event it changes nothing.
TEST(CAMEvent, NewEventIsNotSignalledAndHasAHandle)
{
    for (BOOL manual : {FALSE, TRUE}) {
        HRESULT hr = S_OK;
        CAMEvent event(manual, &hr);
        EXPECT_EQ(hr, S_OK);
        EXPECT_NE(static_cast<HANDLE>(event), nullptr);
        EXPECT_FALSE(event.Check());
        EXPECT_FALSE(event.Wait(0));
        EXPECT_EQ(WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    }
}

TEST(CAMEvent, ManualResetStaysSignalledUntilReset)
{
    CAMEvent event(TRUE);
    event.Set();
    EXPECT_TRUE(event.Check());
    EXPECT_TRUE(event.Wait(0));
    EXPECT_TRUE(event.Wait());
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    event.Reset();
    EXPECT_FALSE(event.Check());
}

TEST(CAMEvent, AutoResetReleasesOneWait)
{
    CAMEvent event;  // auto reset by default
    event.Set();
    EXPECT_TRUE(event.Check());
    EXPECT_FALSE(event.Check());
    event.Set();
    // Reset must drop a signal that no wait has consumed yet.
    event.Reset();
    EXPECT_FALSE(event.Check());
}

TEST(CAMEvent, SetOnAnotherThreadReleasesAnInfiniteWait)
{
    CAMEvent event;
    std::thread setter([&event] { event.Set(); });
    EXPECT_TRUE(event.Wait(INFINITE));
    setter.join();
    // The released wait has already used up the single Set.
    EXPECT_FALSE(event.Check());
}

}  // namespace
