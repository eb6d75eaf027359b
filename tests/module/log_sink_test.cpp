// The log sink: the formatter's conversions and cuts (FormatLogText), and
// SetLogCallback/LogMessage as a loaded module sees them. The sink tests load
// copies of a probe shared object under chosen file names, so the bracketed
// name is the object's own file name and every copy starts unregistered.
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "module/log_sink.h"

namespace fs = std::filesystem;

namespace {

// The longest line or text in characters, with the terminating null not counted.
constexpr size_t LINE_LIMIT = 1023;
// Each bracket is a single wide character, so a line's prefix is the module name's length plus
// two.
constexpr WCHAR OPEN_BRACKET[] = L"\u3010";
constexpr WCHAR CLOSE_BRACKET[] = L"\u3011";

// ---------------------------------------------------------------------------
// FormatLogText

struct Formatted {
    // What one formatter call left behind: the text up to its null, the length it returned, and
    // whether the character just past the capacity was changed.
    std::wstring text;
    int length;
    bool wrotePastCapacity;
};

// Formats into a buffer of the given capacity followed by guard characters.
Formatted FormatInto(int capacity, LPCWSTR format, ...)
{
    constexpr WCHAR GUARD = L'#';
    // Eight extra characters follow the stated capacity. For capacity 4 the buffer holds 12:
    // indexes 0 to 3 belong to the formatter, and index 4 is the guard looked at afterwards. A
    // zero or negative capacity counts as 0, so INT_MIN does not become a huge size.
    std::vector<WCHAR> buffer(static_cast<size_t>(capacity > 0 ? capacity : 0) + 8, GUARD);
    // A null in the last place stops the string constructor below inside the buffer even if the
    // formatter wrote no terminator.
    buffer.back() = 0;
    va_list args;
    va_start(args, format);
    // The capacity goes through unclamped, so the formatter itself meets the zero and negative
    // values.
    int length = FormatLogTextV(buffer.data(), capacity, format, args);
    va_end(args);
    size_t end = static_cast<size_t>(capacity > 0 ? capacity : 0);
    Formatted result;
    result.length = length;
    result.wrotePastCapacity = buffer[end] != GUARD;
    // With no capacity there is no text to read, as the buffer then holds only guards and the
    // final null.
    result.text = capacity > 0 ? std::wstring(buffer.data()) : std::wstring();
    if (capacity <= 0)
        result.wrotePastCapacity = result.wrotePastCapacity || buffer[0] != GUARD;
    return result;
}

// The returned length must be the number of characters stored after any cut, not the length the
// whole text would have had, as snprintf would report.
void ExpectFormatted(const Formatted &actual, const std::wstring &expected)
{
    EXPECT_EQ(actual.text, expected);
    EXPECT_EQ(actual.length, static_cast<int>(expected.size()));
    EXPECT_FALSE(actual.wrotePastCapacity);
}

struct Int32Case {
    LPCWSTR format;
    int value;
    LPCWSTR expected;
};

TEST(FormatLogTextTest, SignedDecimal32)
{
    // INT_MIN is the edge case: its magnitude does not fit in an int, so a plain negation before
    // printing would overflow.
    const Int32Case cases[] = {
        {L"%d", 0, L"0"},
        {L"%d", 7, L"7"},
        {L"%d", -1, L"-1"},
        {L"%d", 1000000, L"1000000"},
        {L"%d", INT_MAX, L"2147483647"},
        {L"%d", INT_MIN, L"-2147483648"},
        {L"v=%d;", 42, L"v=42;"},
    };
    for (const Int32Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "value " << c.value);
        ExpectFormatted(FormatInto(64, c.format, c.value), c.expected);
    }
}

struct Int64Case {
    LONGLONG value;
    LPCWSTR expected;
};

TEST(FormatLogTextTest, SignedDecimal64)
{
    // INT64_MIN has the same edge as INT_MIN in 32 bits: its positive counterpart cannot be held
    // in a LONGLONG.
    const Int64Case cases[] = {
        {0, L"0"},
        {-1, L"-1"},
        {10000000000LL, L"10000000000"},
        {-20000000LL, L"-20000000"},
        // Wider than 32 bits, with small low bits: caught if only 32 bits were read.
        {(1LL << 32) + 5, L"4294967301"},
        {INT64_MAX, L"9223372036854775807"},
        {INT64_MIN, L"-9223372036854775808"},
    };
    for (const Int64Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "value " << c.value);
        ExpectFormatted(FormatInto(64, L"%I64i", c.value), c.expected);
    }
}

struct HexCase {
    DWORD value;
    LPCWSTR expected;
};

TEST(FormatLogTextTest, EightLowerCaseHexDigits)
{
    // Small values are padded with zeros to eight digits, and values with the top bit set print as
    // unsigned, with no minus sign.
    const HexCase cases[] = {
        {255, L"000000ff"},        {0, L"00000000"},          {0x10, L"00000010"},       {0x12345678, L"12345678"},
        {0xDEADBEEF, L"deadbeef"}, {0xFFFFFFFF, L"ffffffff"}, {0x80004005, L"80004005"},
    };
    for (const HexCase &c : cases) {
        SCOPED_TRACE(testing::Message() << "value " << c.value);
        ExpectFormatted(FormatInto(64, L"%08x", c.value), c.expected);
    }
}

struct StringCase {
    LPCWSTR value;
    LPCWSTR expected;
};

TEST(FormatLogTextTest, WideString)
{
    // A null pointer is a legal argument and prints as a fixed word, while an empty string prints
    // nothing.
    const StringCase cases[] = {
        {L"abc", L"abc"},
        {L"", L""},
        {nullptr, L"(null)"},
        // Conversions inside an argument are text, not conversions.
        {L"100%d%s", L"100%d%s"},
        {L"\u00e9\u3010\u3011", L"\u00e9\u3010\u3011"},
    };
    for (const StringCase &c : cases) {
        SCOPED_TRACE(testing::Message() << "expected " << testing::PrintToString(std::wstring(c.expected)));
        // The angle brackets show where the argument starts and ends, so an empty string must give
        // exactly "<>".
        ExpectFormatted(FormatInto(64, L"<%s>", c.value), std::wstring(L"<") + c.expected + L">");
    }
}

struct LiteralCase {
    LPCWSTR format;
    LPCWSTR expected;
};

TEST(FormatLogTextTest, PercentSignsAndUnknownConversionsAreText)
{
    // Besides the doubled percent sign, a sequence outside the supported set is copied as written,
    // and so is one that the end of the format cuts short. In "%%d" the first two characters make
    // one percent sign and the d is then plain text.
    const LiteralCase cases[] = {
        {L"", L""},
        {L"plain text", L"plain text"},
        {L"%%", L"%"},
        {L"100%%done", L"100%done"},
        {L"%%%%", L"%%"},
        {L"%%d", L"%d"},
        {L"%%I64i", L"%I64i"},
        {L"%", L"%"},
        {L"a%", L"a%"},
        {L"%x", L"%x"},
        {L"%X", L"%X"},
        {L"%u", L"%u"},
        {L"%i", L"%i"},
        {L"%ld", L"%ld"},
        {L"%ls", L"%ls"},
        {L"%S", L"%S"},
        {L"%I64d", L"%I64d"},
        {L"%I64", L"%I64"},
        {L"%I6", L"%I6"},
        {L"%I32i", L"%I32i"},
        {L"%08d", L"%08d"},
        {L"%08X", L"%08X"},
        {L"%8x", L"%8x"},
        {L"%0", L"%0"},
        {L"%08", L"%08"},
        {L"%-5d", L"%-5d"},
    };
    for (const LiteralCase &c : cases) {
        SCOPED_TRACE(testing::Message() << "format " << testing::PrintToString(std::wstring(c.format)));
        // No argument is passed here, so a conversion wrongly taken as known would read one that
        // does not exist.
        ExpectFormatted(FormatInto(64, c.format), c.expected);
    }
}

TEST(FormatLogTextTest, UnknownConversionConsumesNoArgument)
{
    // If "%x" used up an argument it would take the 7 and leave none for "%d". The expected "%x 7"
    // shows that the 7 was still waiting.
    ExpectFormatted(FormatInto(64, L"%x %d", 7), L"%x 7");
    ExpectFormatted(FormatInto(64, L"%u%s", L"z"), L"%uz");
    ExpectFormatted(FormatInto(64, L"%I64d %I64i", static_cast<LONGLONG>(-9)), L"%I64d -9");
}

TEST(FormatLogTextTest, MixedConversionsReadEachArgumentWithItsType)
{
    // Arguments of different widths alternate, so reading one with the wrong type could upset
    // those after it. The doubled percent sign takes no argument, which leaves 12 for the last
    // "%d".
    ExpectFormatted(FormatInto(128, L"[%s] %d %I64i %08x %% %d", L"ab", -3, static_cast<LONGLONG>(-5000000000LL),
                               0xBEEFu, 12),
                    L"[ab] -3 -5000000000 0000beef % 12");
    // The extreme values stand side by side, so any digits left over from one conversion would
    // show in the next.
    ExpectFormatted(FormatInto(128, L"%I64i/%d/%I64i", static_cast<LONGLONG>(INT64_MAX), INT_MIN,
                               static_cast<LONGLONG>(INT64_MIN)),
                    L"9223372036854775807/-2147483648/-9223372036854775808");
}

struct CapacityCase {
    int capacity;
    LPCWSTR expected;
};

TEST(FormatLogTextTest, OutputIsCutToCapacityLessOne)
{
    // The capacity includes the terminating null: 1 leaves room for nothing else, 3 keeps "ab",
    // and 4 is the smallest that holds all of "abc".
    const CapacityCase cases[] = {
        {1, L""}, {2, L"a"}, {3, L"ab"}, {4, L"abc"}, {5, L"abc"}, {64, L"abc"},
    };
    for (const CapacityCase &c : cases) {
        SCOPED_TRACE(testing::Message() << "capacity " << c.capacity);
        ExpectFormatted(FormatInto(c.capacity, L"abc"), c.expected);
    }
}

TEST(FormatLogTextTest, CutFallsInsideConversions)
{
    // A conversion is not written whole or left out; it stops at the last free place. Capacity 4
    // leaves three characters, so -12345 gives "-12", and capacity 5 keeps only the first four
    // zeros of "000000ff".
    ExpectFormatted(FormatInto(4, L"%d", -12345), L"-12");
    ExpectFormatted(FormatInto(5, L"%08x", 255u), L"0000");
    ExpectFormatted(FormatInto(3, L"%s", L"hello"), L"he");
    ExpectFormatted(FormatInto(6, L"%I64i", static_cast<LONGLONG>(INT64_MIN)), L"-9223");
    // The doubled percent sign counts as one character of output, so two places hold "a%".
    ExpectFormatted(FormatInto(3, L"a%%b"), L"a%");
    // Text copied from an unknown conversion is cut like any other, here between the percent sign
    // and the x.
    ExpectFormatted(FormatInto(2, L"%x"), L"%");
}

TEST(FormatLogTextTest, MessageBufferCutsAt1023Characters)
{
    const std::wstring longText(2000, L'm');
    // Formats with the sink's own message capacity, which ties that constant to the 1023-character
    // limit used throughout these tests.
    Formatted result = FormatInto(LOG_MESSAGE_CAPACITY, L"%s", longText.c_str());
    ExpectFormatted(result, longText.substr(0, LINE_LIMIT));

    // A text of exactly 1023 characters survives whole, and one more literal character after it is
    // dropped.
    const std::wstring exact(LINE_LIMIT, L'e');
    ExpectFormatted(FormatInto(LOG_MESSAGE_CAPACITY, L"%s", exact.c_str()), exact);
    ExpectFormatted(FormatInto(LOG_MESSAGE_CAPACITY, L"%s!", exact.c_str()), exact);
}

TEST(FormatLogTextTest, NoBufferOrNoRoomWritesNothing)
{
    // FormatInto passes a real buffer here, so the guard check can tell whether the formatter
    // wrote a terminator where it had no room for one.
    for (int capacity : {0, -1, INT_MIN}) {
        SCOPED_TRACE(testing::Message() << "capacity " << capacity);
        Formatted result = FormatInto(capacity, L"abc %d", 5);
        EXPECT_EQ(result.length, 0);
        EXPECT_FALSE(result.wrotePastCapacity);
    }
    // A null buffer gives length 0 even when the stated capacity is positive.
    EXPECT_EQ(FormatLogText(nullptr, 16, L"abc %d", 5), 0);
}

// The buffer starts full of guard characters, so reading back an empty text proves that a
// terminator was written even without a format.
TEST(FormatLogTextTest, NullFormatGivesEmptyText) { ExpectFormatted(FormatInto(16, nullptr), L""); }

// ---------------------------------------------------------------------------
// SetLogCallback / LogMessage in a loaded module

struct LoggedLine {
    // SINK_A or SINK_B, telling which of the two callbacks received the line.
    int sink;
    // A copy made during the callback, so the sink's own buffer need not outlive the call.
    std::wstring text;
    LONG_PTR context;
};

// Collects delivered lines in order of arrival. The callbacks may run on several threads at once,
// so each access takes the mutex, and Lines() returns a copy that the caller can walk without
// holding it.
class CLogRecorder {
public:
    void Add(int sink, LPCWSTR line, LONG_PTR context)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_Lines.push_back({sink, line, context});
    }
    std::vector<LoggedLine> Lines()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_Lines;
    }
    void Reset()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_Lines.clear();
    }

private:
    std::mutex m_mutex;
    std::vector<LoggedLine> m_Lines;
};

// The callbacks are plain functions, and their context value is itself under test, so they reach
// the recorder as a global.
CLogRecorder g_Recorder;

constexpr int SINK_A = 1;
constexpr int SINK_B = 2;

// The two callbacks differ only in the number they record, which lets a test see which
// registration is in force.
void STDMETHODCALLTYPE RecordToSinkA(LPCWSTR line, LONG_PTR context) { g_Recorder.Add(SINK_A, line, context); }

void STDMETHODCALLTYPE RecordToSinkB(LPCWSTR line, LONG_PTR context) { g_Recorder.Add(SINK_B, line, context); }

// A fresh copy of the probe module under the given file name, in a
// directory of its own, loaded for the lifetime of the object.
class CProbeModule {
public:
    using SetFn = void (*)(LOGCALLBACK, LONG_PTR);
    using TextFn = void (*)(LPCWSTR);
    using StringFn = void (*)(LPCWSTR, LPCWSTR);
    using IntFn = void (*)(LPCWSTR, int);
    using Int64Fn = void (*)(LPCWSTR, LONGLONG);
    using HexFn = void (*)(LPCWSTR, DWORD);

    // Each copy gets a new directory named from the process id and a counter. The loader hands
    // back the same object for a file it has already loaded, so separate files are what give each
    // probe its own sink state, even under equal file names.
    explicit CProbeModule(const std::string &fileName)
    {
        static std::atomic<int> s_nextDir{0};
        m_Dir = fs::path(TL_TEST_TMPDIR) / ("log_sink-" + std::to_string(getpid()) + "-" + std::to_string(s_nextDir++));
        fs::create_directories(m_Dir);
        const fs::path path = m_Dir / fileName;
        fs::copy_file(TL_LOGPROBE_PATH, path, fs::copy_options::overwrite_existing);
        // RTLD_LOCAL keeps this copy's symbols out of later lookups by other objects, which
        // matters as all copies export the same names. RTLD_NOW makes an unresolved symbol fail
        // here and not at the first call.
        m_hModule = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (m_hModule == nullptr) {
            // The error text is kept for Loaded(), since a constructor cannot use gtest's fatal
            // assertions. The entry pointers stay null in this case.
            m_Error = dlerror();
            return;
        }
        SetLogCallback = Resolve<SetFn>("ProbeSetLogCallback");
        LogText = Resolve<TextFn>("ProbeLogText");
        LogString = Resolve<StringFn>("ProbeLogString");
        LogInt = Resolve<IntFn>("ProbeLogInt");
        LogInt64 = Resolve<Int64Fn>("ProbeLogInt64");
        LogHex = Resolve<HexFn>("ProbeLogHex");
    }

    ~CProbeModule()
    {
        // The entry pointers are dead after this, so threads that log through the probe must be
        // joined before it goes out of scope.
        if (m_hModule != nullptr)
            dlclose(m_hModule);
        // A failed clean-up is ignored and does not throw from the destructor.
        std::error_code ignored;
        fs::remove_all(m_Dir, ignored);
    }

    // A copy would close the same handle and remove the same directory a second time.
    CProbeModule(const CProbeModule &) = delete;
    CProbeModule &operator=(const CProbeModule &) = delete;

    // Must be asserted before any entry is called, because a failed load or a missing export
    // leaves null pointers behind.
    testing::AssertionResult Loaded() const
    {
        if (m_hModule == nullptr)
            return testing::AssertionFailure() << "dlopen failed: " << m_Error;
        if (!SetLogCallback || !LogText || !LogString || !LogInt || !LogInt64 || !LogHex)
            return testing::AssertionFailure() << "probe entry missing: " << m_Error;
        return testing::AssertionSuccess();
    }

    // Inside the class this name hides the global function from log_sink.h. Calls through a probe
    // reach the sink in the loaded copy and not one in the test program.
    SetFn SetLogCallback = nullptr;
    TextFn LogText = nullptr;
    StringFn LogString = nullptr;
    IntFn LogInt = nullptr;
    Int64Fn LogInt64 = nullptr;
    HexFn LogHex = nullptr;

private:
    template <typename Fn>
    Fn Resolve(const char *name)
    {
        void *symbol = dlsym(m_hModule, name);
        // Missing names are gathered one after another, so a single failure message lists them
        // all.
        if (symbol == nullptr)
            m_Error += std::string(name) + " ";
        return reinterpret_cast<Fn>(symbol);
    }

    fs::path m_Dir;
    void *m_hModule = nullptr;
    std::string m_Error;
};

// Builds the line a sink should receive. The cut is applied to the prefix and message together, so
// a longer module name leaves less room for the message.
std::wstring Prefixed(const std::wstring &moduleName, const std::wstring &message)
{
    return (OPEN_BRACKET + moduleName + CLOSE_BRACKET + message).substr(0, LINE_LIMIT);
}

class LogSinkTest : public testing::Test {
protected:
    // The recorder is shared by the whole program, so lines from an earlier test must be cleared
    // first.
    void SetUp() override { g_Recorder.Reset(); }
};

class SetLogCallbackTest : public LogSinkTest {};
class LogMessageTest : public LogSinkTest {};

constexpr LONG_PTR CONTEXT_1 = 0x5EED1234;
// A negative context shows that the whole value is carried: where LONG_PTR has 64 bits, passing it
// through an unsigned 32-bit type would turn -7 into 4294967289.
constexpr LONG_PTR CONTEXT_2 = -7;

TEST_F(LogMessageTest, NothingIsDeliveredBeforeRegistration)
{
    CProbeModule probe("example.dll");
    ASSERT_TRUE(probe.Loaded());
    probe.LogText(L"before registration");
    probe.LogInt(L"before %d", 1);
    EXPECT_TRUE(g_Recorder.Lines().empty());

    // The earlier calls must be dropped for good, not queued until a callback appears.
    probe.SetLogCallback(RecordToSinkA, CONTEXT_1);
    probe.LogText(L"after registration");
    const std::vector<LoggedLine> lines = g_Recorder.Lines();
    ASSERT_EQ(lines.size(), 1u);  // nothing held back from before
    EXPECT_EQ(lines[0].text, Prefixed(L"example.dll", L"after registration"));
}

TEST_F(LogMessageTest, LineIsModuleFileNameInBracketsThenMessage)
{
    CProbeModule probe("example.dll");
    ASSERT_TRUE(probe.Loaded());
    probe.SetLogCallback(RecordToSinkA, CONTEXT_1);
    probe.LogText(L"Clear m_bAborted");

    // Lines are read straight after logging, without waiting, so the callback must have run before
    // the log call returns.
    const std::vector<LoggedLine> lines = g_Recorder.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].sink, SINK_A);
    // The whole line is spelled out here and not built with Prefixed(), so this test also stands
    // as a check on that helper's layout.
    EXPECT_EQ(lines[0].text, std::wstring(L"\u3010example.dll\u3011Clear m_bAborted"));
    EXPECT_EQ(lines[0].context, CONTEXT_1);
}

TEST_F(LogMessageTest, ModuleNameIsTheLoadedFilesOwnName)
{
    // Spaces and a missing extension must pass through unchanged. In the last name the two UTF-8
    // bytes c3 ab must come out as the single character U+00EB.
    const struct {
        const char *fileName;
        LPCWSTR wideName;
    } cases[] = {
        {"tessaline.ax", L"tessaline.ax"},
        {"name with spaces.dll", L"name with spaces.dll"},
        {"no_extension", L"no_extension"},
        {"tessalin\xc3\xab.ax", L"tessalin\u00eb.ax"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.fileName);
        g_Recorder.Reset();
        // Each name needs a new probe, since a loaded copy accepts only one registration.
        CProbeModule probe(c.fileName);
        ASSERT_TRUE(probe.Loaded());
        probe.SetLogCallback(RecordToSinkA, CONTEXT_1);
        probe.LogText(L"m");
        const std::vector<LoggedLine> lines = g_Recorder.Lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].text, Prefixed(c.wideName, L"m"));
    }
}

TEST_F(LogMessageTest, ConversionsReachTheSink)
{
    CProbeModule probe("example.dll");
    ASSERT_TRUE(probe.Loaded());
    probe.SetLogCallback(RecordToSinkA, CONTEXT_1);
    probe.LogInt64(L"rt = %I64i", -1);
    probe.LogHex(L"hr = %08x", 255);
    probe.LogInt(L"n = %d", INT_MIN);
    probe.LogString(L"name = %s", nullptr);
    probe.LogString(L"%s-I: DeliverBeginFlush", L"A");
    // The text is itself the format, so the doubled percent sign shrinks to one while "%u" and
    // "%x" stay as they are.
    probe.LogText(L"100%% %u %x");

    const std::vector<std::wstring> expected = {
        L"rt = -1", L"hr = 000000ff", L"n = -2147483648", L"name = (null)", L"A-I: DeliverBeginFlush", L"100% %u %x",
    };
    const std::vector<LoggedLine> lines = g_Recorder.Lines();
    ASSERT_EQ(lines.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(lines[i].text, Prefixed(L"example.dll", expected[i]));
        EXPECT_EQ(lines[i].context, CONTEXT_1);
    }
}

TEST_F(LogMessageTest, LineIsCutAt1023CharactersIncludingThePrefix)
{
    const std::wstring name = L"example.dll";
    const size_t prefixLength = name.size() + 2;
    // The prefix takes 11 + 2 = 13 characters, which leaves 1010 for the message. The lengths
    // 1009, 1010 and 1011 give lines of 1022, 1023 and 1023 characters, and the last of them loses
    // its final letter.
    const size_t lengths[] = {0,
                              1,
                              LINE_LIMIT - prefixLength - 1,
                              LINE_LIMIT - prefixLength,
                              LINE_LIMIT - prefixLength + 1,
                              LINE_LIMIT,
                              LINE_LIMIT + 1,
                              5000};
    CProbeModule probe("example.dll");
    ASSERT_TRUE(probe.Loaded());
    probe.SetLogCallback(RecordToSinkA, CONTEXT_1);
    std::vector<std::wstring> messages;
    for (size_t length : lengths) {
        std::wstring message;
        // The letters run through the alphabet and not one repeated character, so a cut or copy
        // that is off by one changes the text as well as the length.
        for (size_t i = 0; i < length; ++i)
            message.push_back(static_cast<WCHAR>(L'a' + i % 26));
        messages.push_back(message);
        probe.LogString(L"%s", message.c_str());
    }
    const std::vector<LoggedLine> lines = g_Recorder.Lines();
    ASSERT_EQ(lines.size(), messages.size());
    for (size_t i = 0; i < messages.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "message length " << messages[i].size());
        const std::wstring whole = OPEN_BRACKET + name + CLOSE_BRACKET + messages[i];
        EXPECT_EQ(lines[i].text.size(), std::min(whole.size(), LINE_LIMIT));
        EXPECT_EQ(lines[i].text, whole.substr(0, LINE_LIMIT));
    }
}

TEST_F(LogMessageTest, LongModuleNameStillGivesA1023CharacterLine)
{
    // The name has 204 characters and the prefix 206, so 817 of the 1500 message characters
    // remain.
    const std::string fileName = std::string(200, 'n') + ".dll";
    const std::wstring wideName = std::wstring(200, L'n') + L".dll";
    CProbeModule probe(fileName);
    ASSERT_TRUE(probe.Loaded());
    probe.SetLogCallback(RecordToSinkA, CONTEXT_1);
    const std::wstring message(1500, L'x');
    probe.LogString(L"%s", message.c_str());
    const std::vector<LoggedLine> lines = g_Recorder.Lines();
    ASSERT_EQ(lines.size(), 1u);
    ASSERT_EQ(lines[0].text.size(), LINE_LIMIT);
    EXPECT_EQ(lines[0].text, (OPEN_BRACKET + wideName + CLOSE_BRACKET + message).substr(0, LINE_LIMIT));
}

TEST_F(SetLogCallbackTest, SecondRegistrationIsIgnored)
{
    CProbeModule probe("example.dll");
    ASSERT_TRUE(probe.Loaded());
    probe.SetLogCallback(RecordToSinkA, CONTEXT_1);
    // The later call must change neither the callback nor the context, which is why both are
    // checked for each line below.
    probe.SetLogCallback(RecordToSinkB, CONTEXT_2);
    probe.LogText(L"one");
    // Not removable either.
    probe.SetLogCallback(nullptr, 0);
    probe.LogText(L"two");

    const std::vector<LoggedLine> lines = g_Recorder.Lines();
    ASSERT_EQ(lines.size(), 2u);
    for (const LoggedLine &line : lines) {
        EXPECT_EQ(line.sink, SINK_A);
        EXPECT_EQ(line.context, CONTEXT_1);
    }
    EXPECT_EQ(lines[0].text, Prefixed(L"example.dll", L"one"));
    EXPECT_EQ(lines[1].text, Prefixed(L"example.dll", L"two"));
}

TEST_F(SetLogCallbackTest, NullCallbackLeavesTheSinkUnregistered)
{
    CProbeModule probe("example.dll");
    ASSERT_TRUE(probe.Loaded());
    // A null callback must not use up the one registration, and the context passed with it must
    // not be kept: the line that arrives carries CONTEXT_1.
    probe.SetLogCallback(nullptr, CONTEXT_2);
    probe.LogText(L"lost");
    probe.SetLogCallback(RecordToSinkB, CONTEXT_1);
    probe.LogText(L"kept");

    const std::vector<LoggedLine> lines = g_Recorder.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].sink, SINK_B);
    EXPECT_EQ(lines[0].context, CONTEXT_1);
    EXPECT_EQ(lines[0].text, Prefixed(L"example.dll", L"kept"));
}

TEST_F(SetLogCallbackTest, ZeroContextIsHandedBackAsZero)
{
    CProbeModule probe("example.dll");
    ASSERT_TRUE(probe.Loaded());
    // Zero is an ordinary context value. A sink that took it as a sign of no registration would
    // drop the line.
    probe.SetLogCallback(RecordToSinkA, 0);
    probe.LogText(L"x");
    const std::vector<LoggedLine> lines = g_Recorder.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].context, 0);
}

TEST_F(SetLogCallbackTest, EachLoadedModuleHasItsOwnSink)
{
    CProbeModule first("first.dll");
    CProbeModule second("second.dll");
    ASSERT_TRUE(first.Loaded());
    ASSERT_TRUE(second.Loaded());

    first.SetLogCallback(RecordToSinkA, CONTEXT_1);
    first.LogText(L"from first");
    // Must vanish even though the first copy already has a callback, which shows that the
    // registration is not shared between copies.
    second.LogText(L"from unregistered second");
    std::vector<LoggedLine> lines = g_Recorder.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, Prefixed(L"first.dll", L"from first"));

    g_Recorder.Reset();
    // The two copies now use different callbacks and contexts, so any mixing of their state would
    // show in one of the two lines.
    second.SetLogCallback(RecordToSinkB, CONTEXT_2);
    second.LogText(L"from second");
    first.LogText(L"from first again");
    lines = g_Recorder.Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].sink, SINK_B);
    EXPECT_EQ(lines[0].context, CONTEXT_2);
    EXPECT_EQ(lines[0].text, Prefixed(L"second.dll", L"from second"));
    EXPECT_EQ(lines[1].sink, SINK_A);
    EXPECT_EQ(lines[1].context, CONTEXT_1);
    EXPECT_EQ(lines[1].text, Prefixed(L"first.dll", L"from first again"));
}

// Threads log without pause while the sink is registered: every delivered
// line is complete (name included), each thread's lines arrive in its order,
// and everything logged after the registration arrives.
TEST_F(LogMessageTest, ConcurrentLoggingWhileRegistering)
{
    constexpr int THREADS = 4;
    constexpr int LOGGED_BEFORE = 50;
    constexpr int LOGGED_AFTER = 200;
    // Thread t logs t * 1000000000 + i, so dividing by the stride gives back the thread:
    // 2000000057 is message 57 of thread 2. This holds while i stays below the stride.
    constexpr LONGLONG THREAD_STRIDE = 1000000000LL;
    CProbeModule probe("example.dll");
    ASSERT_TRUE(probe.Loaded());

    std::atomic<int> threadsWarm{0};
    std::atomic<bool> registered{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            LONGLONG i = 0;
            for (; !registered.load(); ++i) {
                probe.LogInt64(L"message %I64i", t * THREAD_STRIDE + i);
                // True once per thread, after its 51st message, so the registration below falls in
                // the middle of running log calls.
                if (i == LOGGED_BEFORE)
                    threadsWarm.fetch_add(1);
            }
            // The counter i carries on from the first loop, so a thread's values keep rising
            // across the registration.
            for (int after = 0; after < LOGGED_AFTER; ++after, ++i)
                probe.LogInt64(L"message %I64i", t * THREAD_STRIDE + i);
        });
    }
    while (threadsWarm.load() < THREADS)
        std::this_thread::yield();
    probe.SetLogCallback(RecordToSinkA, CONTEXT_1);
    // Set only after SetLogCallback has returned. A thread that sees the flag therefore logs its
    // 200 further messages with the sink in place, and none of them may be lost.
    registered.store(true);
    // Joined before any further assertion, because a failed one returns from the test and
    // destroying a running thread object ends the program.
    for (std::thread &thread : threads)
        thread.join();

    const std::vector<LoggedLine> lines = g_Recorder.Lines();
    // At least 4 * 200 = 800 lines. The exact number is open, as messages logged between the
    // registration and the flag may arrive too.
    ASSERT_GE(lines.size(), static_cast<size_t>(THREADS * LOGGED_AFTER));
    const std::wstring prefix = Prefixed(L"example.dll", L"message ");
    // Starts below the smallest possible value, so that message 0 of thread 0 would also count as
    // rising.
    std::vector<LONGLONG> lastSeen(THREADS, -1);
    std::vector<int> received(THREADS, 0);
    for (const LoggedLine &line : lines) {
        ASSERT_EQ(line.context, CONTEXT_1);
        ASSERT_EQ(line.text.compare(0, prefix.size(), prefix), 0) << testing::PrintToString(line.text);
        const LONGLONG value = std::stoll(line.text.substr(prefix.size()));
        const int thread = static_cast<int>(value / THREAD_STRIDE);
        // These bounds are fatal because the thread number indexes the two vectors below.
        ASSERT_GE(thread, 0);
        ASSERT_LT(thread, THREADS);
        // Only the order is checked, not that values follow without gaps.
        EXPECT_GT(value, lastSeen[thread]);
        lastSeen[thread] = value;
        ++received[thread];
    }
    for (int t = 0; t < THREADS; ++t)
        EXPECT_GE(received[t], LOGGED_AFTER) << "thread " << t;
}

// Several threads register at once, each with its own callback and context,
// and then log: exactly one registration wins for every line. A loser's line
// may be dropped while the winner is still publishing; the winner's own line
// and every line after the race arrive.
TEST_F(SetLogCallbackTest, ConcurrentRegistrationsLeaveExactlyOneSink)
{
    constexpr int THREADS = 6;
    CProbeModule probe("example.dll");
    ASSERT_TRUE(probe.Loaded());

    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            ready.fetch_add(1);
            // Holds each thread until all six have started, so that the registrations truly
            // compete.
            while (ready.load() < THREADS)
                std::this_thread::yield();
            // The context identifies the thread and its parity the callback: 103 belongs to thread
            // 3, which registers sink B. A callback paired with another thread's context can thus
            // be noticed.
            probe.SetLogCallback(t % 2 == 0 ? RecordToSinkA : RecordToSinkB, 100 + t);
            probe.LogInt(L"thread %d", t);
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    probe.LogText(L"done");

    const std::vector<LoggedLine> lines = g_Recorder.Lines();
    // The least is the winner's own line and the final one; the most is one line from each of the
    // six threads plus the final one, seven in all.
    ASSERT_GE(lines.size(), 2u);
    ASSERT_LE(lines.size(), static_cast<size_t>(THREADS + 1));
    // Any line could name the winner, since the loop below requires all of them to carry the same
    // context.
    const LONG_PTR winner = lines[0].context;
    ASSERT_GE(winner, 100);
    ASSERT_LT(winner, 100 + THREADS);
    const int winnerThread = static_cast<int>(winner - 100);
    const int winnerSink = winnerThread % 2 == 0 ? SINK_A : SINK_B;
    bool winnerLineSeen = false;
    for (const LoggedLine &line : lines) {
        EXPECT_EQ(line.context, winner);
        EXPECT_EQ(line.sink, winnerSink);
        winnerLineSeen =
            winnerLineSeen || line.text == Prefixed(L"example.dll", L"thread " + std::to_wstring(winnerThread));
    }
    EXPECT_TRUE(winnerLineSeen);
    // Logged after all threads were joined, so it must be the last line recorded.
    EXPECT_EQ(lines.back().text, Prefixed(L"example.dll", L"done"));
}

}  // namespace
