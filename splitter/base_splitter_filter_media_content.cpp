// CBaseSplitterFilter: IAMMediaContent over the filter's property bag and
// IAMExtendedSeeking over its chapter bag (marker n is chapter n - 1). Both
// are dual interfaces by declaration, but no automation is offered. No lock
// is taken: the bags are read as they are at the moment.
#include "splitter/base_splitter_filter.h"
#include "splitter/reference_time.h"

namespace {

// Property keys of the media-content texts.
constexpr const WCHAR *kKeyAuthor = L"AUTH";
constexpr const WCHAR *kKeyTitle = L"TITL";
constexpr const WCHAR *kKeyRating = L"RTNG";
constexpr const WCHAR *kKeyDescription = L"DESC";
constexpr const WCHAR *kKeyCopyright = L"CPYR";

// The chapter index of a 1-based marker. Taken as unsigned, so 0 and
// negative markers fall outside every chapter list (and nothing overflows).
DWORD ChapterIndex(LONG marker) { return static_cast<DWORD>(marker) - 1u; }

}  // namespace

// IDispatch

STDMETHODIMP CBaseSplitterFilter::GetTypeInfoCount(UINT *) { return E_NOTIMPL; }

STDMETHODIMP CBaseSplitterFilter::GetTypeInfo(UINT, LCID, ITypeInfo **) { return E_NOTIMPL; }

STDMETHODIMP CBaseSplitterFilter::GetIDsOfNames(REFIID, LPOLESTR *, UINT, LCID, DISPID *) { return E_NOTIMPL; }

STDMETHODIMP CBaseSplitterFilter::Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS *, VARIANT *, EXCEPINFO *, UINT *)
{
    return E_NOTIMPL;
}

// IAMMediaContent

STDMETHODIMP CBaseSplitterFilter::get_AuthorName(BSTR *pbstrAuthorName)
{
    return IDSMPropertyBagImpl::GetPropertyText(kKeyAuthor, pbstrAuthorName);
}

STDMETHODIMP CBaseSplitterFilter::get_Title(BSTR *pbstrTitle)
{
    return IDSMPropertyBagImpl::GetPropertyText(kKeyTitle, pbstrTitle);
}

STDMETHODIMP CBaseSplitterFilter::get_Rating(BSTR *pbstrRating)
{
    return IDSMPropertyBagImpl::GetPropertyText(kKeyRating, pbstrRating);
}

STDMETHODIMP CBaseSplitterFilter::get_Description(BSTR *pbstrDescription)
{
    return IDSMPropertyBagImpl::GetPropertyText(kKeyDescription, pbstrDescription);
}

STDMETHODIMP CBaseSplitterFilter::get_Copyright(BSTR *pbstrCopyright)
{
    return IDSMPropertyBagImpl::GetPropertyText(kKeyCopyright, pbstrCopyright);
}

STDMETHODIMP CBaseSplitterFilter::get_BaseURL(BSTR *) { return E_NOTIMPL; }

STDMETHODIMP CBaseSplitterFilter::get_LogoURL(BSTR *) { return E_NOTIMPL; }

STDMETHODIMP CBaseSplitterFilter::get_LogoIconURL(BSTR *) { return E_NOTIMPL; }

STDMETHODIMP CBaseSplitterFilter::get_WatermarkURL(BSTR *) { return E_NOTIMPL; }

STDMETHODIMP CBaseSplitterFilter::get_MoreInfoURL(BSTR *) { return E_NOTIMPL; }

STDMETHODIMP CBaseSplitterFilter::get_MoreInfoBannerImage(BSTR *) { return E_NOTIMPL; }

STDMETHODIMP CBaseSplitterFilter::get_MoreInfoBannerURL(BSTR *) { return E_NOTIMPL; }

STDMETHODIMP CBaseSplitterFilter::get_MoreInfoText(BSTR *) { return E_NOTIMPL; }

// IAMExtendedSeeking

STDMETHODIMP CBaseSplitterFilter::get_ExSeekCapabilities(LONG *pExCapabilities)
{
    if (!pExCapabilities)
        return E_POINTER;
    LONG capabilities = AM_EXSEEK_CANSEEK;
    if (IDSMChapterBagImpl::GetChapterCount() > 0)
        capabilities |= AM_EXSEEK_MARKERSEEK;
    *pExCapabilities = capabilities;
    return S_OK;
}

STDMETHODIMP CBaseSplitterFilter::get_MarkerCount(LONG *pMarkerCount)
{
    if (!pMarkerCount)
        return E_POINTER;
    *pMarkerCount = static_cast<LONG>(IDSMChapterBagImpl::GetChapterCount());
    return S_OK;
}

// Sorts the chapter bag when it is unsorted (through FindChapter), so marker
// numbers handed out afterwards refer to the sorted order.
STDMETHODIMP CBaseSplitterFilter::get_CurrentMarker(LONG *pCurrentMarker)
{
    if (!pCurrentMarker)
        return E_POINTER;
    REFERENCE_TIME rt = m_rtCurrent.load();
    const LONG index = IDSMChapterBagImpl::FindChapter(&rt, nullptr);
    if (index < 0)
        return E_FAIL;
    *pCurrentMarker = index + 1;
    return S_OK;
}

STDMETHODIMP CBaseSplitterFilter::GetMarkerTime(LONG MarkerNum, double *pMarkerTime)
{
    if (!pMarkerTime)
        return E_POINTER;
    REFERENCE_TIME rt = 0;
    if (FAILED(IDSMChapterBagImpl::GetChapter(ChapterIndex(MarkerNum), &rt, nullptr)))
        return E_FAIL;
    *pMarkerTime = static_cast<double>(rt) / static_cast<double>(kTimeUnitsPerSecond);
    return S_OK;
}

STDMETHODIMP CBaseSplitterFilter::GetMarkerName(LONG MarkerNum, BSTR *pbstrMarkerName)
{
    return IDSMChapterBagImpl::GetChapter(ChapterIndex(MarkerNum), nullptr, pbstrMarkerName);
}

STDMETHODIMP CBaseSplitterFilter::put_PlaybackSpeed(double) { return E_NOTIMPL; }

STDMETHODIMP CBaseSplitterFilter::get_PlaybackSpeed(double *) { return E_NOTIMPL; }
