/*
 * Counts and prints the results of a test program's checks and holds the conversions, COM scope
 * and file helpers around them. The comparing checks all end in Check, which updates the counters
 * shared by the whole process and prints one line. Finish turns those counters into the exit
 * status, so a program calls it last and returns its result.
 */
#include "tests/windows/wine_check.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace wine_check {

namespace {

// Keeps the caller's pointer, not a copy, so the name given to SetProgramName must live as long as
// lines are printed.
const char *g_program = "test";
int g_checks = 0;
int g_failures = 0;

void PrintLine(const char *tag, const std::string &text)
{
    std::printf("%s: %s %s\n", g_program, tag, text.c_str());
    // Flushed line by line, so that the results so far are not lost in the buffer if the program
    // crashes later.
    std::fflush(stdout);
}

}  // namespace

void SetProgramName(const char *name) { g_program = name; }

// The detail is printed only on failure, so callers can pass it unconditionally.
bool Check(bool passed, const std::string &name, const std::string &detail)
{
    ++g_checks;
    if (passed) {
        PrintLine("ok  ", name);
    } else {
        ++g_failures;
        PrintLine("FAIL", detail.empty() ? name : name + ": " + detail);
    }
    return passed;
}

bool CheckHr(HRESULT actual, HRESULT expected, const std::string &name)
{
    return Check(actual == expected, name, "got " + HrText(actual) + ", expected " + HrText(expected));
}

bool CheckSucceeded(HRESULT actual, const std::string &name)
{
    return Check(SUCCEEDED(actual), name, "got " + HrText(actual));
}

bool CheckSameBytes(const std::vector<uint8_t> &actual, const std::vector<uint8_t> &expected, const std::string &name)
{
    if (actual == expected)
        return Check(true, name + " (" + std::to_string(actual.size()) + " bytes)");
    // If one string is the start of the other, this stops at the shorter length: 10 bytes against
    // 12 with the same beginning report byte 10.
    size_t first = 0;
    while (first < actual.size() && first < expected.size() && actual[first] == expected[first])
        ++first;
    return Check(false, name,
                 "lengths " + std::to_string(actual.size()) + " and " + std::to_string(expected.size()) +
                     " (expected), first difference at byte " + std::to_string(first));
}

void Note(const std::string &text) { PrintLine("note", text); }

int FailureCount() { return g_failures; }

int Finish()
{
    // A program that ran no check would otherwise return 0 and look passed.
    if (g_checks == 0) {
        PrintLine("FAIL", "no check ran");
        return 1;
    }
    std::printf("%s: %d checks, %d failed\n", g_program, g_checks, g_failures);
    std::fflush(stdout);
    return g_failures;
}

std::string HrText(HRESULT hr)
{
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08lx", static_cast<unsigned long>(static_cast<ULONG>(hr)));
    return text;
}

std::string Narrow(const std::wstring &text)
{
    // The Windows conversion calls treat a length of 0 as an error, so empty text is answered
    // here; Widen does the same.
    if (text.empty())
        return std::string();
    // The first call only measures. With the length passed explicitly, no terminating null is
    // counted or written, so the string has exactly the converted size.
    const int size =
        WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    if (size <= 0)
        return std::string();
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
    return out;
}

std::wstring Widen(const std::string &text)
{
    if (text.empty())
        return std::wstring();
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0);
    if (size <= 0)
        return std::wstring();
    std::wstring out(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), out.data(), size);
    return out;
}

std::string GuidText(REFGUID guid)
{
    // A GUID in braces takes 38 characters and a null.
    WCHAR text[40] = {};
    if (StringFromGUID2(guid, text, 40) <= 0)
        return "{?}";
    return Narrow(text);
}

CComScope::CComScope(DWORD apartment) : m_hr(CoInitializeEx(nullptr, apartment)) {}

CComScope::~CComScope()
{
    // S_FALSE, meaning COM was already initialised on this thread, is a success too and needs its
    // own CoUninitialize; a failed call must not be balanced.
    if (SUCCEEDED(m_hr))
        CoUninitialize();
}

bool ReadBytes(const std::wstring &path, std::vector<uint8_t> &bytes)
{
    bytes.clear();
    FILE *file = _wfopen(path.c_str(), L"rb");
    if (!file)
        return false;
    uint8_t buffer[65536];
    size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof(buffer), file)) > 0)
        bytes.insert(bytes.end(), buffer, buffer + got);
    // fread returns 0 both at the end of the file and on an error; only ferror tells them apart.
    const bool ok = std::ferror(file) == 0;
    std::fclose(file);
    if (!ok)
        bytes.clear();
    return ok;
}

bool WriteBytes(const std::wstring &path, const std::vector<uint8_t> &bytes)
{
    FILE *file = _wfopen(path.c_str(), L"wb");
    if (!file)
        return false;
    const bool wrote = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // Buffered data may be written only at this point, so a full disk can first show up as a
    // failing fclose.
    const bool closed = std::fclose(file) == 0;
    return wrote && closed;
}

bool ParseInt64(const char *text, int64_t &value)
{
    if (!text || !*text)
        return false;
    char *end = nullptr;
    // strtoll reports overflow through errno but never clears it, so an old value would look like
    // a failure.
    errno = 0;
    const long long parsed = std::strtoll(text, &end, 10);
    // Text left over, as in "12x", fails, and so does text without digits, where end stays at its
    // start.
    if (errno != 0 || !end || *end != '\0')
        return false;
    value = parsed;
    return true;
}

}  // namespace wine_check
