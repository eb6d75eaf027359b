// CCorvaneParam: the default ICorvaneParam. Its parameters handle nothing;
// SetLogCallback registers the module's log sink.
#pragma once

#include "platform/sdk.h"
#include "tessaline/corvane_param.h"

class CCorvaneParam : public ICorvaneParam {
public:
    STDMETHODIMP_(LONG) GetParam(DWORD id, LONG *value) override;
    STDMETHODIMP_(LONG) SetParam(DWORD id, LONG value) override;
    STDMETHODIMP_(void) SetLogCallback(LOGCALLBACK callback, LONG_PTR context) override;

protected:
    virtual ~CCorvaneParam() = default;
};
