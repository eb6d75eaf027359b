#include "splitter/default_corvane_param.h"

#include "module/log_sink.h"

STDMETHODIMP_(LONG) CCorvaneParam::GetParam(DWORD id, LONG *value)
{
    (void)id;
    (void)value;
    return 0;
}

STDMETHODIMP_(LONG) CCorvaneParam::SetParam(DWORD id, LONG value)
{
    (void)id;
    (void)value;
    return 0;
}

// Any object's registration goes to the module's one sink.
STDMETHODIMP_(void) CCorvaneParam::SetLogCallback(LOGCALLBACK callback, LONG_PTR context)
{
    ::SetLogCallback(callback, context);
}
