// IDSMChapterBagImpl through IDSMChapterBag, on an object that inherits it.

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "tests/metadata/alloc_failure.h"
#include "tests/metadata/com_holders.h"
#include "tests/metadata/test_bags.h"

namespace {

// REFERENCE_TIME counts in units of 100 ns, so a second is 10,000,000 of them. Tests that only
// care about order use bare small numbers instead.
constexpr REFERENCE_TIME kSecond = 10000000;
constexpr REFERENCE_TIME kMinTime = std::numeric_limits<REFERENCE_TIME>::min();
constexpr REFERENCE_TIME kMaxTime = std::numeric_limits<REFERENCE_TIME>::max();

// Holds one fresh object per test in two ways: m_pBag is the interface under test, m_pObject
// reaches the stored entries and the sort flag directly. Checks that must not disturb the bag go
// through m_pObject.
class ChapterBagTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_pObject = new CTestBags;
        ASSERT_EQ(S_OK, m_pObject->QueryInterface(IID_IDSMChapterBag, m_pBag.ppv()));
    }

    // Appends one chapter per time, named "c0", "c1", ... in appending order.
    void AppendAll(const std::vector<REFERENCE_TIME> &times)
    {
        for (size_t i = 0; i < times.size(); ++i)
            ASSERT_EQ(S_OK, m_pBag->AppendChapter(times[i], (L"c" + std::to_wstring(i)).c_str()));
    }

    // Reads the stored entries in their present order without calling the interface, so looking at
    // them neither sorts the bag nor touches its flag. Names works the same way, and together they
    // show where each appended chapter has moved.
    std::vector<REFERENCE_TIME> Times() const
    {
        std::vector<REFERENCE_TIME> times;
        for (const ChapterEntry &c : m_pObject->Chapters())
            times.push_back(c.rt);
        return times;
    }

    std::vector<std::wstring> Names() const
    {
        std::vector<std::wstring> names;
        for (const ChapterEntry &c : m_pObject->Chapters())
            names.push_back(c.name);
        return names;
    }

    REFERENCE_TIME TimeAt(DWORD index)
    {
        // A call that writes nothing leaves this odd value, which matches none of the expected
        // times.
        REFERENCE_TIME rt = -12345;
        EXPECT_EQ(S_OK, m_pBag->GetChapter(index, &rt, nullptr));
        return rt;
    }

    CComPtr<CTestBags> m_pObject;
    CComPtr<IDSMChapterBag> m_pBag;
};

TEST_F(ChapterBagTest, FaceOfTheObject)
{
    CComPtr<IUnknown> unknown;
    ASSERT_EQ(S_OK, m_pBag->QueryInterface(IID_IUnknown, unknown.ppv()));
    CComPtr<IDSMChapterBag> again;
    ASSERT_EQ(S_OK, unknown->QueryInterface(IID_IDSMChapterBag, again.ppv()));
    EXPECT_EQ(m_pBag.Get(), again.Get());
    // The four references are those held by m_pObject, m_pBag, unknown and again. A QueryInterface
    // that failed to count, or counted twice, would change the sum.
    EXPECT_EQ(4u, m_pObject->RefCount());
}

TEST_F(ChapterBagTest, EmptyBag)
{
    EXPECT_EQ(0u, m_pBag->GetChapterCount());
    EXPECT_FALSE(m_pObject->ChaptersSorted());
    // The value 777 and the null name show that neither the refused GetChapter nor the fruitless
    // FindChapter writes to its outputs.
    REFERENCE_TIME rt = 777;
    CBstrHolder name;
    EXPECT_EQ(E_INVALIDARG, m_pBag->GetChapter(0, &rt, &name));
    EXPECT_EQ(E_INVALIDARG, m_pBag->SetChapter(0, 1, L"x"));
    EXPECT_EQ(E_INVALIDARG, m_pBag->RemoveChapter(0));
    EXPECT_EQ(-1, m_pBag->FindChapter(&rt, &name));
    EXPECT_EQ(777, rt);
    EXPECT_EQ(nullptr, name.Get());
    EXPECT_EQ(S_OK, m_pBag->RemoveAllChapters());
}

TEST_F(ChapterBagTest, AppendAndGet)
{
    ASSERT_EQ(S_OK, m_pBag->AppendChapter(5 * kSecond, L"Intro"));
    ASSERT_EQ(S_OK, m_pBag->AppendChapter(-3, nullptr));
    ASSERT_EQ(2u, m_pBag->GetChapterCount());

    REFERENCE_TIME rt = 0;
    CBstrHolder name;
    EXPECT_EQ(S_OK, m_pBag->GetChapter(0, &rt, &name));
    EXPECT_EQ(5 * kSecond, rt);
    EXPECT_EQ(L"Intro", name.Text());

    // A null name leaves the empty name of a new entry.
    EXPECT_EQ(S_OK, m_pBag->GetChapter(1, &rt, &name));
    EXPECT_EQ(-3, rt);
    ASSERT_NE(nullptr, name.Get());
    EXPECT_EQ(0u, SysStringLen(name.Get()));

    // Either output may be left out.
    EXPECT_EQ(S_OK, m_pBag->GetChapter(0, nullptr, nullptr));
    EXPECT_EQ(S_OK, m_pBag->GetChapter(0, nullptr, &name));
    EXPECT_EQ(L"Intro", name.Text());
    EXPECT_EQ(E_INVALIDARG, m_pBag->GetChapter(2, &rt, nullptr));
    // Read as a signed 32-bit number this index is -1, which a signed "less than the count" test
    // would let through.
    EXPECT_EQ(E_INVALIDARG, m_pBag->GetChapter(0xFFFFFFFFu, &rt, nullptr));
}

TEST_F(ChapterBagTest, CreationNumbersComeFromOneCounterForAllBags)
{
    CComPtr<CTestBags> other = new CTestBags;
    ASSERT_EQ(S_OK, m_pBag->AppendChapter(0, L"a"));
    ASSERT_EQ(S_OK, other->AppendChapter(0, L"b"));
    ASSERT_EQ(S_OK, m_pBag->AppendChapter(0, L"c"));
    ASSERT_EQ(S_OK, m_pBag->SetChapter(0, 4, L"a2"));

    // Only differences are compared, because the counter is shared by all bags and earlier tests
    // in the same process may have advanced it. With a at n, b in the other bag takes n + 1 and c
    // takes n + 2.
    const LONG first = m_pObject->Chapters()[0].order;
    EXPECT_EQ(first + 1, other->Chapters()[0].order);
    EXPECT_EQ(first + 2, m_pObject->Chapters()[1].order);
    // SetChapter keeps the number.
    EXPECT_EQ(first, m_pObject->Chapters()[0].order);
}

TEST_F(ChapterBagTest, SetChapter)
{
    AppendAll({10, 20});
    EXPECT_EQ(S_OK, m_pBag->SetChapter(1, 5, L"renamed"));
    EXPECT_EQ(S_OK, m_pBag->SetChapter(0, -7, nullptr));
    EXPECT_EQ((std::vector<REFERENCE_TIME>{-7, 5}), Times());
    // A null name keeps the old one.
    EXPECT_EQ((std::vector<std::wstring>{L"c0", L"renamed"}), Names());
    // An empty string is a name like any other and replaces "c0"; only a null pointer means that
    // the name stays.
    EXPECT_EQ(S_OK, m_pBag->SetChapter(0, 1, L""));
    EXPECT_EQ((std::vector<std::wstring>{L"", L"renamed"}), Names());

    // Index 2 equals the count, the first one out of range. The times are read again to show that
    // the refused call changed nothing.
    EXPECT_EQ(E_INVALIDARG, m_pBag->SetChapter(2, 99, L"x"));
    EXPECT_EQ((std::vector<REFERENCE_TIME>{1, 5}), Times());
}

TEST_F(ChapterBagTest, GetChapterDoesNotSortButFindChapterDoes)
{
    // 20 s, 0 s and 10 s, appended in that order.
    AppendAll({20 * kSecond, 0, 10 * kSecond});
    // The first entry is read twice so that a sort done by the first call would show in the
    // second: it would then return 0 instead of 20 s.
    EXPECT_EQ(20 * kSecond, TimeAt(0));
    EXPECT_EQ(20 * kSecond, TimeAt(0));

    struct Case {
        REFERENCE_TIME searched;
        LONG index;
        REFERENCE_TIME written;
        std::wstring name;
    };
    // Sorted, the bag is 0 s (c1), 10 s (c2), 20 s (c0). A search for 15 s therefore gives index 1
    // and writes back 10 s, the start of the chapter that contains it. Times before 0 give -1 and
    // come back unchanged.
    const Case cases[] = {
        {15 * kSecond, 1, 10 * kSecond, L"c2"},
        {25 * kSecond, 2, 20 * kSecond, L"c0"},
        {-1, -1, -1, L""},
        {-1 * kSecond, -1, -1 * kSecond, L""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.searched);
        REFERENCE_TIME rt = c.searched;
        CBstrHolder name;
        EXPECT_EQ(c.index, m_pBag->FindChapter(&rt, &name));
        EXPECT_EQ(c.written, rt);
        EXPECT_EQ(c.name, name.Text());
    }
    EXPECT_EQ(0, TimeAt(0));
    EXPECT_EQ((std::vector<REFERENCE_TIME>{0, 10 * kSecond, 20 * kSecond}), Times());
}

TEST_F(ChapterBagTest, SortChaptersReportsWhetherItHadToSort)
{
    // The flag starts clear even with nothing to sort, so the first call on an empty bag answers
    // S_OK and only the second S_FALSE.
    EXPECT_EQ(S_OK, m_pBag->SortChapters());
    EXPECT_EQ(S_FALSE, m_pBag->SortChapters());

    AppendAll({3, 1, 2});
    EXPECT_EQ(S_OK, m_pBag->SortChapters());
    EXPECT_EQ(S_FALSE, m_pBag->SortChapters());
    EXPECT_EQ((std::vector<REFERENCE_TIME>{1, 2, 3}), Times());

    // Each of these clears the flag, even when the order stays right.
    ASSERT_EQ(S_OK, m_pBag->SetChapter(2, 3, nullptr));
    EXPECT_EQ(S_OK, m_pBag->SortChapters());
    ASSERT_EQ(S_OK, m_pBag->AppendChapter(100, L"last"));
    EXPECT_EQ(S_OK, m_pBag->SortChapters());
    ASSERT_EQ(S_OK, m_pBag->RemoveAllChapters());
    EXPECT_EQ(S_OK, m_pBag->SortChapters());

    // A refused SetChapter leaves the flag set.
    EXPECT_EQ(E_INVALIDARG, m_pBag->SetChapter(0, 1, nullptr));
    EXPECT_EQ(S_FALSE, m_pBag->SortChapters());
}

TEST_F(ChapterBagTest, RemoveChapterKeepsTheSortFlagAsItWas)
{
    // Taking an entry out of a sorted list leaves the rest in order, so a set flag may stay set.
    AppendAll({1, 2, 3, 4});
    ASSERT_EQ(S_OK, m_pBag->SortChapters());
    EXPECT_EQ(S_OK, m_pBag->RemoveChapter(1));
    EXPECT_TRUE(m_pObject->ChaptersSorted());
    EXPECT_EQ(S_FALSE, m_pBag->SortChapters());
    EXPECT_EQ((std::vector<std::wstring>{L"c0", L"c2", L"c3"}), Names());

    // This clears the flag and leaves the times 9, 3, 4. Removing index 2 must not set it again:
    // 9, 3 is still out of order, and the next sort has to swap c0 and c2.
    ASSERT_EQ(S_OK, m_pBag->SetChapter(0, 9, nullptr));
    EXPECT_EQ(S_OK, m_pBag->RemoveChapter(2));
    EXPECT_FALSE(m_pObject->ChaptersSorted());
    EXPECT_EQ((std::vector<std::wstring>{L"c0", L"c2"}), Names());
    EXPECT_EQ(E_INVALIDARG, m_pBag->RemoveChapter(2));
    EXPECT_EQ(S_OK, m_pBag->SortChapters());
    EXPECT_EQ((std::vector<std::wstring>{L"c2", L"c0"}), Names());
}

TEST_F(ChapterBagTest, EqualTimesSortByCreationNotByPosition)
{
    AppendAll({10, 10, 10});
    ASSERT_EQ(S_OK, m_pBag->SortChapters());
    EXPECT_EQ((std::vector<std::wstring>{L"c0", L"c1", L"c2"}), Names());

    // Move c2 to the front, then give it back the shared time: it returns to
    // its place by creation number, not by where it stands now.
    ASSERT_EQ(S_OK, m_pBag->SetChapter(2, 5, nullptr));
    ASSERT_EQ(S_OK, m_pBag->SortChapters());
    EXPECT_EQ((std::vector<std::wstring>{L"c2", L"c0", L"c1"}), Names());
    // Now c2, c0 and c1 stand in that order, all at 10. A stable sort by time alone would leave
    // them so; comparing the creation numbers as well brings back c0, c1, c2.
    ASSERT_EQ(S_OK, m_pBag->SetChapter(0, 10, nullptr));
    ASSERT_EQ(S_OK, m_pBag->SortChapters());
    EXPECT_EQ((std::vector<std::wstring>{L"c0", L"c1", L"c2"}), Names());
}

TEST_F(ChapterBagTest, TimesCompareAsSigned64BitValues)
{
    // The extremes catch comparisons that go wrong on them: subtracting kMinTime from kMaxTime
    // overflows, an unsigned comparison puts -1 after kMaxTime, and one cut to 32 bits sees
    // kMinTime as 0.
    AppendAll({kMaxTime, 0, kMinTime, -1, 1, kMinTime + 1});
    ASSERT_EQ(S_OK, m_pBag->SortChapters());
    EXPECT_EQ((std::vector<REFERENCE_TIME>{kMinTime, kMinTime + 1, -1, 0, 1, kMaxTime}), Times());
}

TEST_F(ChapterBagTest, SortOrderOfManyChapters)
{
    std::mt19937 random(1234);
    // Only 101 different times for 2000 chapters, so about 20 share each one and the order by
    // creation number is tested along with the order by time. The fixed seed keeps the run
    // repeatable.
    std::uniform_int_distribution<REFERENCE_TIME> time(-50, 50);
    for (int i = 0; i < 2000; ++i)
        ASSERT_EQ(S_OK, m_pBag->AppendChapter(time(random), L"x"));
    ASSERT_EQ(S_OK, m_pBag->SortChapters());
    const std::vector<ChapterEntry> &chapters = m_pObject->Chapters();
    ASSERT_EQ(2000u, chapters.size());
    for (size_t i = 1; i < chapters.size(); ++i) {
        const bool ordered = chapters[i - 1].rt < chapters[i].rt ||
                             (chapters[i - 1].rt == chapters[i].rt && chapters[i - 1].order < chapters[i].order);
        ASSERT_TRUE(ordered) << "at " << i;
    }
}

TEST_F(ChapterBagTest, FindChapterWithoutATimePointer)
{
    AppendAll({0, 10});
    CBstrHolder name;
    EXPECT_EQ(-1, m_pBag->FindChapter(nullptr, &name));
    EXPECT_EQ(nullptr, name.Get());
    // Nothing is done, not even the sort.
    EXPECT_FALSE(m_pObject->ChaptersSorted());
}

TEST_F(ChapterBagTest, FindChapterName)
{
    AppendAll({0, 10});
    // The time is both input and output: 12 goes in as the time searched and 10 comes out as the
    // start of the chapter found.
    REFERENCE_TIME rt = 12;
    EXPECT_EQ(1, m_pBag->FindChapter(&rt, nullptr));
    EXPECT_EQ(10, rt);

    rt = 3;
    CBstrHolder name;
    EXPECT_EQ(0, m_pBag->FindChapter(&rt, &name));
    EXPECT_EQ(0, rt);
    EXPECT_EQ(L"c0", name.Text());
}

// Start times (appended in this order, already sorted), a searched time,
// the index expected and the time written back. The duplicate cases name the
// chapter the halving meets first, worked out by hand.
struct FindCase {
    const char *what;
    std::vector<REFERENCE_TIME> starts;
    REFERENCE_TIME searched;
    LONG index;
};

// gtest finds this function through the namespace of FindCase, so the two must stay together.
// Without it a failing case would be printed as raw bytes.
void PrintTo(const FindCase &c, std::ostream *os) { *os << c.what; }

class FindChapterTable : public ChapterBagTest, public ::testing::WithParamInterface<FindCase> {};

TEST_P(FindChapterTable, Finds)
{
    const FindCase &c = GetParam();
    AppendAll(c.starts);
    REFERENCE_TIME rt = c.searched;
    CBstrHolder name;
    EXPECT_EQ(c.index, m_pBag->FindChapter(&rt, &name));
    if (c.index < 0) {
        EXPECT_EQ(c.searched, rt);
        EXPECT_EQ(nullptr, name.Get());
    } else {
        EXPECT_EQ(c.starts[static_cast<size_t>(c.index)], rt);
        // The starts are appended in sorted order and equal ones keep their creation order, so the
        // sort moves nothing and index i still carries the name "c" plus i. The name thus also
        // tells which of several equal chapters was found.
        EXPECT_EQ(L"c" + std::to_wstring(c.index), name.Text());
    }
}

// The duplicate cases fix which equal entry is returned. In {0, 10, 10, 10, 20} the middle of
// indexes 0 to 4 is 2, so 10 gives 2, where a search for the last entry not after the time would
// give 3. A time at or after the last start gives the last index: 9 in {0, 5, 5, 9, 9, 9} expects
// 5. A change of search method can keep every other case right and still fail these.
const FindCase kFindCases[] = {
    {"one, before", {10}, 9, -1},
    {"one, at", {10}, 10, 0},
    {"one, after", {10}, kMaxTime, 0},
    {"two, before", {0, 10}, -5, -1},
    {"two, at first", {0, 10}, 0, 0},
    {"two, inside first", {0, 10}, 3, 0},
    {"two, at last", {0, 10}, 10, 1},
    {"three, lowest time", {0, 10, 20}, kMinTime, -1},
    {"three, just before second", {0, 10, 20}, 9, 0},
    {"three, at second", {0, 10, 20}, 10, 1},
    {"three, just before last", {0, 10, 20}, 19, 1},
    {"three, at last", {0, 10, 20}, 20, 2},
    {"five, between 3 and 4", {0, 10, 20, 30, 40}, 35, 3},
    {"five, between 1 and 2", {0, 10, 20, 30, 40}, 12, 1},
    {"negative times", {-30, -20, -10}, -15, 1},
    {"equal run, met in the middle", {0, 10, 10, 10, 20}, 10, 2},
    {"equal run, after it", {0, 10, 10, 10, 20}, 15, 3},
    {"equal run, before it", {0, 10, 10, 10, 20}, 5, 0},
    {"equal pair, the later one met", {0, 5, 5, 9, 9, 9}, 5, 2},
    {"equal run at the end, the last", {0, 5, 5, 9, 9, 9}, 9, 5},
    {"equal run, the first one met", {0, 2, 5, 5, 9}, 5, 2},
    {"all equal, at", {10, 10}, 10, 1},
    {"all equal, before", {10, 10, 10}, 5, -1},
    {"equal run at the start", {0, 0, 0, 5}, 0, 1},
    {"long equal run", {0, 5, 5, 5, 5, 5, 9}, 5, 3},
};

INSTANTIATE_TEST_SUITE_P(Cases, FindChapterTable, ::testing::ValuesIn(kFindCases),
                         [](const ::testing::TestParamInfo<FindCase> &info) {
                             // gtest accepts only letters, digits and underscores in these names,
                             // so "one, at" becomes "one__at". The results must also be unique:
                             // two descriptions that differ only in punctuation would collide.
                             std::string name = info.param.what;
                             for (char &ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return name;
                         });

// Against a plain scan of the sorted starts: an exact hit is some chapter
// with that start; otherwise the last chapter starting before the time, or
// -1 before the first.
TEST_F(ChapterBagTest, FindChapterAgreesWithAScan)
{
    std::mt19937 random(99);
    for (int round = 0; round < 200; ++round) {
        ASSERT_EQ(S_OK, m_pBag->RemoveAllChapters());
        // At least one chapter per round, because starts.back() below needs a non-empty list.
        std::uniform_int_distribution<int> count(1, 40);
        // A narrow range makes equal starts common.
        std::uniform_int_distribution<REFERENCE_TIME> time(0, round % 2 ? 30 : 1000);
        const int n = count(random);
        for (int i = 0; i < n; ++i)
            ASSERT_EQ(S_OK, m_pBag->AppendChapter(time(random), nullptr));
        // Sorting first makes the copied starts line up with the indexes FindChapter returns,
        // which refer to the sorted bag.
        ASSERT_EQ(S_OK, m_pBag->SortChapters());
        const std::vector<REFERENCE_TIME> starts = Times();

        // Starts are never negative, so -2 and -1 always fall before the first chapter, and the
        // last two values fall after the last one. Every time between is tried as well.
        for (REFERENCE_TIME searched = -2; searched <= starts.back() + 2; ++searched) {
            bool exact = false;
            LONG lastBefore = -1;
            for (size_t i = 0; i < starts.size(); ++i) {
                exact = exact || starts[i] == searched;
                // For starts 4, 7, 7, 12 and a time of 9 this ends at 2, the later of the two
                // sevens. The equality matters only for exact hits, where lastBefore is not used.
                if (starts[i] <= searched)
                    lastBefore = static_cast<LONG>(i);
            }
            REFERENCE_TIME rt = searched;
            const LONG found = m_pBag->FindChapter(&rt, nullptr);
            // On an exact hit the scan cannot say which of several equal chapters the search
            // meets, so only the start is compared; the table above fixes the index.
            if (exact) {
                ASSERT_GE(found, 0) << "round " << round << " time " << searched;
                ASSERT_EQ(searched, starts[static_cast<size_t>(found)]);
            } else {
                ASSERT_EQ(lastBefore, found) << "round " << round << " time " << searched;
            }
            ASSERT_EQ(found < 0 ? searched : starts[static_cast<size_t>(found)], rt);
        }
    }
}

TEST_F(ChapterBagTest, NamesThatCannotBeAllocated)
{
    AppendAll({0, 10});
    REFERENCE_TIME rt = 55;
    CBstrHolder name;
    {
        // From here to the closing brace every string allocation through the replaced functions
        // fails. The chapters are appended before it, and ordinary C++ allocations are not
        // affected.
        CAllocFailure failure(0);
        EXPECT_EQ(E_OUTOFMEMORY, m_pBag->GetChapter(1, &rt, &name));
        // GetChapter must get the name before it writes the time, so that a failed call leaves
        // both outputs alone.
        EXPECT_EQ(55, rt);
        EXPECT_EQ(nullptr, name.Get());

        // FindChapter can only answer with an index: it reports no chapter.
        rt = 12;
        EXPECT_EQ(-1, m_pBag->FindChapter(&rt, &name));
        EXPECT_EQ(12, rt);
        EXPECT_EQ(nullptr, name.Get());
        // One refusal from GetChapter and one from FindChapter: both really asked for a string, so
        // neither failed for another reason.
        EXPECT_EQ(2, failure.Refused());

        // Without a name nothing needs allocating.
        EXPECT_EQ(1, m_pBag->FindChapter(&rt, nullptr));
        EXPECT_EQ(10, rt);
    }
}

TEST_F(ChapterBagTest, RemoveAllChapters)
{
    AppendAll({1, 2, 3});
    ASSERT_EQ(S_OK, m_pBag->SortChapters());
    EXPECT_EQ(S_OK, m_pBag->RemoveAllChapters());
    EXPECT_EQ(0u, m_pBag->GetChapterCount());
    // Unlike RemoveChapter, this clears the flag although the bag was sorted just before.
    EXPECT_FALSE(m_pObject->ChaptersSorted());
    // Time 2 was the start of a chapter until the removal, so -1 shows that no old entry is still
    // found.
    REFERENCE_TIME rt = 2;
    EXPECT_EQ(-1, m_pBag->FindChapter(&rt, nullptr));
    EXPECT_EQ(2, rt);
}

}  // namespace
