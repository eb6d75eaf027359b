// Contract of the module functions: handles from addresses and names, full
// paths with Windows truncation, loading, reference counts and exports.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "tessaline/platform/win32.h"
#include "tests/platform/runtime_test_com_module.h"

namespace {

// Exercises the module functions against a real shared module built for the tests, and against the
// test program itself. The RuntimeModule fixture holds one reference to that module during each
// test and afterwards demands that the module is gone, so a test has to release any reference it
// adds. Expected paths come from realpath and are widened one char at a time, which is right for
// ASCII paths. The RuntimeModuleLoad tests stand outside the fixture and do their own loading, one
// of them from several threads at once.
std::wstring Widen(const std::string &narrow) { return std::wstring(narrow.begin(), narrow.end()); }

// Resolves symbolic links and relative parts, because the tests expect GetModuleFileNameW to
// report the resolved path. A path that realpath can't resolve gives an empty string.
std::string Canonical(const char *path)
{
    char resolved[PATH_MAX];
    return realpath(path, resolved) ? std::string(resolved) : std::string();
}

// The path as the build spells it, used for loading and lookup; CanonicalModulePath is what the
// reported file name is compared with.
std::wstring ModulePath() { return Widen(TL_TEST_COM_MODULE_PATH); }
std::wstring CanonicalModulePath() { return Widen(Canonical(TL_TEST_COM_MODULE_PATH)); }

// Gives an empty string on failure and also on truncation: a result equal to the buffer size,
// 4096, means the path did not fit.
std::wstring FileNameOf(HMODULE module)
{
    WCHAR buffer[4096];
    const DWORD n = GetModuleFileNameW(module, buffer, 4096);
    return n > 0 && n < 4096 ? std::wstring(buffer, n) : std::wstring();
}

// Serves as an address that lies inside the main program.
void LocalFunction() {}

// Longest wait for one loading thread before the concurrent test gives up.
constexpr auto kHangGuard = std::chrono::seconds(60);

// Holds one counted reference from SetUp to TearDown. A test that drops this reference itself must
// set m_module to null.
class RuntimeModule : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_module = LoadLibraryW(ModulePath().c_str());
        ASSERT_NE(m_module, nullptr);
    }
    void TearDown() override
    {
        // TearDown also runs when the assertion in SetUp has failed, and then there is nothing to
        // free.
        if (m_module) {
            EXPECT_TRUE(FreeLibrary(m_module));
        }
        // Fails for a test that leaves an extra reference behind, since the module would still be
        // loaded.
        EXPECT_EQ(GetModuleHandleW(ModulePath().c_str()), nullptr);
    }

    FARPROC Marker() { return GetProcAddress(m_module, kTestModuleMarkerName); }

    HMODULE m_module = nullptr;
};

TEST_F(RuntimeModule, HandleFromAnAddressInTheModuleGivesItsPath)
{
    FARPROC marker = Marker();
    ASSERT_NE(marker, nullptr);
    // Calling the function shows that the export is usable code and not just a non-null address.
    // The cast passes through void (*)(), the generic function pointer type.
    EXPECT_EQ(reinterpret_cast<TestModuleMarkerFunction>(reinterpret_cast<void (*)()>(marker))(),
              kTestModuleMarkerValue);
    HMODULE fromAddress = nullptr;
    // With the reference count unchanged, the handle found here must not be freed.
    ASSERT_TRUE(
        GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCWSTR>(marker), &fromAddress));
    EXPECT_EQ(fromAddress, m_module);
    EXPECT_EQ(FileNameOf(fromAddress), CanonicalModulePath());
}

TEST_F(RuntimeModule, MainProgramIsNullOrItsOwnAddress)
{
    const std::wstring self = Widen(Canonical("/proc/self/exe"));
    // FileNameOf also returns an empty string on failure, so an empty expectation would let the
    // comparisons below pass wrongly.
    ASSERT_FALSE(self.empty());
    EXPECT_EQ(FileNameOf(nullptr), self);
    // Ties the test to the name of its executable; renaming the program means changing this line.
    EXPECT_EQ(self.substr(self.rfind(L'/') + 1), L"platform_tests");
    HMODULE main = GetModuleHandleW(nullptr);
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(FileNameOf(main), self);
    HMODULE fromAddress = nullptr;
    ASSERT_TRUE(
        GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCWSTR>(&LocalFunction), &fromAddress));
    EXPECT_EQ(fromAddress, main);
    EXPECT_NE(main, m_module);
}

TEST_F(RuntimeModule, FileNameIsTruncatedLikeWindows)
{
    const std::wstring full = CanonicalModulePath();
    const DWORD length = static_cast<DWORD>(full.size());
    // The buffer size passed in, the expected return value and the expected last error.
    struct Case {
        DWORD size;
        DWORD result;
        DWORD error;  // 0: last error untouched
    };
    // A path of length characters needs length + 1 elements. A size equal to length is therefore
    // already one short: the call returns the size itself, and the last character gives way to the
    // terminator.
    const Case cases[] = {
        {length + 10, length, 0},
        {length + 1, length, 0},
        {length, length, ERROR_INSUFFICIENT_BUFFER},
        {5, 5, ERROR_INSUFFICIENT_BUFFER},
        {1, 1, ERROR_INSUFFICIENT_BUFFER},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.size);
        // One element more than the call is told about, filled with a marker that shows any write
        // beyond the end.
        std::wstring buffer(c.size + 1, L'#');
        SetLastError(0);
        EXPECT_EQ(GetModuleFileNameW(m_module, buffer.data(), c.size), c.result);
        EXPECT_EQ(GetLastError(), c.error);
        // With size 5, four characters and the terminator fit; with size 1, just the terminator;
        // with length + 10, the whole path.
        const size_t kept = std::min<size_t>(full.size(), c.size - 1);
        EXPECT_EQ(std::wstring(buffer.data()), full.substr(0, kept));
        EXPECT_EQ(buffer[c.size], L'#');  // nothing written past the buffer
    }
    SetLastError(0);
    WCHAR none[1];
    // Size 0 stands apart from the table because c.size - 1 would wrap around for an unsigned
    // zero. There is no room even for a terminator, and the result is 0.
    EXPECT_EQ(GetModuleFileNameW(m_module, none, 0), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

TEST_F(RuntimeModule, HandleByNameFindsLoadedModules)
{
    EXPECT_EQ(GetModuleHandleW(ModulePath().c_str()), m_module);
    const std::wstring path = ModulePath();
    // The bare file name, without its directory, finds the loaded module too.
    EXPECT_EQ(GetModuleHandleW(path.substr(path.rfind(L'/') + 1).c_str()), m_module);
    SetLastError(0);
    EXPECT_EQ(GetModuleHandleW(L"kernel32.dll"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

TEST_F(RuntimeModule, ReferencesAreCountedUntilTheLastFreeLibrary)
{
    HMODULE again = LoadLibraryW(ModulePath().c_str());
    EXPECT_EQ(again, m_module);
    HMODULE counted = nullptr;
    // Flags of 0 add a reference, the third after SetUp's and the second LoadLibraryW. Two frees
    // bring the count back to one, and the module must still be found.
    ASSERT_TRUE(GetModuleHandleExW(0, ModulePath().c_str(), &counted));
    EXPECT_EQ(counted, m_module);
    EXPECT_TRUE(FreeLibrary(again));
    EXPECT_TRUE(FreeLibrary(counted));
    EXPECT_EQ(GetModuleHandleW(ModulePath().c_str()), m_module);  // SetUp's reference remains
    EXPECT_TRUE(FreeLibrary(m_module));
    EXPECT_EQ(GetModuleHandleW(ModulePath().c_str()), nullptr);
    SetLastError(0);
    // The handle is stale by now, and freeing it once more must fail cleanly with an error.
    EXPECT_FALSE(FreeLibrary(m_module));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    // Keeps TearDown from freeing the reference that is already gone.
    m_module = nullptr;
}

TEST_F(RuntimeModule, ProcAddressFindsOnlyTheModulesOwnExports)
{
    EXPECT_NE(GetProcAddress(m_module, "DllGetClassObject"), nullptr);
    EXPECT_NE(GetProcAddress(m_module, "DllCanUnloadNow"), nullptr);
    // Functions of the module's dependencies are not its exports.
    const char *absent[] = {"malloc", "CoCreateInstance", "NoSuchFunction"};
    for (const char *name : absent) {
        SCOPED_TRACE(name);
        SetLastError(0);
        EXPECT_EQ(GetProcAddress(m_module, name), nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
    }
    SetLastError(0);
    // Win32 passes an ordinal as a small integer in the name pointer, so the value 1 must not be
    // read as a string.
    EXPECT_EQ(GetProcAddress(m_module, reinterpret_cast<LPCSTR>(uintptr_t{1})), nullptr);  // an ordinal
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
}

TEST_F(RuntimeModule, MadeUpHandlesAreRefused)
{
    // Lies 16 bytes past the real handle: a plausible address, but not the handle of a module.
    HMODULE bogus = reinterpret_cast<HMODULE>(reinterpret_cast<uintptr_t>(m_module) + 0x10);
    WCHAR buffer[64];
    SetLastError(0);
    EXPECT_EQ(GetModuleFileNameW(bogus, buffer, 64), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    EXPECT_EQ(GetProcAddress(bogus, "DllGetClassObject"), nullptr);
    EXPECT_FALSE(FreeLibrary(bogus));
    // Null is refused here, although GetModuleHandleW takes null to mean the main program.
    EXPECT_EQ(GetProcAddress(nullptr, "DllGetClassObject"), nullptr);
    // Starts out non-null so that the check below shows the failed call clearing it.
    HMODULE out = reinterpret_cast<HMODULE>(0x1);
    EXPECT_FALSE(
        GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(uintptr_t{16}), &out));
    EXPECT_EQ(out, nullptr);
    // Pinning a module and leaving its count unchanged contradict each other, hence the invalid
    // parameter error.
    EXPECT_FALSE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                    nullptr, &out));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(RuntimeModuleLoad, MissingFilesFailToLoad)
{
    for (const wchar_t *path : {L"/nonexistent/module.so", L"no_such_module_tessaline.so", L""}) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(path)));
        SetLastError(0);
        EXPECT_EQ(LoadLibraryW(path), nullptr);
        // Only asks for some error to be set, as the reason may differ between the three paths.
        EXPECT_NE(GetLastError(), 0u);
    }
}

// Several threads load, look into and unload one module at once. The module is
// a copy whose path is a whole number of 8-byte words long, wherever the tree
// is: ThreadSanitizer then tracks the terminator of the loader's heap copy of
// the name on its own, and its dl_iterate_phdr interceptor forgets the earlier
// accesses to the name but not to the terminator. A walk of the loader's list
// not visibly ordered after another thread's load is then reported.
TEST(RuntimeModuleLoad, ConcurrentLoadsLookupsAndUnloadsAgree)
{
    constexpr int kThreads = 4;
    constexpr int kRounds = 25;
    std::string path = Canonical(TL_TEST_TMPDIR) + "/tl_concurrent_module";
    ASSERT_GT(path.size(), 1u);
    // Counts the three characters of ".so" added afterwards. A path of 30 characters gets seven
    // underscores: 37 + 3 = 40, a multiple of 8.
    while ((path.size() + 3) % 8 != 0)
        path += '_';
    path += ".so";
    // Replaces a copy that an earlier, aborted run may have left behind.
    std::filesystem::copy_file(TL_TEST_COM_MODULE_PATH, path, std::filesystem::copy_options::overwrite_existing);
    const std::wstring widePath = Widen(path);

    // Counts per thread, checked here, so that a failure names the step that failed.
    struct Counts {
        int loaded = 0;
        int exported = 0;
        int named = 0;
        int freed = 0;
    };
    // Sized before the threads start and not resized later, so each thread can update its own
    // element without a lock.
    std::vector<Counts> counts(kThreads);
    std::vector<std::thread> threads;
    std::vector<std::future<void>> finished;
    for (int t = 0; t < kThreads; ++t) {
        // Shared between this loop and the thread, so the promise outlives the loop iteration that
        // created it.
        auto done = std::make_shared<std::promise<void>>();
        finished.push_back(done->get_future());
        threads.emplace_back([&counts, &widePath, t, done] {
            for (int i = 0; i < kRounds; ++i) {
                HMODULE module = LoadLibraryW(widePath.c_str());
                // A failed load just leaves the counts short; the thread still reaches set_value
                // and the totals below report the loss.
                if (!module)
                    continue;
                ++counts[t].loaded;
                if (GetProcAddress(module, kTestModuleMarkerName))
                    ++counts[t].exported;
                if (FileNameOf(module) == widePath)
                    ++counts[t].named;
                if (FreeLibrary(module))
                    ++counts[t].freed;
            }
            done->set_value();
        });
    }
    // Waiting on futures comes first because join has no timeout and would hang along with a stuck
    // thread.
    for (std::future<void> &f : finished) {
        if (f.wait_for(kHangGuard) != std::future_status::ready) {
            ADD_FAILURE() << "a loading thread did not finish within the hang guard: a deadlock";
            std::fprintf(stderr, "module loading: a thread is stuck, ending the test program\n");
            std::fflush(stderr);
            // Leaves without running destructors or exit handlers, which could block on the stuck
            // thread or on a lock it holds.
            std::_Exit(EXIT_FAILURE);
        }
    }
    for (std::thread &thread : threads)
        thread.join();
    for (int t = 0; t < kThreads; ++t) {
        SCOPED_TRACE(t);
        EXPECT_EQ(counts[t].loaded, kRounds);
        EXPECT_EQ(counts[t].exported, kRounds);
        EXPECT_EQ(counts[t].named, kRounds);
        EXPECT_EQ(counts[t].freed, kRounds);
    }
    // The threads have been joined by now, so no load can be in progress during this lookup.
    EXPECT_EQ(GetModuleHandleW(widePath.c_str()), nullptr);  // every reference was dropped
    std::filesystem::remove(path);
}

TEST(RuntimeModuleLoad, VersionReportsTheNtPlatform)
{
    OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof(info);
    ASSERT_TRUE(GetVersionExW(&info));
    EXPECT_EQ(info.dwPlatformId, static_cast<DWORD>(VER_PLATFORM_WIN32_NT));
    // One byte less than the structure needs must be refused, so the size field is really checked.
    info.dwOSVersionInfoSize = sizeof(info) - 1;
    EXPECT_FALSE(GetVersionExW(&info));
    EXPECT_TRUE(DisableThreadLibraryCalls(GetModuleHandleW(nullptr)));
}

}  // namespace
