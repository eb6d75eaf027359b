// The tool's text helpers and its progress reporter.

#include "tests/tools/tool_runner.h"
#include "tools/tessaline_decode/progress.h"
#include "tools/tessaline_decode/tool_text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// A null pointer counts as empty text. The expected bytes cover each UTF-8 length, from plain
// ASCII to four bytes.
TEST(ToolText, WideTextBecomesUtf8)
{
    EXPECT_EQ(Utf8FromWide(nullptr), "");
    EXPECT_EQ(Utf8FromWide(L""), "");
    EXPECT_EQ(Utf8FromWide(L"Seek Started 0"), "Seek Started 0");
    // The log's brackets U+3010 and U+3011, a Latin-1 letter and a two-byte form.
    EXPECT_EQ(Utf8FromWide(L"\u3010x.dll\u3011"), "\xE3\x80\x90x.dll\xE3\x80\x91");
    EXPECT_EQ(Utf8FromWide(L"\u00e9\u0416"), "\xC3\xA9\xD0\x96");
    // U+1F600 does not fit one 16-bit unit, so this part needs a 4-byte WCHAR. The replacement for
    // the lone surrogate is U+FFFD, bytes EF BF BD.
    if constexpr (sizeof(WCHAR) == 4) {
        const WCHAR outside[] = {WCHAR(0x1F600), WCHAR(0xD800), 0};
        EXPECT_EQ(Utf8FromWide(outside), "\xF0\x9F\x98\x80\xEF\xBF\xBD");  // a lone surrogate is replaced
    }
}

TEST(ToolText, Utf8BecomesWideText)
{
    std::basic_string<WCHAR> wide;
    ASSERT_TRUE(WideFromUtf8("", &wide));
    EXPECT_TRUE(wide.empty());
    ASSERT_TRUE(WideFromUtf8("/tmp/a b.opus", &wide));
    EXPECT_EQ(wide, std::basic_string<WCHAR>(L"/tmp/a b.opus"));
    // Two-, three- and four-byte forms: é, 日, and U+1F600 (a surrogate pair in 16-bit units).
    ASSERT_TRUE(WideFromUtf8("\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80", &wide));
    if constexpr (sizeof(WCHAR) == 4) {
        const WCHAR expected[] = {WCHAR(0xE9), WCHAR(0x65E5), WCHAR(0x1F600), 0};
        EXPECT_EQ(wide, std::basic_string<WCHAR>(expected));
    } else {
        const WCHAR expected[] = {WCHAR(0xE9), WCHAR(0x65E5), WCHAR(0xD83D), WCHAR(0xDE00), 0};
        EXPECT_EQ(wide, std::basic_string<WCHAR>(expected));
    }
    // The way back has to give the original bytes, which with 16-bit units means joining the
    // surrogate pair into one four-byte form.
    EXPECT_EQ(Utf8FromWide(wide.c_str()), "\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80");

    // Bytes that are no UTF-8 cannot name a file through the wide interfaces.
    for (const char *bad : {"\xFF", "a\x80", "\xC3", "\xE6\x97", "\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80",
                            "\xF4\x90\x80\x80", "\xF8\x88\x80\x80\x80", "x\xC3(y"}) {
        // The list holds a byte that UTF-8 never uses, a continuation without a lead, two
        // sequences cut short, two overlong forms of '/', an encoded surrogate, a value just above
        // U+10FFFF, a five-byte form and a lead followed by an ordinary character.
        SCOPED_TRACE(bad);
        // The marker text shows that a failed conversion leaves the caller's string alone.
        wide = L"untouched";
        EXPECT_FALSE(WideFromUtf8(bad, &wide));
        EXPECT_EQ(wide, std::basic_string<WCHAR>(L"untouched"));
    }
}

// The digits are lower case, and a code for which no name is known is shown as the bare number.
TEST(ToolText, HresultsAreHexadecimalWithTheirNames)
{
    EXPECT_EQ(HresultText(E_FAIL), "0x80004005 (E_FAIL)");
    EXPECT_EQ(HresultText(VFW_E_TYPE_NOT_ACCEPTED), "0x8004022a (VFW_E_TYPE_NOT_ACCEPTED)");
    EXPECT_EQ(HresultText(HRESULT(0x80070002)), "0x80070002");
}

// Milliseconds are rounded, not cut: 4.0065 gives .007. Hours appear only once reached, and the
// minutes then take two digits. Negative times show as zero.
TEST(ToolText, ClockText)
{
    EXPECT_EQ(ClockText(0), "0:00.000");
    EXPECT_EQ(ClockText(4.0065), "0:04.007");
    EXPECT_EQ(ClockText(61.25), "1:01.250");
    EXPECT_EQ(ClockText(3600 + 2 * 60 + 3.5), "1:02:03.500");
    EXPECT_EQ(ClockText(-1), "0:00.000");
}

// The same stream is written and then read, which needs a flush and a reposition in between. The
// character is kept in an int so that EOF differs from the byte 0xFF.
std::string Captured(std::FILE *file)
{
    std::fflush(file);
    std::rewind(file);
    std::string text;
    int ch;
    while ((ch = std::fgetc(file)) != EOF)
        text += char(ch);
    return text;
}

// The arguments are position, end, elapsed seconds and origin. A quarter of 30 cells is 7.5, shown
// as 8, and 1 second decoded in 0.5 gives 2.0x. A position past the end fills the bar and no more,
// no elapsed time leaves out the speed, and an end of 0 leaves out both the fill and the end time.
TEST(ProgressReporter, BarShowsFractionPositionEndAndSpeed)
{
    EXPECT_EQ(ProgressReporter::BarText(1.0, 4.0, 0.5), "[########......................] 0:01.000 / 0:04.000  2.0x");
    EXPECT_EQ(ProgressReporter::BarText(5.0, 4.0, 0.0), "[##############################] 0:05.000 / 0:04.000");
    EXPECT_EQ(ProgressReporter::BarText(2.0, 0.0, 1.0), "[..............................] 0:02.000  2.0x");
    // From an origin (a --start): filled and timed from there, not from 0.
    EXPECT_EQ(ProgressReporter::BarText(305.0, 310.0, 0.5, 300.0),
              "[###############...............] 5:05.000 / 5:10.000  10.0x");
    EXPECT_EQ(ProgressReporter::BarText(300.0, 310.0, 1.0, 300.0),
              "[..............................] 5:00.000 / 5:10.000  0.0x");
    // Origin, position and end coincide: the range is empty but finished, so the bar is full.
    EXPECT_EQ(ProgressReporter::BarText(311.0, 311.0, 1.0, 311.0),
              "[##############################] 5:11.000 / 5:11.000  0.0x");
}

// "\r\033[K" returns to the start of the line and erases it. A log line therefore wipes the bar,
// takes its place and has the last bar drawn again below it. Finish draws the final position
// before the summary.
TEST(ProgressReporter, BarModeRedrawsInPlaceKeepsLogLinesAboveAndEndsWithTheSummary)
{
    std::FILE *out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    ProgressReporter progress(ProgressMode::Bar, out);
    progress.Update(1.0, 4.0, 0.5);
    progress.Line("a log line");
    progress.Finish("summary", 4.0, 4.0, 1.0);
    const std::string bar1 = ProgressReporter::BarText(1.0, 4.0, 0.5);
    EXPECT_EQ(Captured(out), Cat({"\r\033[K", bar1, "\r\033[Ka log line\n\r\033[K", bar1, "\r\033[K",
                                  ProgressReporter::BarText(4.0, 4.0, 1.0), "\nsummary\n"}));
    std::fclose(out);
}

TEST(ProgressReporter, SummaryModePrintsOnlyLinesAndTheSummary)
{
    std::FILE *out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    ProgressReporter progress(ProgressMode::Summary, out);
    progress.Update(1.0, 4.0, 0.5);
    progress.Line("a log line");
    progress.Finish("the summary", 4.0, 4.0, 1.0);
    EXPECT_EQ(Captured(out), "a log line\nthe summary\n");
    std::fclose(out);
}

// Neither Abandon nor Finish may print anything in this mode.
TEST(ProgressReporter, QuietModePrintsLogLinesOnly)
{
    std::FILE *out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    ProgressReporter progress(ProgressMode::Quiet, out);
    progress.Update(1.0, 4.0, 0.5);
    progress.Line("a log line");
    progress.Abandon();
    progress.Finish("the summary", 4.0, 4.0, 1.0);
    EXPECT_EQ(Captured(out), "a log line\n");
    std::fclose(out);
}

}  // namespace
