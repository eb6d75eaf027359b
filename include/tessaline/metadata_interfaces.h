// The framework's own metadata interfaces: a string property bag extending
// IPropertyBag2, a resource bag (named blocks of bytes) and a chapter bag
// (start times with names). The filter answers all three; their identifiers
// are fixed.
#pragma once

#include "tessaline/sdk.h"

// {910bbc35-550d-422b-9b3b-5a13ccfd55e0}
DEFINE_GUID(IID_IDSMPropertyBag, 0x910bbc35, 0x550d, 0x422b, 0x9b, 0x3b, 0x5a, 0x13, 0xcc, 0xfd, 0x55, 0xe0);
// {6d1ed202-b436-4b4e-be56-2cbac47d2c5c}
DEFINE_GUID(IID_IDSMResourceBag, 0x6d1ed202, 0xb436, 0x4b4e, 0xbe, 0x56, 0x2c, 0xba, 0xc4, 0x7d, 0x2c, 0x5c);
// {a75ca323-d95a-479e-afdd-afc907fa1c98}
DEFINE_GUID(IID_IDSMChapterBag, 0xa75ca323, 0xd95a, 0x479e, 0xaf, 0xdd, 0xaf, 0xc9, 0x07, 0xfa, 0x1c, 0x98);

// String-keyed, string-valued properties. Strings handed out are new BSTRs
// that the caller frees.
DECLARE_INTERFACE_(IDSMPropertyBag, IPropertyBag2)
{
    STDMETHOD(SetPropertyVariant)(THIS_ LPCWSTR key, VARIANT * value) PURE;
    STDMETHOD(SetPropertyText)(THIS_ LPCWSTR key, LPCWSTR value) PURE;
    STDMETHOD(GetPropertyText)(THIS_ LPCWSTR key, BSTR * value) PURE;
    STDMETHOD(RemoveAllProperties)(THIS) PURE;
    STDMETHOD(RemoveProperty)(THIS_ LPCWSTR key) PURE;
};

// Resources: each a name, a description, a MIME type, bytes and a tag.
// Strings handed out are new BSTRs and data is task memory; the caller frees
// both.
DECLARE_INTERFACE_(IDSMResourceBag, IUnknown)
{
    STDMETHOD_(DWORD, GetResourceCount)(THIS) PURE;
    STDMETHOD(GetResource)(THIS_ DWORD index, BSTR * name, BSTR * description, BSTR * mime, BYTE * *data,
                           DWORD * length, DWORD_PTR * tag) PURE;
    STDMETHOD(SetResource)(THIS_ DWORD index, LPCWSTR name, LPCWSTR description, LPCWSTR mime, const BYTE *data,
                           DWORD length, DWORD_PTR tag) PURE;
    STDMETHOD(AppendResource)(THIS_ LPCWSTR name, LPCWSTR description, LPCWSTR mime, const BYTE *data, DWORD length,
                              DWORD_PTR tag) PURE;
    STDMETHOD(RemoveResource)(THIS_ DWORD index) PURE;
    STDMETHOD(RemoveResources)(THIS_ DWORD_PTR tag) PURE;
};

// Chapters: a start time (100 ns units) and a name each. FindChapter returns
// the index of the chapter containing a time, or -1.
DECLARE_INTERFACE_(IDSMChapterBag, IUnknown)
{
    STDMETHOD_(DWORD, GetChapterCount)(THIS) PURE;
    STDMETHOD(GetChapter)(THIS_ DWORD index, REFERENCE_TIME * rt, BSTR * name) PURE;
    STDMETHOD(SetChapter)(THIS_ DWORD index, REFERENCE_TIME rt, LPCWSTR name) PURE;
    STDMETHOD(AppendChapter)(THIS_ REFERENCE_TIME rt, LPCWSTR name) PURE;
    STDMETHOD(RemoveChapter)(THIS_ DWORD index) PURE;
    STDMETHOD(RemoveAllChapters)(THIS) PURE;
    STDMETHOD_(LONG, FindChapter)(THIS_ REFERENCE_TIME * rt, BSTR * name) PURE;
    STDMETHOD(SortChapters)(THIS) PURE;
};
