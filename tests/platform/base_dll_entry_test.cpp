// DllEntryPoint: the base classes' module attach and detach over the test
// program's class table.
#include <gtest/gtest.h>

#include "platform/base/dll_entry.h"
#include "tests/platform/base_module_table.h"

namespace {

using namespace base_table;

// A null name gives the handle of the running program, without adding a reference that would have
// to be freed.
HINSTANCE ProgramInstance() { return GetModuleHandleW(nullptr); }

TEST(DllEntryPoint, AttachRecordsTheModuleAndRunsTheInitRoutines)
{
    // Taking the calls empties the record, so only those made below are counted.
    TakeInitCalls();
    const HINSTANCE instance = ProgramInstance();
    ASSERT_NE(instance, nullptr);
    OSVERSIONINFOW info = {};
    // GetVersionExW fails unless the structure size is filled in first.
    info.dwOSVersionInfoSize = sizeof(info);
    ASSERT_TRUE(GetVersionExW(&info));

    EXPECT_TRUE(DllEntryPoint(instance, DLL_PROCESS_ATTACH, nullptr));
    EXPECT_EQ(g_hInst, instance);
    EXPECT_EQ(g_amPlatform, info.dwPlatformId);
    // Only the template with a routine is called, once, with its own class id.
    const std::vector<InitCall> calls = TakeInitCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(calls[0].bLoading);
    // Compares addresses, not values: the routine must receive the class table's own pointer.
    EXPECT_EQ(calls[0].pClsid, &kInitClsid);
}

TEST(DllEntryPoint, DetachRunsTheInitRoutinesForUnloading)
{
    // Drops calls recorded by an earlier attach, which would spoil the count of one.
    TakeInitCalls();
    EXPECT_TRUE(DllEntryPoint(ProgramInstance(), DLL_PROCESS_DETACH, nullptr));
    const std::vector<InitCall> calls = TakeInitCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_FALSE(calls[0].bLoading);
    EXPECT_EQ(calls[0].pClsid, &kInitClsid);
}

TEST(DllEntryPoint, ThreadNotificationsDoNothing)
{
    TakeInitCalls();
    for (ULONG reason : {static_cast<ULONG>(DLL_THREAD_ATTACH), static_cast<ULONG>(DLL_THREAD_DETACH)})
        EXPECT_TRUE(DllEntryPoint(ProgramInstance(), reason, nullptr));
    // Checked after both reasons, so neither the attach nor the detach of a thread may reach an
    // init routine.
    EXPECT_TRUE(TakeInitCalls().empty());
}

}  // namespace
