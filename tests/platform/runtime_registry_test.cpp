// Contract of the runtime's in-memory registry and its inspection view.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tessaline/platform/win32.h"
#include "platform/runtime/win32/registry_view.h"

namespace {

// The registry calls take value data as raw bytes, so wide text is viewed as BYTE without being
// copied; the pointer is good only as long as the text itself.
const BYTE *Bytes(const wchar_t *text) { return reinterpret_cast<const BYTE *>(text); }
// Size in bytes, terminator included: L"Both" gives (4 + 1) * sizeof(wchar_t). Leaving out the + 1
// would store strings without their terminator.
DWORD ByteSize(const wchar_t *text) { return static_cast<DWORD>((std::wcslen(text) + 1) * sizeof(wchar_t)); }

class RuntimeRegistry : public ::testing::Test {
protected:
    // The registry is shared by the whole process, so it is emptied on both sides of each test;
    // keys left by one test would otherwise change dispositions and subkey lists in the next.
    void SetUp() override { TlRegistryClear(); }
    void TearDown() override { TlRegistryClear(); }

    // Opens the key if it exists, otherwise makes it along with its missing parents. The caller
    // owns the handle and closes it. A failure is only recorded with EXPECT, since gtest's ASSERT
    // macros need a void function, so the test carries on with whatever handle came back.
    HKEY Create(LPCWSTR path, HKEY root = HKEY_CLASSES_ROOT)
    {
        HKEY key = nullptr;
        EXPECT_EQ(RegCreateKeyExW(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr), ERROR_SUCCESS);
        return key;
    }

    // A null or empty name sets the key's default value. The terminator is stored as part of the
    // data.
    void SetString(HKEY key, LPCWSTR name, const wchar_t *text)
    {
        EXPECT_EQ(RegSetValueExW(key, name, 0, REG_SZ, Bytes(text), ByteSize(text)), ERROR_SUCCESS);
    }
};

TEST_F(RuntimeRegistry, CreateReportsNewThenExistingAndMakesIntermediateKeys)
{
    HKEY key = nullptr;
    DWORD disposition = 0;
    // The registry starts empty, so this one call has to make A, A\B and A\B\C.
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, L"A\\B\\C", 0, nullptr, 0, KEY_WRITE, nullptr, &key, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    EXPECT_TRUE(TlRegistryKeyExists(L"A"));
    EXPECT_TRUE(TlRegistryKeyExists(L"A\\B"));
    EXPECT_TRUE(TlRegistryKeyExists(L"A\\B\\C"));
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);

    // A\B was never asked for by itself, only made on the way to C, yet it must count as an
    // existing key.
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, L"A\\B", 0, nullptr, 0, KEY_WRITE, nullptr, &key, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
    RegCloseKey(key);
}

TEST_F(RuntimeRegistry, CreateBelowAnOpenKey)
{
    HKEY parent = Create(L"Parent");
    HKEY child = nullptr;
    ASSERT_EQ(RegCreateKeyW(parent, L"Child", &child), ERROR_SUCCESS);
    EXPECT_NE(child, parent);
    EXPECT_TRUE(TlRegistryKeyExists(L"Parent\\Child"));
    // No subkey gives back the same handle.
    HKEY same = nullptr;
    EXPECT_EQ(RegCreateKeyW(parent, L"", &same), ERROR_SUCCESS);
    EXPECT_EQ(same, parent);
    RegCloseKey(child);
    // The handle in same has the value of parent, so this one close stands for both.
    RegCloseKey(parent);
}

TEST_F(RuntimeRegistry, KeyAndValueNamesAreCaseInsensitive)
{
    HKEY key = Create(L"CLSID\\{ABCDEF}\\InprocServer32");
    SetString(key, L"ThreadingModel", L"Both");
    RegCloseKey(key);

    HKEY opened = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, L"clsid\\{abcdef}\\INPROCSERVER32", 0, KEY_READ, &opened),
              ERROR_SUCCESS);
    wchar_t text[16] = {};
    // The size is given in bytes, not characters; the call replaces it with the size of the data.
    DWORD size = sizeof(text);
    DWORD type = REG_NONE;
    EXPECT_EQ(RegQueryValueExW(opened, L"threadingmodel", nullptr, &type, reinterpret_cast<BYTE *>(text), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(type, REG_SZ);
    EXPECT_STREQ(text, L"Both");
    RegCloseKey(opened);

    // Creating with other case finds the existing key and keeps its first spelling.
    DWORD disposition = 0;
    HKEY again = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, L"Clsid", 0, nullptr, 0, KEY_READ, nullptr, &again, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
    RegCloseKey(again);
    // A single entry shows that neither the open nor the create in another case added a second key
    // beside CLSID.
    EXPECT_EQ(TlRegistrySubkeyNames(L""), std::vector<std::wstring>{L"CLSID"});
}

TEST_F(RuntimeRegistry, QueryReportsSizesAndRefusesShortBuffers)
{
    HKEY key = Create(L"Sizes");
    const wchar_t *text = L"Corvane - Tessaline";
    SetString(key, nullptr, text);
    // The text has 19 characters, so the stored value takes 20 * sizeof(wchar_t) bytes.
    const DWORD needed = ByteSize(text);

    DWORD size = 0;
    DWORD type = REG_NONE;
    // With no buffer the call is a size query: it succeeds and reports the needed bytes even
    // though size came in as 0.
    EXPECT_EQ(RegQueryValueExW(key, nullptr, nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, needed);
    EXPECT_EQ(type, REG_SZ);

    // The 8 extra bytes filled with 0xCC make a write past the value visible.
    std::vector<BYTE> buffer(needed + 8, 0xCC);
    // One byte too few is enough to be refused, and size then carries the full requirement so that
    // a caller can grow the buffer and retry.
    size = needed - 1;
    EXPECT_EQ(RegQueryValueExW(key, nullptr, nullptr, nullptr, buffer.data(), &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, needed);

    size = needed;
    // The value was set under a null name and is read here under an empty one; both mean the
    // default value.
    ASSERT_EQ(RegQueryValueExW(key, L"", nullptr, nullptr, buffer.data(), &size), ERROR_SUCCESS);
    EXPECT_EQ(size, needed);
    EXPECT_EQ(std::memcmp(buffer.data(), text, needed), 0);
    EXPECT_EQ(buffer[needed], 0xCC);  // nothing written past the value

    // A buffer without a size has no known capacity, so the call must refuse it rather than write.
    EXPECT_EQ(RegQueryValueExW(key, nullptr, nullptr, nullptr, buffer.data(), nullptr), ERROR_INVALID_PARAMETER);
    RegCloseKey(key);
}

TEST_F(RuntimeRegistry, ValuesKeepTheirTypeAndBytes)
{
    struct Case {
        const wchar_t *name;
        DWORD type;
        std::vector<BYTE> data;
    };
    // The data holds zero bytes at the start, middle and end, and one value has no bytes at all,
    // so an implementation that treated data as text or took empty for missing would fail.
    const Case cases[] = {
        {L"dword", REG_DWORD, {0x01, 0x00, 0x60, 0x00}},
        {L"binary", REG_BINARY, {0x00, 0xFF, 0x00, 0x7F, 0x80}},
        {L"empty", REG_BINARY, {}},
        {L"qword", REG_QWORD, {1, 2, 3, 4, 5, 6, 7, 8}},
    };
    HKEY key = Create(L"Types");
    for (const Case &c : cases)
        ASSERT_EQ(RegSetValueExW(key, c.name, 0, c.type, c.data.data(), static_cast<DWORD>(c.data.size())),
                  ERROR_SUCCESS);
    // Reading starts only after all four values are written, which also shows that they live side
    // by side in one key.
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.name)));
        std::vector<BYTE> out(16, 0);
        DWORD size = static_cast<DWORD>(out.size());
        DWORD type = REG_NONE;
        ASSERT_EQ(RegQueryValueExW(key, c.name, nullptr, &type, out.data(), &size), ERROR_SUCCESS);
        EXPECT_EQ(type, c.type);
        // The buffer is larger than any of the values, so it is cut to the reported size before
        // comparing; for "binary" that is from 16 bytes to 5. The comparison then checks length
        // and content together.
        out.resize(size);
        EXPECT_EQ(out, c.data);
        DWORD viewType = REG_NONE;
        std::vector<BYTE> viewData;
        // Reads the same value by path through the view, which needs no open handle and must agree
        // with the API.
        ASSERT_TRUE(TlRegistryGetValue(L"Types", c.name, &viewType, &viewData));
        EXPECT_EQ(viewType, c.type);
        EXPECT_EQ(viewData, c.data);
    }
    // Setting again replaces type and bytes.
    SetString(key, L"DWORD", L"text");
    std::wstring text;
    EXPECT_TRUE(TlRegistryGetString(L"types", L"dword", &text));
    EXPECT_EQ(text, L"text");
    RegCloseKey(key);
}

TEST_F(RuntimeRegistry, MissingKeysAndValuesAreFileNotFound)
{
    // Starts as a non-null dummy, so the null check below proves that a failed open clears the
    // output handle.
    HKEY key = reinterpret_cast<HKEY>(0x1);
    EXPECT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, L"Nowhere\\Deeper", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(key, nullptr);
    HKEY existing = Create(L"Here");
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueExW(existing, L"absent", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
    // A new key has no default value until one is set, and that is reported as missing, not as an
    // empty value.
    EXPECT_EQ(RegQueryValueExW(existing, nullptr, nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteValueW(existing, L"absent"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteKeyW(HKEY_CLASSES_ROOT, L"Here\\Absent"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteTreeW(HKEY_CLASSES_ROOT, L"Absent"), ERROR_FILE_NOT_FOUND);
    RegCloseKey(existing);
    // The failed open must not have made any part of the path.
    EXPECT_FALSE(TlRegistryKeyExists(L"Nowhere"));
    EXPECT_FALSE(TlRegistryGetString(L"Here", L"absent", nullptr));
}

TEST_F(RuntimeRegistry, DeleteValueRemovesOnlyThatValue)
{
    HKEY key = Create(L"Values");
    SetString(key, L"one", L"1");
    SetString(key, L"two", L"2");
    EXPECT_EQ(RegDeleteValueW(key, L"ONE"), ERROR_SUCCESS);
    EXPECT_FALSE(TlRegistryGetString(L"Values", L"one", nullptr));
    std::wstring text;
    EXPECT_TRUE(TlRegistryGetString(L"Values", L"two", &text));
    EXPECT_EQ(text, L"2");
    RegCloseKey(key);
}

TEST_F(RuntimeRegistry, DeleteKeyRefusesKeysWithSubkeys)
{
    RegCloseKey(Create(L"Tree\\Leaf"));
    // A key with subkeys has to be emptied from the bottom up: Tree can go only after Leaf has.
    EXPECT_EQ(RegDeleteKeyW(HKEY_CLASSES_ROOT, L"Tree"), ERROR_ACCESS_DENIED);
    EXPECT_TRUE(TlRegistryKeyExists(L"Tree\\Leaf"));
    EXPECT_EQ(RegDeleteKeyW(HKEY_CLASSES_ROOT, L"tree\\leaf"), ERROR_SUCCESS);
    EXPECT_FALSE(TlRegistryKeyExists(L"Tree\\Leaf"));
    EXPECT_EQ(RegDeleteKeyW(HKEY_CLASSES_ROOT, L"Tree"), ERROR_SUCCESS);
    EXPECT_FALSE(TlRegistryKeyExists(L"Tree"));
    // A null subkey is an error here, whereas RegDeleteTreeW accepts one and works on the key
    // itself.
    EXPECT_EQ(RegDeleteKeyW(HKEY_CLASSES_ROOT, nullptr), ERROR_INVALID_PARAMETER);
}

TEST_F(RuntimeRegistry, DeleteTreeRemovesEverythingBelowAndInvalidatesOpenHandles)
{
    // This handle stays open across the delete so that the calls below can use it on a key that is
    // gone.
    HKEY deep = Create(L"CLSID\\{X}\\InprocServer32");
    SetString(deep, nullptr, L"/path/module.so");
    RegCloseKey(Create(L"CLSID\\{X}\\Other"));
    RegCloseKey(Create(L"CLSID\\{Y}"));

    EXPECT_EQ(RegDeleteTreeW(HKEY_CLASSES_ROOT, L"CLSID\\{X}"), ERROR_SUCCESS);
    EXPECT_FALSE(TlRegistryKeyExists(L"CLSID\\{X}"));
    EXPECT_TRUE(TlRegistryKeyExists(L"CLSID\\{Y}"));

    DWORD size = 0;
    // The handle is still known but its key is not, so the error is ERROR_KEY_DELETED and not
    // ERROR_INVALID_HANDLE. The handle must still be closed, and that close succeeds.
    EXPECT_EQ(RegQueryValueExW(deep, nullptr, nullptr, nullptr, nullptr, &size), ERROR_KEY_DELETED);
    EXPECT_EQ(RegSetValueExW(deep, nullptr, 0, REG_SZ, Bytes(L"x"), ByteSize(L"x")), ERROR_KEY_DELETED);
    HKEY sub = nullptr;
    EXPECT_EQ(RegCreateKeyExW(deep, L"Sub", 0, nullptr, 0, KEY_WRITE, nullptr, &sub, nullptr), ERROR_KEY_DELETED);
    EXPECT_EQ(RegCloseKey(deep), ERROR_SUCCESS);
    // A key made again under the same name is a new, empty key.
    HKEY again = Create(L"CLSID\\{X}\\InprocServer32");
    // The default value set through the first handle must not reappear in the new key.
    EXPECT_EQ(RegQueryValueExW(again, nullptr, nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
    RegCloseKey(again);
}

TEST_F(RuntimeRegistry, DeleteTreeWithoutSubkeyEmptiesTheKeyItself)
{
    HKEY key = Create(L"Holder");
    SetString(key, L"v", L"1");
    RegCloseKey(Create(L"Holder\\Child"));
    // With no subkey named, the key stays and its handle remains usable, while its values and
    // everything below it are removed.
    EXPECT_EQ(RegDeleteTreeW(key, nullptr), ERROR_SUCCESS);
    EXPECT_TRUE(TlRegistryKeyExists(L"Holder"));
    EXPECT_FALSE(TlRegistryKeyExists(L"Holder\\Child"));
    EXPECT_FALSE(TlRegistryGetString(L"Holder", L"v", nullptr));
    RegCloseKey(key);
}

TEST_F(RuntimeRegistry, EnumKeysInCaseInsensitiveOrder)
{
    // Created out of order, so that the expected order can come only from sorting.
    for (const wchar_t *name : {L"Root\\beta", L"Root\\Alpha", L"Root\\GAMMA", L"Root\\_under"})
        RegCloseKey(Create(name));
    HKEY root = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, L"Root", 0, KEY_READ, &root), ERROR_SUCCESS);
    // Upper-case folding puts '_' after the letters, as on Windows.
    const std::vector<std::wstring> expected = {L"Alpha", L"beta", L"GAMMA", L"_under"};
    std::vector<std::wstring> seen;
    for (DWORD i = 0;; ++i) {
        wchar_t name[32];
        // Set again on every pass because the call overwrites it: 32 characters of capacity go in,
        // and the name's length without terminator comes out, 5 for "Alpha".
        DWORD length = 32;
        FILETIME written{};
        const LSTATUS status = RegEnumKeyExW(root, i, name, &length, nullptr, nullptr, nullptr, &written);
        if (status == ERROR_NO_MORE_ITEMS)
            break;
        ASSERT_EQ(status, ERROR_SUCCESS);
        EXPECT_EQ(length, std::wcslen(name));
        EXPECT_NE(written.dwHighDateTime, 0u);
        seen.push_back(name);
        // Ends the test if ERROR_NO_MORE_ITEMS never arrives, instead of looping forever.
        ASSERT_LT(i, 10u);
    }
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(TlRegistrySubkeyNames(L"Root"), expected);

    wchar_t shortName[5];
    DWORD length = 5;  // "Alpha" needs 6 with its terminator
    EXPECT_EQ(RegEnumKeyExW(root, 0, shortName, &length, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
    wchar_t exact[6];
    length = 6;
    EXPECT_EQ(RegEnumKeyExW(root, 0, exact, &length, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_STREQ(exact, L"Alpha");
    RegCloseKey(root);
}

TEST_F(RuntimeRegistry, BadHandlesAreRefused)
{
    HKEY key = Create(L"Closing");
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
    // One handle already closed, one null and one never handed out. No key is created after the
    // close, so the closed value cannot have been issued again.
    const HKEY bad[] = {key, nullptr, reinterpret_cast<HKEY>(0x1234)};
    for (HKEY h : bad) {
        HKEY out = nullptr;
        DWORD size = 0;
        // No key "x" exists either, so the handle must be checked before the path, or this would
        // be ERROR_FILE_NOT_FOUND.
        EXPECT_EQ(RegOpenKeyExW(h, L"x", 0, KEY_READ, &out), ERROR_INVALID_HANDLE);
        EXPECT_EQ(RegCreateKeyExW(h, L"x", 0, nullptr, 0, KEY_WRITE, nullptr, &out, nullptr), ERROR_INVALID_HANDLE);
        EXPECT_EQ(RegQueryValueExW(h, nullptr, nullptr, nullptr, nullptr, &size), ERROR_INVALID_HANDLE);
        EXPECT_EQ(RegSetValueExW(h, nullptr, 0, REG_SZ, Bytes(L"x"), ByteSize(L"x")), ERROR_INVALID_HANDLE);
        EXPECT_EQ(RegDeleteValueW(h, nullptr), ERROR_INVALID_HANDLE);
    }
    // The predefined roots can always be closed.
    EXPECT_EQ(RegCloseKey(HKEY_CLASSES_ROOT), ERROR_SUCCESS);
    EXPECT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, L"x", 0, nullptr, 0, KEY_WRITE, nullptr, nullptr, nullptr),
              ERROR_INVALID_PARAMETER);
}

TEST_F(RuntimeRegistry, RootsAreSeparate)
{
    RegCloseKey(Create(L"Software\\Morvent", HKEY_CURRENT_USER));
    EXPECT_TRUE(TlRegistryKeyExists(L"Software\\Morvent", HKEY_CURRENT_USER));
    // Without a root argument the view looks under HKEY_CLASSES_ROOT.
    EXPECT_FALSE(TlRegistryKeyExists(L"Software\\Morvent"));
    EXPECT_FALSE(TlRegistryKeyExists(L"Software\\Morvent", HKEY_LOCAL_MACHINE));
}

TEST_F(RuntimeRegistry, ViewReadsStringsWithoutTheirTerminator)
{
    HKEY key = Create(L"View");
    SetString(key, nullptr, L"default");
    const wchar_t raw[] = {L'a', L'b'};  // stored without a terminator
    RegSetValueExW(key, L"raw", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE *>(raw), sizeof(raw));
    const DWORD number = 5;
    RegSetValueExW(key, L"number", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&number), sizeof(number));
    std::wstring text;
    EXPECT_TRUE(TlRegistryGetString(L"View", nullptr, &text));
    EXPECT_EQ(text, L"default");
    EXPECT_TRUE(TlRegistryGetString(L"View", L"", &text));
    EXPECT_EQ(text, L"default");
    // The terminator is dropped only when there is one; always cutting the last character would
    // give "a" here.
    EXPECT_TRUE(TlRegistryGetString(L"View", L"raw", &text));
    EXPECT_EQ(text, L"ab");
    // The view reads REG_SZ and REG_EXPAND_SZ as text but refuses a number.
    EXPECT_FALSE(TlRegistryGetString(L"View", L"number", &text));
    RegCloseKey(key);
    TlRegistryClear();
    EXPECT_FALSE(TlRegistryKeyExists(L"View"));
    EXPECT_TRUE(TlRegistrySubkeyNames(L"").empty());
}

TEST_F(RuntimeRegistry, ConcurrentWritersAndReaders)
{
    constexpr int kThreads = 4;
    constexpr int kKeys = 50;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < kKeys; ++i) {
                // Each thread has its own T branch, but all of them race to create the shared
                // Concurrent key.
                const std::wstring path = L"Concurrent\\T" + std::to_wstring(t) + L"\\K" + std::to_wstring(i);
                HKEY key = nullptr;
                ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                                          nullptr),
                          ERROR_SUCCESS);
                // Differs for every thread and key, as i stays below 1000: thread 3, key 49 writes
                // 3049. A value that landed in the wrong key would show up in the read below.
                const DWORD value = static_cast<DWORD>(t * 1000 + i);
                ASSERT_EQ(RegSetValueExW(key, L"v", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&value),
                                         sizeof(value)),
                          ERROR_SUCCESS);
                DWORD read = 0;
                DWORD size = sizeof(read);
                ASSERT_EQ(RegQueryValueExW(key, L"v", nullptr, nullptr, reinterpret_cast<BYTE *>(&read), &size),
                          ERROR_SUCCESS);
                EXPECT_EQ(read, value);
                RegCloseKey(key);
            }
        });
    // All threads must finish before the counts are taken, and a std::thread destroyed while
    // joinable would end the process.
    for (auto &t : threads)
        t.join();
    // Exactly one entry per thread shows that racing creates neither lost a branch nor made one
    // twice.
    EXPECT_EQ(TlRegistrySubkeyNames(L"Concurrent").size(), static_cast<size_t>(kThreads));
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(TlRegistrySubkeyNames((L"Concurrent\\T" + std::to_wstring(t)).c_str()).size(),
                  static_cast<size_t>(kKeys));
}

}  // namespace
