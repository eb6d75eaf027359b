// CCorvaneParam: the default implementation of ICorvaneParam (the host-facing
// interface, include/tessaline/corvane_param.h), the base of the filter's
// host parameters. Its parameters handle nothing; SetLogCallback registers
// the module's log sink.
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
