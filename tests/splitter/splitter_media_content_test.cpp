// The filter's media-content view over its property bag (IAMMediaContent)
// and its chapter markers over the chapter bag (IAMExtendedSeeking).
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "tests/splitter/probe_splitter.h"

namespace {

// Tests here write into the filter's property bag and chapter bag and read the outcome through its
// media-content and marker interfaces, so the bags are the state that both sides share. No graph
// runs: where a playback position matters, the test stores it in m_rtCurrent itself. Marker
// numbers start at 1 and follow the bag's present order, which get_CurrentMarker can change.
// Returned strings belong to the caller, and Bstr frees them.
constexpr REFERENCE_TIME SECOND = 10000000;

// Takes a BSTR out-value and frees it.
struct Bstr {
    BSTR value = nullptr;
    // SysFreeString accepts null, so a holder that was not filled needs no check.
    ~Bstr() { SysFreeString(value); }
    // Frees the previous string so that one holder can serve several calls without a leak. The
    // reset to null matters when a call fails without writing: the holder would otherwise keep a
    // freed pointer and free it again.
    BSTR *out()
    {
        SysFreeString(value);
        value = nullptr;
        return &value;
    }
    // Null and an empty BSTR both become an empty string here, so tests that must tell them apart
    // look at value.
    std::wstring text() const { return value ? std::wstring(value) : std::wstring(); }
};

class MediaContentTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        filter = NewProbeSplitter();
        ASSERT_TRUE(filter);
        ASSERT_EQ(S_OK, filter->QueryInterface(IID_IAMMediaContent, content.ppv()));
        ASSERT_EQ(S_OK, filter->QueryInterface(IID_IAMExtendedSeeking, markers.ppv()));
        ASSERT_EQ(S_OK, filter->QueryInterface(IID_IDSMPropertyBag, properties.ppv()));
        ASSERT_EQ(S_OK, filter->QueryInterface(IID_IDSMChapterBag, chapters.ppv()));
    }

    CComPtr<CProbeSplitter> filter;
    CComPtr<IAMMediaContent> content;
    CComPtr<IAMExtendedSeeking> markers;
    CComPtr<IDSMPropertyBag> properties;
    CComPtr<IDSMChapterBag> chapters;
};

// --- IAMMediaContent ----------------------------------------------------------

struct TextGetter {
    const wchar_t *key;
    // A member pointer lets one loop call each getter. The calling convention is part of its type
    // and has to match the interface's declaration.
    HRESULT (STDMETHODCALLTYPE IAMMediaContent::*get)(BSTR *);
};

// Pairs each getter with the property key it has to read.
const TextGetter kTexts[] = {
    {L"AUTH", &IAMMediaContent::get_AuthorName}, {L"TITL", &IAMMediaContent::get_Title},
    {L"RTNG", &IAMMediaContent::get_Rating},     {L"DESC", &IAMMediaContent::get_Description},
    {L"CPYR", &IAMMediaContent::get_Copyright},
};

TEST_F(MediaContentTest, TextsAreAbsentUntilStored)
{
    for (size_t i = 0; i < sizeof(kTexts) / sizeof(kTexts[0]); ++i) {
        SCOPED_TRACE("getter " + std::to_string(i));
        const TextGetter &getter = kTexts[i];
        Bstr text;
        EXPECT_EQ(E_FAIL, (content.Get()->*getter.get)(text.out()));
        EXPECT_EQ(nullptr, text.value);
        // The key is missing too, so E_POINTER instead of E_FAIL shows that the pointer is checked
        // first.
        EXPECT_EQ(E_POINTER, (content.Get()->*getter.get)(nullptr));
    }
}

TEST_F(MediaContentTest, EachTextReadsItsOwnKey)
{
    for (const TextGetter &getter : kTexts)
        ASSERT_EQ(S_OK, properties->SetPropertyText(getter.key, (std::wstring(L"value of ") + getter.key).c_str()));
    // Reading starts after all five texts are stored, so a getter that used another one's key
    // would return the wrong text, which names the key it came from.
    for (const TextGetter &getter : kTexts) {
        Bstr text;
        EXPECT_EQ(S_OK, (content.Get()->*getter.get)(text.out()));
        EXPECT_EQ(std::wstring(L"value of ") + getter.key, text.text());
    }
}

TEST_F(MediaContentTest, TitleComesFromTheBagAsAStoredText)
{
    ASSERT_EQ(S_OK, properties->SetPropertyText(L"TITL", L"x"));
    Bstr title;
    EXPECT_EQ(S_OK, content->get_Title(title.out()));
    EXPECT_EQ(L"x", title.text());

    // An empty value is a stored value: an empty BSTR, not a failure.
    ASSERT_EQ(S_OK, properties->SetPropertyText(L"TITL", L""));
    EXPECT_EQ(S_OK, content->get_Title(title.out()));
    ASSERT_NE(nullptr, title.value);
    EXPECT_EQ(0u, SysStringLen(title.value));

    // Keys are compared exactly.
    ASSERT_EQ(S_OK, properties->SetPropertyText(L"auth", L"lower"));
    // The bag now holds auth but not AUTH, so the author still counts as absent.
    EXPECT_EQ(E_FAIL, content->get_AuthorName(title.out()));

    // Removal brings back the failure of a key that was not set, unlike storing an empty value,
    // which succeeds.
    ASSERT_EQ(S_OK, properties->RemoveProperty(L"TITL"));
    EXPECT_EQ(E_FAIL, content->get_Title(title.out()));
}

TEST_F(MediaContentTest, AddressesAndMoreInfoAreNotImplemented)
{
    // clang-format cannot keep an array of member-function pointers in one piece.
    // clang-format off
    HRESULT (STDMETHODCALLTYPE IAMMediaContent::*const getters[])(BSTR *) = {
        &IAMMediaContent::get_BaseURL,           &IAMMediaContent::get_LogoURL,
        &IAMMediaContent::get_LogoIconURL,       &IAMMediaContent::get_WatermarkURL,
        &IAMMediaContent::get_MoreInfoURL,       &IAMMediaContent::get_MoreInfoBannerImage,
        &IAMMediaContent::get_MoreInfoBannerURL, &IAMMediaContent::get_MoreInfoText,
    };
    // clang-format on
    for (auto getter : getters) {
        Bstr text;
        EXPECT_EQ(E_NOTIMPL, (content.Get()->*getter)(text.out()));
        EXPECT_EQ(nullptr, text.value);
        // Null gives E_NOTIMPL too, not E_POINTER: these getters answer without regard to the
        // argument.
        EXPECT_EQ(E_NOTIMPL, (content.Get()->*getter)(nullptr));
    }
}

TEST_F(MediaContentTest, NoAutomationOnEitherDualInterface)
{
    // Each dual interface brings its own IDispatch base, so both have to be asked separately.
    for (IDispatch *dispatch : {static_cast<IDispatch *>(content.Get()), static_cast<IDispatch *>(markers.Get())}) {
        UINT count = 9;
        EXPECT_EQ(E_NOTIMPL, dispatch->GetTypeInfoCount(&count));
        ITypeInfo *info = nullptr;
        EXPECT_EQ(E_NOTIMPL, dispatch->GetTypeInfo(0, 0, &info));
        EXPECT_EQ(nullptr, info);
        // GetIDsOfNames takes pointers to non-const characters, so the name is a writable array
        // and not a literal.
        WCHAR name[] = L"Title";
        LPOLESTR names[] = {name};
        DISPID id = 0;
        EXPECT_EQ(E_NOTIMPL, dispatch->GetIDsOfNames(IID_NULL, names, 1, 0, &id));
        EXPECT_EQ(E_NOTIMPL, dispatch->Invoke(0, IID_NULL, 0, 0, nullptr, nullptr, nullptr, nullptr));
    }
}

// --- IAMExtendedSeeking ---------------------------------------------------------

TEST_F(MediaContentTest, WithoutChaptersThereIsNoMarker)
{
    LONG value = -5;
    EXPECT_EQ(S_OK, markers->get_ExSeekCapabilities(&value));
    EXPECT_EQ(LONG(AM_EXSEEK_CANSEEK), value);
    EXPECT_EQ(S_OK, markers->get_MarkerCount(&value));
    EXPECT_EQ(0, value);
    // Reset to a number that isn't a valid marker, so the check after the failure shows that the
    // output was left alone.
    value = -5;
    EXPECT_EQ(E_FAIL, markers->get_CurrentMarker(&value));
    EXPECT_EQ(-5, value);
    double time = -1;
    EXPECT_EQ(E_FAIL, markers->GetMarkerTime(1, &time));
    EXPECT_EQ(-1, time);
    Bstr name;
    // A bad marker number gives E_INVALIDARG here but E_FAIL from GetMarkerTime.
    EXPECT_EQ(E_INVALIDARG, markers->GetMarkerName(1, name.out()));
}

TEST_F(MediaContentTest, NullOutPointersAreRefused)
{
    // Makes marker 1 valid, so the failures for it below come from the null pointer and not from a
    // missing chapter.
    ASSERT_EQ(S_OK, chapters->AppendChapter(0, L"a"));
    EXPECT_EQ(E_POINTER, markers->get_ExSeekCapabilities(nullptr));
    EXPECT_EQ(E_POINTER, markers->get_MarkerCount(nullptr));
    EXPECT_EQ(E_POINTER, markers->get_CurrentMarker(nullptr));
    EXPECT_EQ(E_POINTER, markers->GetMarkerTime(1, nullptr));
    // Marker 0 is invalid as well; E_POINTER shows that the pointer is checked before the number.
    EXPECT_EQ(E_POINTER, markers->GetMarkerTime(0, nullptr));
    // The name is optional: a valid marker without an out-pointer succeeds.
    EXPECT_EQ(S_OK, markers->GetMarkerName(1, nullptr));
    EXPECT_EQ(E_INVALIDARG, markers->GetMarkerName(2, nullptr));
}

TEST_F(MediaContentTest, ChaptersMakeMarkersThatCanBeSought)
{
    ASSERT_EQ(S_OK, chapters->AppendChapter(0, L"start"));
    ASSERT_EQ(S_OK, chapters->AppendChapter(60 * SECOND, L"minute"));
    LONG value = 0;
    EXPECT_EQ(S_OK, markers->get_ExSeekCapabilities(&value));
    // The marker bit appears once there are chapters; with an empty bag the mask is
    // AM_EXSEEK_CANSEEK alone.
    EXPECT_EQ(LONG(AM_EXSEEK_CANSEEK | AM_EXSEEK_MARKERSEEK), value);
    EXPECT_EQ(S_OK, markers->get_MarkerCount(&value));
    EXPECT_EQ(2, value);
}

struct CurrentRow {
    REFERENCE_TIME current;
    HRESULT result;
    // For the failing row, 0 is what the test put in before the call, not something the call
    // returned.
    LONG marker;
};

// Chapters at 0 s and 60 s.
const CurrentRow kCurrent[] = {
    {90 * SECOND, S_OK, 2}, {30 * SECOND, S_OK, 1},     {0, S_OK, 1},
    {60 * SECOND, S_OK, 2}, {60 * SECOND - 1, S_OK, 1}, {-1, E_FAIL, 0},
};

TEST_F(MediaContentTest, CurrentMarkerIsTheChapterHoldingTheCurrentPosition)
{
    ASSERT_EQ(S_OK, chapters->AppendChapter(0, L"start"));
    ASSERT_EQ(S_OK, chapters->AppendChapter(60 * SECOND, L"minute"));
    for (const CurrentRow &row : kCurrent) {
        SCOPED_TRACE("current " + std::to_string(row.current));
        filter->m_rtCurrent.store(row.current);
        LONG marker = 0;
        // A chapter includes its own start: 60 s belongs to marker 2 and one unit less to marker
        // 1. The position -1 lies before the first chapter, so no marker holds it.
        EXPECT_EQ(row.result, markers->get_CurrentMarker(&marker));
        EXPECT_EQ(row.marker, marker);
        // The position is only read.
        EXPECT_EQ(row.current, filter->m_rtCurrent.load());
    }
}

TEST_F(MediaContentTest, MarkerTimeIsTheChapterStartInSeconds)
{
    // The later chapter goes in first and stays marker 1, with 15000000 / 10000000 = 1.5 s,
    // because reading a time doesn't sort the bag.
    ASSERT_EQ(S_OK, chapters->AppendChapter(15000000, L"one and a half"));
    ASSERT_EQ(S_OK, chapters->AppendChapter(-SECOND / 4, L"before"));
    double time = 0;
    EXPECT_EQ(S_OK, markers->GetMarkerTime(1, &time));
    // Comparing doubles exactly works because 1.5 and -0.25 have exact binary forms.
    EXPECT_EQ(1.5, time);
    EXPECT_EQ(S_OK, markers->GetMarkerTime(2, &time));
    EXPECT_EQ(-0.25, time);
    // 0 and 3 lie just outside the valid 1 to 2. INT_MIN is the number for which subtracting 1 to
    // get an index would overflow.
    for (LONG marker : {0, 3, -1, INT_MIN, INT_MAX}) {
        SCOPED_TRACE("marker " + std::to_string(marker));
        time = 7;
        EXPECT_EQ(E_FAIL, markers->GetMarkerTime(marker, &time));
        EXPECT_EQ(7, time);
    }
}

TEST_F(MediaContentTest, MarkerNameIsTheChapterName)
{
    ASSERT_EQ(S_OK, chapters->AppendChapter(0, L"first"));
    ASSERT_EQ(S_OK, chapters->AppendChapter(SECOND, L""));
    Bstr name;
    EXPECT_EQ(S_OK, markers->GetMarkerName(1, name.out()));
    EXPECT_EQ(L"first", name.text());
    EXPECT_EQ(S_OK, markers->GetMarkerName(2, name.out()));
    // A chapter with an empty name still yields an allocated string, so null is left to mean that
    // there is no name.
    ASSERT_NE(nullptr, name.value);
    EXPECT_EQ(0u, SysStringLen(name.value));
    for (LONG marker : {0, 3, -1, INT_MIN, INT_MAX}) {
        SCOPED_TRACE("marker " + std::to_string(marker));
        EXPECT_EQ(E_INVALIDARG, markers->GetMarkerName(marker, name.out()));
        // out() cleared the holder before the call, so a non-null value here would mean a string
        // handed out along with a failure.
        EXPECT_EQ(nullptr, name.value);
    }
}

TEST_F(MediaContentTest, OnlyTheCurrentMarkerSortsTheChapters)
{
    ASSERT_EQ(S_OK, chapters->AppendChapter(60 * SECOND, L"later"));
    ASSERT_EQ(S_OK, chapters->AppendChapter(0, L"earlier"));

    // Count, time and name read the bag in its present order.
    LONG count = 0;
    EXPECT_EQ(S_OK, markers->get_MarkerCount(&count));
    EXPECT_EQ(2, count);
    double time = 0;
    EXPECT_EQ(S_OK, markers->GetMarkerTime(1, &time));
    EXPECT_EQ(60.0, time);
    Bstr name;
    EXPECT_EQ(S_OK, markers->GetMarkerName(1, name.out()));
    EXPECT_EQ(L"later", name.text());

    filter->m_rtCurrent.store(30 * SECOND);
    LONG marker = 0;
    // Sorting the bag is a side effect of this call: the chapter at 0 s moves to the front and
    // becomes marker 1, though it was added second. A marker number obtained earlier may name
    // another chapter afterwards.
    EXPECT_EQ(S_OK, markers->get_CurrentMarker(&marker));
    EXPECT_EQ(1, marker);

    // Marker numbers now follow the sorted order.
    EXPECT_EQ(S_OK, markers->GetMarkerName(1, name.out()));
    EXPECT_EQ(L"earlier", name.text());
    EXPECT_EQ(S_OK, markers->GetMarkerTime(2, &time));
    EXPECT_EQ(60.0, time);
}

TEST_F(MediaContentTest, PlaybackSpeedIsNotImplemented)
{
    EXPECT_EQ(E_NOTIMPL, markers->put_PlaybackSpeed(2.0));
    double speed = 3;
    EXPECT_EQ(E_NOTIMPL, markers->get_PlaybackSpeed(&speed));
    EXPECT_EQ(3, speed);
    // A null pointer doesn't change the answer, so E_NOTIMPL takes precedence over E_POINTER here.
    EXPECT_EQ(E_NOTIMPL, markers->get_PlaybackSpeed(nullptr));
}

}  // namespace
