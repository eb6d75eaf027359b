// CMediaType and the media-type helpers: a value type over AM_MEDIA_TYPE
// that owns its format block and pUnk reference.
#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "platform/base/media_type.h"
#include "tests/platform/base_test_filters.h"

namespace {

using tl_test::AudioFloat;
using tl_test::AudioPcm;
using tl_test::CountingUnknown;
using tl_test::MakeType;

// Copies the format block into a vector so that two formats can be compared by value. A length of
// zero gives an empty vector without touching pbFormat, which may then be null.
std::vector<BYTE> FormatBytes(const AM_MEDIA_TYPE &mt)
{
    return mt.cbFormat ? std::vector<BYTE>(mt.pbFormat, mt.pbFormat + mt.cbFormat) : std::vector<BYTE>();
}

TEST(CMediaType, NewTypeHasFixedSizeOneAndNothingElse)
{
    CMediaType mt;
    EXPECT_EQ(mt.majortype, GUID_NULL);
    EXPECT_EQ(mt.subtype, GUID_NULL);
    EXPECT_EQ(mt.formattype, GUID_NULL);
    EXPECT_EQ(mt.bFixedSizeSamples, TRUE);
    EXPECT_EQ(mt.lSampleSize, 1u);
    EXPECT_EQ(mt.bTemporalCompression, FALSE);
    EXPECT_EQ(mt.pUnk, nullptr);
    EXPECT_EQ(mt.cbFormat, 0u);
    EXPECT_EQ(mt.pbFormat, nullptr);
    // Validity depends on the major type: with GUID_NULL there the type is not valid, while the
    // audio type below is valid with nothing but its major type set.
    EXPECT_FALSE(mt.IsValid());
    EXPECT_TRUE(mt.IsPartiallySpecified());
    EXPECT_EQ(mt.GetSampleSize(), 1u);

    CMediaType audio(&MEDIATYPE_Audio);
    EXPECT_EQ(audio.majortype, MEDIATYPE_Audio);
    EXPECT_TRUE(audio.IsValid());
    EXPECT_EQ(audio.lSampleSize, 1u);
}

TEST(CMediaType, CopyDeepCopiesTheFormatAndAddsAReferenceToPUnk)
{
    // The counter stands outside the inner scope so that it outlives the types that point to it
    // and its count can still be read once they are destroyed.
    CountingUnknown unk;
    {
        CMediaType original = AudioPcm();
        // Writing the member directly takes no reference, so the AddRef has to be made by hand.
        // Without it the destructor would release a reference that was never counted.
        original.pUnk = &unk;
        unk.AddRef();  // the reference the type owns
        original.SetSampleSize(4);
        original.SetTemporalCompression(TRUE);

        CMediaType copy(original);
        // One reference belongs to the original and one to the copy.
        EXPECT_EQ(unk.refs, 2u);
        EXPECT_NE(copy.pbFormat, original.pbFormat);
        EXPECT_EQ(FormatBytes(copy), FormatBytes(original));
        EXPECT_EQ(copy.lSampleSize, 4u);
        EXPECT_EQ(copy.bTemporalCompression, TRUE);
        EXPECT_TRUE(copy == original);

        // The copy is independent of the original's block.
        copy.pbFormat[0] = 0x7F;
        // The PCM test format is the bytes 1, 2, 3, so the original still starts with 1 after the
        // copy's first byte became 0x7F.
        EXPECT_EQ(original.pbFormat[0], 1);
        EXPECT_FALSE(copy == original);

        CMediaType assigned;
        assigned = original;
        EXPECT_EQ(unk.refs, 3u);
        EXPECT_EQ(FormatBytes(assigned), FormatBytes(original));
    }
    // The end of the scope destroyed three types, each giving up one reference, which takes the
    // count from 3 to 0.
    EXPECT_EQ(unk.refs, 0u);
}

TEST(CMediaType, AssignmentFreesTheOldFormatAndSurvivesSelfAssignment)
{
    // The target starts with a format and a subtype of its own, so the assignment has something to
    // replace.
    CMediaType target = AudioFloat();
    const CMediaType source = AudioPcm();
    target = source;
    EXPECT_EQ(FormatBytes(target), (std::vector<BYTE>{1, 2, 3}));
    EXPECT_EQ(target.subtype, MEDIASUBTYPE_PCM);

    // Through the alias, source and target are one object. Code that freed the target's block
    // before copying from the source would read freed memory here, so the bytes 1, 2, 3 must come
    // through both operator= and Set.
    CMediaType &alias = target;
    target = alias;
    EXPECT_EQ(FormatBytes(target), (std::vector<BYTE>{1, 2, 3}));
    EXPECT_EQ(target.Set(alias), S_OK);
    EXPECT_EQ(FormatBytes(target), (std::vector<BYTE>{1, 2, 3}));

    // From a plain structure too.
    AM_MEDIA_TYPE plain = source;
    // The plain structure is a member-by-member copy that borrows the block of source and owns
    // nothing, so it must not be freed. The assignment has to allocate a block of its own, which
    // the pointer comparison below confirms.
    CMediaType fromPlain;
    fromPlain = plain;
    EXPECT_TRUE(fromPlain == source);
    EXPECT_NE(fromPlain.pbFormat, source.pbFormat);
}

TEST(CMediaType, SetReleasesTheOldPUnkAfterTakingTheNewOne)
{
    // Locals are destroyed in reverse order, so declaring the counters first keeps them in
    // existence while the types below release their references.
    CountingUnknown first;
    CountingUnknown second;
    CMediaType target;
    target.pUnk = &first;
    first.AddRef();
    CMediaType source;
    source.pUnk = &second;
    second.AddRef();

    // Set drops the target's reference to first, from 1 to 0, and adds one to second, from 1 to 2,
    // because source keeps its own.
    EXPECT_EQ(target.Set(source), S_OK);
    EXPECT_EQ(first.refs, 0u);
    EXPECT_EQ(second.refs, 2u);
    EXPECT_EQ(target.pUnk, &second);
    // Resetting a type gives up only its own reference: second goes from 2 to 1, and the one left
    // belongs to source.
    target.InitMediaType();
    EXPECT_EQ(second.refs, 1u);
    EXPECT_EQ(target.pUnk, nullptr);
}

TEST(CMediaType, MoveTakesTheFormatAndLeavesANewType)
{
    CMediaType source = AudioPcm();
    // The address is kept because a move must hand over this very block; equal bytes alone would
    // not tell a move from a copy.
    BYTE *block = source.pbFormat;
    CMediaType moved(std::move(source));
    EXPECT_EQ(moved.pbFormat, block);
    // The source must let go of the block, or both destructors would free it. It returns to the
    // state of a new type, including a sample size of 1 and not 0.
    EXPECT_EQ(source.pbFormat, nullptr);
    EXPECT_EQ(source.cbFormat, 0u);
    EXPECT_EQ(source.majortype, GUID_NULL);
    EXPECT_EQ(source.lSampleSize, 1u);

    CMediaType target = AudioFloat();
    target = std::move(moved);
    EXPECT_EQ(target.pbFormat, block);
    EXPECT_EQ(moved.pbFormat, nullptr);

    // A vector of types copies and moves them as values.
    std::vector<CMediaType> types{AudioPcm(), AudioFloat()};
    // The list is now PCM, float, PCM, since target received the moved PCM format. Erasing the
    // first entry shifts the others down and leaves float, PCM.
    types.push_back(target);
    types.erase(types.begin());
    EXPECT_TRUE(types[0] == AudioFloat());
    EXPECT_TRUE(types[1] == AudioPcm());
}

TEST(CMediaType, EqualityComparesTypesAndFormatOnly)
{
    const CMediaType base = AudioPcm();
    struct Case {
        const char *what;
        CMediaType other;
        bool equal;
    };
    // These three variants keep the GUIDs and the format bytes of base and change only the size
    // and compression fields, which equality has to ignore.
    CMediaType sampleSizeDiffers = base;
    sampleSizeDiffers.SetSampleSize(4096);
    CMediaType variable = base;
    variable.SetVariableSize();
    CMediaType temporal = base;
    temporal.SetTemporalCompression(TRUE);
    // Each unequal row changes one compared property. The bytes {1, 2} are a prefix of the base
    // format, so only the length tells them apart, while {1, 2, 4} has the same length and differs
    // only in its last byte.
    const Case cases[] = {
        {"identical", AudioPcm(), true},
        {"sample size", sampleSizeDiffers, true},
        {"variable size", variable, true},
        {"temporal compression", temporal, true},
        {"major type", MakeType(MEDIATYPE_Video, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx, {1, 2, 3}), false},
        {"subtype", MakeType(MEDIATYPE_Audio, MEDIASUBTYPE_IEEE_FLOAT, FORMAT_WaveFormatEx, {1, 2, 3}), false},
        {"format type", MakeType(MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_None, {1, 2, 3}), false},
        {"format length", MakeType(MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx, {1, 2}), false},
        {"format bytes", MakeType(MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx, {1, 2, 4}), false},
        {"no format", MakeType(MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx), false},
    };
    // Both operators and both operand orders are tried, so that != stays the exact opposite of ==
    // and the result does not depend on which side a type stands.
    for (const Case &c : cases) {
        EXPECT_EQ(base == c.other, c.equal) << c.what;
        EXPECT_EQ(base != c.other, !c.equal) << c.what;
        EXPECT_EQ(c.other == base, c.equal) << c.what;
    }
}

TEST(CMediaType, FormatBufferOperations)
{
    CMediaType mt;
    const BYTE bytes[] = {10, 20, 30, 40};
    EXPECT_TRUE(mt.SetFormat(bytes, 4));
    EXPECT_EQ(mt.FormatLength(), 4u);
    EXPECT_EQ(FormatBytes(mt), (std::vector<BYTE>{10, 20, 30, 40}));
    EXPECT_EQ(mt.Format(), mt.pbFormat);

    // Growing keeps the leading bytes, shrinking keeps what fits.
    BYTE *grown = mt.ReallocFormatBuffer(6);
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(mt.cbFormat, 6u);
    // Only the four old bytes are compared; the test expects nothing of the two bytes added at the
    // end.
    EXPECT_EQ(std::vector<BYTE>(grown, grown + 4), (std::vector<BYTE>{10, 20, 30, 40}));
    BYTE *shrunk = mt.ReallocFormatBuffer(2);
    ASSERT_NE(shrunk, nullptr);
    EXPECT_EQ(FormatBytes(mt), (std::vector<BYTE>{10, 20}));

    // The same length gives the same block back.
    EXPECT_EQ(mt.AllocFormatBuffer(2), shrunk);
    BYTE *fresh = mt.AllocFormatBuffer(8);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(mt.cbFormat, 8u);

    // Setting the format from its own block, and from a part of it.
    std::memcpy(fresh, "abcdefgh", 8);
    // Source and destination are the same block here, so SetFormat must not free or overwrite the
    // old bytes before it has taken them.
    EXPECT_TRUE(mt.SetFormat(mt.pbFormat, mt.cbFormat));
    EXPECT_EQ(std::memcmp(mt.pbFormat, "abcdefgh", 8), 0);
    // Offset 2 and length 3 pick c, d, e out of abcdefgh. The length changes from 8 to 3 while the
    // source still points into the old block.
    EXPECT_TRUE(mt.SetFormat(mt.pbFormat + 2, 3));
    EXPECT_EQ(FormatBytes(mt), (std::vector<BYTE>{'c', 'd', 'e'}));

    // A null source with a length is refused and keeps the block.
    EXPECT_FALSE(mt.SetFormat(nullptr, 3));
    EXPECT_EQ(mt.cbFormat, 3u);

    // Length 0 frees the block.
    EXPECT_TRUE(mt.SetFormat(nullptr, 0));
    EXPECT_EQ(mt.pbFormat, nullptr);
    EXPECT_EQ(mt.cbFormat, 0u);
    // The block is filled again before each way of freeing it, so there is something to free. From
    // AllocFormatBuffer(0) a null result means an empty format, not a failed allocation.
    EXPECT_TRUE(mt.SetFormat(bytes, 4));
    EXPECT_EQ(mt.AllocFormatBuffer(0), nullptr);
    EXPECT_EQ(mt.cbFormat, 0u);
    EXPECT_TRUE(mt.SetFormat(bytes, 4));
    mt.ResetFormatBuffer();
    EXPECT_EQ(mt.pbFormat, nullptr);
    EXPECT_EQ(mt.cbFormat, 0u);
}

TEST(CMediaType, SampleSizeAndCompressionFlags)
{
    CMediaType mt;
    mt.SetSampleSize(20480);
    EXPECT_TRUE(mt.IsFixedSize());
    EXPECT_EQ(mt.GetSampleSize(), 20480u);
    mt.SetVariableSize();
    EXPECT_FALSE(mt.IsFixedSize());
    // A type of variable size reports 0, whatever size was set before.
    EXPECT_EQ(mt.GetSampleSize(), 0u);
    mt.SetSampleSize(7);
    EXPECT_TRUE(mt.IsFixedSize());
    EXPECT_EQ(mt.GetSampleSize(), 7u);
    // A size of 0 means variable size, the same state SetVariableSize leaves, and a nonzero size
    // such as the 7 above makes the type fixed again.
    mt.SetSampleSize(0);
    EXPECT_FALSE(mt.IsFixedSize());
    mt.SetTemporalCompression(TRUE);
    EXPECT_TRUE(mt.IsTemporalCompressed());
    mt.SetTemporalCompression(FALSE);
    EXPECT_FALSE(mt.IsTemporalCompressed());
}

TEST(CMediaType, GuidSettersAndAccessors)
{
    CMediaType mt;
    mt.SetType(&MEDIATYPE_Video);
    mt.SetSubtype(&MEDIASUBTYPE_None);
    mt.SetFormatType(&FORMAT_VideoInfo);
    EXPECT_EQ(*mt.Type(), MEDIATYPE_Video);
    EXPECT_EQ(*mt.Subtype(), MEDIASUBTYPE_None);
    EXPECT_EQ(*mt.FormatType(), FORMAT_VideoInfo);
    // Null GUID pointers change nothing.
    mt.SetType(nullptr);
    mt.SetSubtype(nullptr);
    mt.SetFormatType(nullptr);
    EXPECT_EQ(mt.majortype, MEDIATYPE_Video);
    EXPECT_EQ(mt.subtype, MEDIASUBTYPE_None);
    EXPECT_EQ(mt.formattype, FORMAT_VideoInfo);
}

TEST(CMediaType, PartialSpecificationAndMatching)
{
    // A null major type or a null format type makes a type partial. A null subtype alone does not,
    // as the third check shows.
    EXPECT_TRUE(MakeType(GUID_NULL, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx).IsPartiallySpecified());
    EXPECT_TRUE(MakeType(MEDIATYPE_Audio, MEDIASUBTYPE_PCM, GUID_NULL).IsPartiallySpecified());
    EXPECT_FALSE(MakeType(MEDIATYPE_Audio, GUID_NULL, FORMAT_WaveFormatEx).IsPartiallySpecified());
    EXPECT_FALSE(AudioPcm().IsPartiallySpecified());

    const CMediaType full = AudioPcm();
    struct Case {
        const char *what;
        CMediaType partial;
        bool matches;
    };
    // A null GUID in the partial type matches anything. Once a format type is given, the format
    // block must match as well, so the right format type with no bytes fails against the full
    // type's 1, 2, 3.
    const Case cases[] = {
        {"all wildcards", CMediaType(), true},
        {"major only", MakeType(MEDIATYPE_Audio, GUID_NULL, GUID_NULL), true},
        {"other major", MakeType(MEDIATYPE_Video, GUID_NULL, GUID_NULL), false},
        {"subtype only", MakeType(GUID_NULL, MEDIASUBTYPE_PCM, GUID_NULL), true},
        {"other subtype", MakeType(GUID_NULL, MEDIASUBTYPE_IEEE_FLOAT, GUID_NULL), false},
        {"format with bytes", MakeType(GUID_NULL, GUID_NULL, FORMAT_WaveFormatEx, {1, 2, 3}), true},
        {"format, other bytes", MakeType(GUID_NULL, GUID_NULL, FORMAT_WaveFormatEx, {1, 2, 9}), false},
        {"format without bytes", MakeType(GUID_NULL, GUID_NULL, FORMAT_WaveFormatEx), false},
        {"other format type", MakeType(GUID_NULL, GUID_NULL, FORMAT_None, {1, 2, 3}), false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(full.MatchesPartial(&c.partial), c.matches ? TRUE : FALSE) << c.what;
    EXPECT_TRUE(full.MatchesPartial(nullptr));
}

TEST(MediaTypeFunctions, CreateAndDeleteMediaTypeOwnTaskMemory)
{
    CountingUnknown unk;
    CMediaType source = AudioPcm();
    source.pUnk = &unk;
    unk.AddRef();

    AM_MEDIA_TYPE *copy = CreateMediaType(&source);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(unk.refs, 2u);
    EXPECT_EQ(copy->majortype, MEDIATYPE_Audio);
    EXPECT_NE(copy->pbFormat, source.pbFormat);
    EXPECT_EQ(FormatBytes(*copy), FormatBytes(source));
    // This frees the format block, the pUnk reference and the structure itself, so copy must not
    // be used afterwards. The count falls from 2 to the one reference source holds.
    DeleteMediaType(copy);
    EXPECT_EQ(unk.refs, 1u);

    EXPECT_EQ(CreateMediaType(nullptr), nullptr);
    DeleteMediaType(nullptr);
}

TEST(MediaTypeFunctions, CopyMediaTypeResults)
{
    const CMediaType source = AudioPcm();
    AM_MEDIA_TYPE target;
    EXPECT_EQ(CopyMediaType(nullptr, &source), E_POINTER);
    EXPECT_EQ(CopyMediaType(&target, nullptr), E_POINTER);

    // The target is still uninitialised at this point, so CopyMediaType has to treat it as pure
    // output and cannot free what it held. For the same reason a filled target needs FreeMediaType
    // before it is used again, or its block leaks.
    ASSERT_EQ(CopyMediaType(&target, &source), S_OK);
    EXPECT_EQ(target.subtype, MEDIASUBTYPE_PCM);
    EXPECT_EQ(FormatBytes(target), (std::vector<BYTE>{1, 2, 3}));
    FreeMediaType(target);
    EXPECT_EQ(target.pbFormat, nullptr);
    EXPECT_EQ(target.cbFormat, 0u);

    // A length without a block is refused; the target is left empty.
    AM_MEDIA_TYPE broken = source;
    // The structure still says 3 bytes but now has no block to copy them from. It only borrowed
    // the pointer, so clearing it leaks nothing.
    broken.pbFormat = nullptr;
    EXPECT_EQ(CopyMediaType(&target, &broken), E_INVALIDARG);
    EXPECT_EQ(target.cbFormat, 0u);
    EXPECT_EQ(target.pbFormat, nullptr);
    EXPECT_EQ(target.pUnk, nullptr);

    // No format: no block is made, whatever pbFormat held.
    AM_MEDIA_TYPE noFormat = source;
    noFormat.cbFormat = 0;
    // The pointer is not null but is no format block. With a length of 0 it must be neither read
    // nor carried over to the target.
    noFormat.pbFormat = reinterpret_cast<BYTE *>(&noFormat);
    ASSERT_EQ(CopyMediaType(&target, &noFormat), S_OK);
    EXPECT_EQ(target.pbFormat, nullptr);
    FreeMediaType(target);
}

TEST(MediaTypeFunctions, FreeMediaTypeReleasesPUnkAndKeepsTheGuids)
{
    CountingUnknown unk;
    // The temporary lives until the end of this full expression, long enough for the call to copy
    // from it, and the cast gives an lvalue whose address can be taken.
    AM_MEDIA_TYPE *mt = CreateMediaType(&static_cast<const AM_MEDIA_TYPE &>(AudioPcm()));
    ASSERT_NE(mt, nullptr);
    mt->pUnk = &unk;
    unk.AddRef();
    // Only what the structure owns is freed, not the structure, so its members can still be read
    // below and DeleteMediaType is still needed at the end.
    FreeMediaType(*mt);
    EXPECT_EQ(unk.refs, 0u);
    EXPECT_EQ(mt->pUnk, nullptr);
    EXPECT_EQ(mt->pbFormat, nullptr);
    EXPECT_EQ(mt->majortype, MEDIATYPE_Audio);
    // Freeing twice is harmless.
    FreeMediaType(*mt);
    DeleteMediaType(mt);
}

}  // namespace
