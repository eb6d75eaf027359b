// Test filters that open their files themselves through the framework's
// file-source mode: one over the test format (CTestSplitter), one over Ogg
// Opus (CTessaline). Both remove their input pin, so they answer
// IFileSourceFilter. Their part-list and chapter hooks answer what the test
// sets and record what they were asked.
#pragma once

#include <list>
#include <string>
#include <vector>

#include "opus/tessaline.h"
#include "platform/base/com_ptr.h"
#include "platform/sdk.h"
#include "source/file_part.h"
#include "tests/fixtures/test_splitter.h"

// The hooks' scripted answers and the questions they were asked.
struct FileSourceHooks {
    // GetFileParts answers true with these when set.
    bool giveParts = false;
    std::list<FilePart> parts;
    // GetFileChapters answers true with these when set.
    bool giveMarks = false;
    std::list<FileChapterMark> marks;
    // GetFileChapters runs out of memory (throws std::bad_alloc) when set.
    bool marksRunOutOfMemory = false;

    std::vector<std::wstring> partQueries;
    std::vector<std::wstring> chapterQueries;
    // The size of the part list each chapter query was handed.
    std::vector<size_t> chapterQueryParts;

    bool Parts(LPCWSTR path, std::list<FilePart> &out);
    bool Marks(LPCWSTR path, const std::list<FilePart> &givenParts, std::list<FileChapterMark> &out);
};

class CFileSourceTestSplitter : public CTestSplitter {
public:
    static CComPtr<CFileSourceTestSplitter> Create(const TestSplitterOptions &options = {});

    bool GetFileParts(LPCWSTR path, std::list<FilePart> &parts) override { return hooks.Parts(path, parts); }
    bool GetFileChapters(LPCWSTR path, const std::list<FilePart> &parts, std::list<FileChapterMark> &marks) override
    {
        return hooks.Marks(path, parts, marks);
    }

    FileSourceHooks hooks;
    // RemoveInputPin's result in the constructor.
    HRESULT removeInputResult = E_UNEXPECTED;

private:
    explicit CFileSourceTestSplitter(const TestSplitterOptions &options);
};

class COggOpusFileSource : public CTessaline {
public:
    static CComPtr<COggOpusFileSource> Create();

    bool GetFileParts(LPCWSTR path, std::list<FilePart> &parts) override { return hooks.Parts(path, parts); }

    IBaseFilter *Filter() { return static_cast<IBaseFilter *>(this); }

    using CBaseSplitterFilter::m_pSyncReader;

    FileSourceHooks hooks;
    // CTessaline's construction result.
    HRESULT createResult = E_UNEXPECTED;
    HRESULT removeInputResult = E_UNEXPECTED;

private:
    explicit COggOpusFileSource(HRESULT *phr);
};
