#include "module/log_sink.h"

#include <atomic>

namespace {

constexpr int MODULE_NAME_CAPACITY = MAX_PATH;
constexpr int MODULE_PATH_CAPACITY = 520;
// One character less than the buffer, so the terminator always fits even
// where the system does not write one on truncation.
constexpr DWORD MODULE_PATH_REQUEST = MODULE_PATH_CAPACITY - 1;
// Room for a full module name and a full message; the line is still cut to
// the same length as a message.
constexpr int LINE_CAPACITY = MODULE_NAME_CAPACITY + LOG_MESSAGE_CAPACITY;
constexpr int LINE_CUT_CAPACITY = LOG_MESSAGE_CAPACITY;

constexpr WCHAR NULL_TEXT[] = L"(null)";
constexpr WCHAR UNKNOWN_MODULE[] = L"unknown";
constexpr WCHAR LINE_FORMAT[] = L"\u3010%s\u3011%s";

// The registration is published through the callback pointer: the module
// name and the context are written before the callback is stored (release),
// and LogMessage reads them only after loading a non-null callback
// (acquire), so concurrent logging never sees a half-written name. The claim
// flag makes exactly one registration write them. All constant-initialised,
// so logging works before and after any constructor or destructor runs.
constinit std::atomic<LOGCALLBACK> g_pfnLogCallback{nullptr};
constinit std::atomic<LONG_PTR> g_logContext{0};
constinit std::atomic<bool> g_bRegistrationClaimed{false};
constinit WCHAR g_szModuleName[MODULE_NAME_CAPACITY] = {};

// Writes into a fixed buffer, silently dropping what does not fit.
class CTextWriter {
public:
    CTextWriter(LPWSTR buffer, int capacity) : m_pBuffer(buffer), m_nLimit(capacity - 1) {}

    bool IsFull() const { return m_nLength >= m_nLimit; }

    void Put(WCHAR c)
    {
        if (m_nLength < m_nLimit)
            m_pBuffer[m_nLength++] = c;
    }

    void PutText(LPCWSTR text)
    {
        while (*text != 0 && !IsFull())
            Put(*text++);
    }

    void PutUnsigned(unsigned long long value)
    {
        WCHAR digits[20];
        int count = 0;
        do {
            digits[count++] = static_cast<WCHAR>(L'0' + static_cast<int>(value % 10));
            value /= 10;
        } while (value != 0);
        while (count > 0)
            Put(digits[--count]);
    }

    void PutSigned(long long value)
    {
        if (value < 0) {
            Put(L'-');
            // Negating in unsigned arithmetic keeps the most negative value defined.
            PutUnsigned(0ULL - static_cast<unsigned long long>(value));
        } else {
            PutUnsigned(static_cast<unsigned long long>(value));
        }
    }

    void PutHex8(uint32_t value)
    {
        static constexpr WCHAR HEX_DIGITS[] = L"0123456789abcdef";
        for (int shift = 28; shift >= 0; shift -= 4)
            Put(HEX_DIGITS[(value >> shift) & 0xFu]);
    }

    int Finish()
    {
        m_pBuffer[m_nLength] = 0;
        return m_nLength;
    }

private:
    LPWSTR m_pBuffer;
    int m_nLimit;
    int m_nLength = 0;
};

// True when text starts with the characters of literal; stops at the
// terminator of either, so it never reads past the end of text.
bool StartsWith(LPCWSTR text, const WCHAR *literal)
{
    for (; *literal != 0; ++text, ++literal) {
        if (*text != *literal)
            return false;
    }
    return true;
}

void CopyName(WCHAR (&target)[MODULE_NAME_CAPACITY], LPCWSTR source)
{
    CTextWriter writer(target, MODULE_NAME_CAPACITY);
    writer.PutText(source);
    writer.Finish();
}

// The file name of the module holding this code (not of the process's
// executable), without its directory; "unknown" when it cannot be found.
void FindModuleName(WCHAR (&name)[MODULE_NAME_CAPACITY])
{
    HMODULE module = nullptr;
    WCHAR path[MODULE_PATH_CAPACITY];
    DWORD length = 0;
    LPCWSTR ownAddress = reinterpret_cast<LPCWSTR>(reinterpret_cast<UINT_PTR>(&SetLogCallback));
    if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           ownAddress, &module) &&
        module != nullptr)
        length = GetModuleFileNameW(module, path, MODULE_PATH_REQUEST);
    if (length == 0) {
        CopyName(name, UNKNOWN_MODULE);
        return;
    }
    if (length > MODULE_PATH_REQUEST)
        length = MODULE_PATH_REQUEST;
    path[length] = 0;

    // The name starts after the last path separator: '\' on Windows, '/' in
    // the paths the Linux runtime reports.
    LPCWSTR fileName = path;
    for (DWORD i = 0; i < length; ++i) {
        if (path[i] == L'\\' || path[i] == L'/')
            fileName = path + i + 1;
    }
    CopyName(name, fileName);
}

}  // namespace

int FormatLogTextV(LPWSTR buffer, int capacity, LPCWSTR format, va_list args)
{
    if (buffer == nullptr || capacity < 1)
        return 0;
    CTextWriter writer(buffer, capacity);
    if (format == nullptr)
        return writer.Finish();

    LPCWSTR p = format;
    while (*p != 0 && !writer.IsFull()) {
        if (*p != L'%') {
            writer.Put(*p++);
            continue;
        }
        LPCWSTR conversion = p + 1;
        if (*conversion == L's') {
            LPCWSTR text = va_arg(args, LPCWSTR);
            writer.PutText(text != nullptr ? text : NULL_TEXT);
            p = conversion + 1;
        } else if (*conversion == L'd') {
            writer.PutSigned(va_arg(args, int));
            p = conversion + 1;
        } else if (StartsWith(conversion, L"I64i")) {
            writer.PutSigned(va_arg(args, LONGLONG));
            p = conversion + 4;
        } else if (StartsWith(conversion, L"08x")) {
            writer.PutHex8(va_arg(args, unsigned int));
            p = conversion + 3;
        } else if (*conversion == L'%') {
            writer.Put(L'%');
            p = conversion + 1;
        } else {
            // Not one of the accepted conversions: keep the '%' as text and
            // go on with the characters after it as plain text.
            writer.Put(L'%');
            p = conversion;
        }
    }
    return writer.Finish();
}

int FormatLogText(LPWSTR buffer, int capacity, LPCWSTR format, ...)
{
    va_list args;
    va_start(args, format);
    int length = FormatLogTextV(buffer, capacity, format, args);
    va_end(args);
    return length;
}

void SetLogCallback(LOGCALLBACK callback, LONG_PTR context)
{
    if (g_pfnLogCallback.load(std::memory_order_acquire) != nullptr || callback == nullptr)
        return;

    WCHAR name[MODULE_NAME_CAPACITY];
    FindModuleName(name);

    bool expected = false;
    if (!g_bRegistrationClaimed.compare_exchange_strong(expected, true, std::memory_order_acq_rel))
        return;
    CopyName(g_szModuleName, name);
    g_logContext.store(context, std::memory_order_relaxed);
    g_pfnLogCallback.store(callback, std::memory_order_release);
}

void LogMessage(LPCWSTR format, ...)
{
    LOGCALLBACK callback = g_pfnLogCallback.load(std::memory_order_acquire);
    if (callback == nullptr)
        return;

    WCHAR message[LOG_MESSAGE_CAPACITY];
    va_list args;
    va_start(args, format);
    FormatLogTextV(message, LOG_MESSAGE_CAPACITY, format, args);
    va_end(args);

    WCHAR line[LINE_CAPACITY];
    FormatLogText(line, LINE_CUT_CAPACITY, LINE_FORMAT, g_szModuleName, message);
    callback(line, g_logContext.load(std::memory_order_relaxed));
}
