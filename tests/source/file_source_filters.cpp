/*
 * Each hook records its question before it answers, and fills the caller's output only when the
 * matching switch is set. Both filters remove their input pin during construction and keep the
 * result, so a test can check it before it calls Load.
 */
#include "tests/source/file_source_filters.h"

#include <new>

bool FileSourceHooks::Parts(LPCWSTR path, std::list<FilePart> &out)
{
    partQueries.emplace_back(path);
    if (giveParts)
        out = parts;
    return giveParts;
}

bool FileSourceHooks::Marks(LPCWSTR path, const std::list<FilePart> &givenParts, std::list<FileChapterMark> &out)
{
    chapterQueries.emplace_back(path);
    chapterQueryParts.push_back(givenParts.size());
    // Throws after recording, so the failed query still shows in both vectors.
    if (marksRunOutOfMemory)
        throw std::bad_alloc();
    if (giveMarks)
        out = marks;
    return giveMarks;
}

CComPtr<CFileSourceTestSplitter> CFileSourceTestSplitter::Create(const TestSplitterOptions &options)
{
    CComPtr<CFileSourceTestSplitter> filter;
    filter = new CFileSourceTestSplitter(options);
    return filter;
}

CFileSourceTestSplitter::CFileSourceTestSplitter(const TestSplitterOptions &options) : CTestSplitter(options)
{
    removeInputResult = RemoveInputPin();
}

CComPtr<COggOpusFileSource> COggOpusFileSource::Create()
{
    // A local takes the result because createResult gets its default only after the base
    // constructor has run, which would overwrite a value written there directly.
    HRESULT hr = E_UNEXPECTED;
    CComPtr<COggOpusFileSource> filter;
    filter = new COggOpusFileSource(&hr);
    filter->createResult = hr;
    return filter;
}

COggOpusFileSource::COggOpusFileSource(HRESULT *phr) : CTessaline(nullptr, phr)
{
    removeInputResult = RemoveInputPin();
}
