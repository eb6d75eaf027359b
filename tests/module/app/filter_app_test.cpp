// CFilterApp, linked into this program with the base classes as it is into
// the module: the program's load starts it and its exit ends it. A class
// table with a recording initialisation routine makes the module attach and
// detach visible (the module's own table has no such routine).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "module/filter_app.h"
#include "platform/base/class_factory.h"
#include "platform/base/dll_entry.h"
#include "platform/sdk.h"

namespace {

struct InitCall {
    BOOL loading;
    const CLSID *clsid;
    HINSTANCE instance;   // g_hInst during the call
    std::wstring appKey;  // the application's registry key during the call
};

// Function-local: the routine first runs while the program's globals are
// still being constructed.
std::vector<InitCall> &InitCalls()
{
    static std::vector<InitCall> calls;
    return calls;
}

// At process exit, a detach is announced on the error stream.
bool g_announceDetach = false;

// {2F6D0A93-1B4C-4E58-9D7A-3C0E1F2B4D68}
const CLSID kRecordedClsid = {0x2f6d0a93, 0x1b4c, 0x4e58, {0x9d, 0x7a, 0x3c, 0x0e, 0x1f, 0x2b, 0x4d, 0x68}};

void CALLBACK RecordInit(BOOL bLoading, const CLSID *rclsid)
{
    const CWinApp *app = AfxGetApp();
    InitCalls().push_back({bLoading, rclsid, g_hInst, app && app->m_pszRegistryKey ? app->m_pszRegistryKey : L""});
    if (!bLoading && g_announceDetach)
        std::fputs("detach(0)\n", stderr);
}

CUnknown *CALLBACK CreateNothing(LPUNKNOWN, HRESULT *phr)
{
    *phr = E_NOTIMPL;
    return nullptr;
}

// The platform id the system reports, as the attach is to record it.
DWORD SystemPlatformId()
{
    OSVERSIONINFOW info = {};
    info.dwOSVersionInfoSize = sizeof(info);
    return GetVersionExW(&info) ? info.dwPlatformId : VER_PLATFORM_WIN32_WINDOWS;
}

}  // namespace

CFactoryTemplate g_Templates[] = {
    {L"Recorded", &kRecordedClsid, CreateNothing, RecordInit, nullptr},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

namespace {

// What the program's start did: exactly one attach, after the key was set,
// with the program's own instance.
TEST(FilterAppTest, StartRunsTheModuleAttachWithTheRegistryKeySet)
{
    CFilterApp *app = dynamic_cast<CFilterApp *>(AfxGetApp());
    ASSERT_NE(app, nullptr);
    ASSERT_NE(app->m_hInstance, nullptr);
    EXPECT_EQ(app->m_hInstance, GetModuleHandleW(nullptr));
    ASSERT_NE(app->m_pszRegistryKey, nullptr);
    EXPECT_EQ(std::wstring(app->m_pszRegistryKey), L"Morvent");
    EXPECT_EQ(std::wstring(kFilterAppRegistryKey), L"Morvent");

    ASSERT_EQ(InitCalls().size(), 1u);
    const InitCall &attach = InitCalls()[0];
    EXPECT_EQ(attach.loading, TRUE);
    EXPECT_EQ(attach.clsid, &kRecordedClsid);
    EXPECT_EQ(attach.instance, app->m_hInstance);
    EXPECT_EQ(attach.appKey, L"Morvent");
    EXPECT_EQ(g_hInst, app->m_hInstance);
    EXPECT_EQ(g_amPlatform, SystemPlatformId());
}

TEST(FilterAppTest, InitInstanceAndExitInstanceAttachAndDetachTheirInstance)
{
    const HINSTANCE programInstance = g_hInst;
    const HINSTANCE other = GetModuleHandleW(L"libtlplatform.so");
    ASSERT_NE(other, nullptr);
    ASSERT_NE(other, programInstance);
    InitCalls().clear();
    {
        // A second application object is not the module's, but its methods work alike.
        CFilterApp app;
        app.m_hInstance = other;
        ASSERT_EQ(app.InitInstance(), TRUE);
        ASSERT_NE(app.m_pszRegistryKey, nullptr);
        EXPECT_EQ(std::wstring(app.m_pszRegistryKey), L"Morvent");
        EXPECT_EQ(g_hInst, other);
        ASSERT_EQ(InitCalls().size(), 1u);
        EXPECT_EQ(InitCalls()[0].loading, TRUE);
        EXPECT_EQ(InitCalls()[0].instance, other);

        EXPECT_EQ(app.ExitInstance(), 0);
        ASSERT_EQ(InitCalls().size(), 2u);
        EXPECT_EQ(InitCalls()[1].loading, FALSE);
        EXPECT_EQ(InitCalls()[1].clsid, &kRecordedClsid);
    }
    // The module's own application is unchanged.
    EXPECT_NE(dynamic_cast<CFilterApp *>(AfxGetApp()), nullptr);
    g_hInst = programInstance;
    InitCalls().clear();
}

TEST(FilterAppTest, ProgramExitRunsTheModuleDetach)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            g_announceDetach = true;
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "detach\\(0\\)");
}

}  // namespace
