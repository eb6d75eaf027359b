// CWinApp and the module start and end, through a test module
// (base_app_module.cpp) that is loaded and unloaded like the real one.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/runtime/win32/registry_view.h"
#include "tests/platform/base_app_module.h"

#ifndef TL_BASE_APP_MODULE_PATH
#error "TL_BASE_APP_MODULE_PATH names the test module"
#endif

namespace {

using namespace base_app_module;

std::wstring ModulePathText()
{
    const std::string narrow = TL_BASE_APP_MODULE_PATH;
    return std::wstring(narrow.begin(), narrow.end());
}

std::wstring Sequence()
{
    std::wstring sequence;
    TlRegistryGetString(kProbeKey, kSequenceValue, &sequence);
    return sequence;
}

// At process exit: prints the recorded events once everything registered
// after it (the module's end, then its globals' destruction) has run.
void PrintSequenceAtExit()
{
    const std::wstring sequence = Sequence();
    std::fputs(std::string(sequence.begin(), sequence.end()).c_str(), stderr);
}

class WinAppTest : public ::testing::Test {
protected:
    void SetUp() override { RegDeleteTreeW(HKEY_CLASSES_ROOT, kProbeKey); }
    void TearDown() override { RegDeleteTreeW(HKEY_CLASSES_ROOT, kProbeKey); }
};

TEST_F(WinAppTest, LoadRunsInitInstanceAfterConstructionAndUnloadRunsExitInstanceBeforeDestruction)
{
    const std::wstring path = ModulePathText();
    HMODULE module = LoadLibraryW(path.c_str());
    ASSERT_NE(module, nullptr);
    // Constructed first, then started with the registry key set, the module
    // entry routine run for attach (the class's init routine with TRUE).
    EXPECT_EQ(Sequence(), std::wstring(L"ctor;InitInstance(") + kRegistryKeyName + L",app);init(1);attached;");
    std::wstring instancePath;
    ASSERT_TRUE(TlRegistryGetString(kProbeKey, kInstancePathValue, &instancePath));
    // The module's own instance, not the host program's.
    EXPECT_EQ(instancePath, path);

    ASSERT_TRUE(FreeLibrary(module));
    EXPECT_EQ(Sequence(), std::wstring(L"ctor;InitInstance(") + kRegistryKeyName + L",app);init(1);attached;" +
                              L"init(0);ExitInstance(" + kRegistryKeyName + L");dtor;");
}

TEST_F(WinAppTest, EachLoadStartsAndEndsOnce)
{
    const std::wstring path = ModulePathText();
    const std::wstring life = std::wstring(L"ctor;InitInstance(") + kRegistryKeyName +
                              L",app);init(1);attached;init(0);ExitInstance(" + kRegistryKeyName + L");dtor;";
    for (int load = 0; load < 2; load++) {
        HMODULE module = LoadLibraryW(path.c_str());
        ASSERT_NE(module, nullptr);
        ASSERT_TRUE(FreeLibrary(module));
    }
    EXPECT_EQ(Sequence(), life + life);
}

TEST_F(WinAppTest, FailedInitInstanceIsEndedAtOnce)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyW(HKEY_CLASSES_ROOT, kProbeKey, &key), ERROR_SUCCESS);
    const WCHAR yes[] = L"1";
    ASSERT_EQ(RegSetValueExW(key, kFailInitValue, 0, REG_SZ, reinterpret_cast<const BYTE *>(yes), sizeof(yes)),
              ERROR_SUCCESS);
    RegCloseKey(key);

    const std::wstring path = ModulePathText();
    HMODULE module = LoadLibraryW(path.c_str());
    ASSERT_NE(module, nullptr);
    // No attach happened; the failed start is ended (ExitInstance) straight away.
    const std::wstring started = std::wstring(L"ctor;InitInstance(") + kRegistryKeyName +
                                 L",app);init(0);ExitInstance(" + kRegistryKeyName + L");";
    EXPECT_EQ(Sequence(), started);
    ASSERT_TRUE(FreeLibrary(module));
    EXPECT_EQ(Sequence(), started + L"dtor;");
}

TEST_F(WinAppTest, ProcessExitRunsExitInstanceBeforeTheApplicationIsDestroyed)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::wstring path = ModulePathText();
    EXPECT_EXIT(
        {
            std::atexit(PrintSequenceAtExit);
            // Loaded and never unloaded: the process ends with the module in it.
            if (!LoadLibraryW(path.c_str()))
                std::_Exit(2);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0),
        "ctor;InitInstance\\(ProbeVendor,app\\);init\\(1\\);attached;init\\(0\\);ExitInstance\\(ProbeVendor\\);dtor;$");
}

}  // namespace
