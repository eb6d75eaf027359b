// CBaseSplitterFilter's file-source mode: IFileSourceFilter opens a path with
// a CAsyncFileReader and builds the outputs from it, as an input connection
// builds them from the upstream reader. Only a filter that has removed its
// input pin answers IFileSourceFilter.
#include <cwchar>
#include <list>
#include <new>
#include <string>

#include "module/log_sink.h"
#include "source/async_file_reader.h"
#include "splitter/base_splitter_filter.h"
#include "splitter/base_splitter_input_pin.h"

namespace {

// The name of the n-th chapter mark, counted from 1.
constexpr WCHAR kChapterNameFormat[] = L"Chapter %d";

}  // namespace

HRESULT CBaseSplitterFilter::RemoveInputPin()
{
    CAutoLock lock(this);
    if (m_pInputPin && m_pInputPin->IsConnected())
        return VFW_E_ALREADY_CONNECTED;
    if (m_pInputPin) {
        m_pInputPin.reset();
        IncrementPinVersion();
    }
    return S_OK;
}

STDMETHODIMP CBaseSplitterFilter::Load(LPCOLESTR fileName, const AM_MEDIA_TYPE *mt)
{
    (void)mt;
    if (!fileName)
        return E_POINTER;

    CAutoLock lock(this);
    std::list<FilePart> parts;
    std::list<FileChapterMark> marks;
    HRESULT hr = E_FAIL;
    try {
        m_strFileName = fileName;

        CAsyncFileReader *created = GetFileParts(fileName, parts) ? new (std::nothrow) CAsyncFileReader(parts, &hr)
                                                                  : new (std::nothrow) CAsyncFileReader(fileName, &hr);
        // Holds the reader until the filter keeps it (or destroys it on failure).
        CComPtr<IAsyncReader> reader(created);
        if (created && SUCCEEDED(hr) && SUCCEEDED(hr = RemoveOutputs()) && SUCCEEDED(hr = BuildOutputs(reader))) {
            ApplyCustomDuration();

            if (GetFileChapters(fileName, parts, marks)) {
                int n = 1;
                for (const FileChapterMark &mark : marks) {
                    if (mark.nKind != FileChapterMark::KIND_CHAPTER)
                        continue;
                    WCHAR name[32];
                    FormatLogText(name, static_cast<int>(sizeof name / sizeof name[0]), kChapterNameFormat, n++);
                    AppendChapter(mark.rtStart, name);
                }
            }
            SortChapters();
            // Published last, together with the reference that keeps the
            // reader alive: a chapter hook that throws must not leave the
            // format a pointer to the reader destroyed below.
            m_pSyncReader = static_cast<ISyncReader *>(created);
            m_pOutputsReader.store(reader.Get());
            return S_OK;
        }
        if (!created)
            hr = E_FAIL;
    } catch (const std::bad_alloc &) {
        // The path or a hook's list could not be stored.
        hr = E_OUTOFMEMORY;
    }
    m_strFileName.clear();
    return hr;
}

STDMETHODIMP CBaseSplitterFilter::GetCurFile(LPOLESTR *fileName, AM_MEDIA_TYPE *mt)
{
    (void)mt;
    if (!fileName)
        return E_POINTER;

    CAutoLock lock(this);
    const size_t count = m_strFileName.size() + 1;
    auto *copy = static_cast<LPOLESTR>(CoTaskMemAlloc(count * sizeof(WCHAR)));
    if (!copy)
        return E_OUTOFMEMORY;
    std::wmemcpy(copy, m_strFileName.c_str(), count);
    *fileName = copy;
    return S_OK;
}
