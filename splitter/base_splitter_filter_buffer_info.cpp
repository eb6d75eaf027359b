// CBaseSplitterFilter: IBufferInfo, the state of every output queue.
#include "splitter/base_splitter_filter.h"
#include "splitter/base_splitter_output_pin.h"

STDMETHODIMP_(int) CBaseSplitterFilter::CountQueues()
{
    CAutoLock lock(this);
    return static_cast<int>(m_OutputPins.size());
}

// Each count is read under the pin's queue lock, taken after the filter lock.
STDMETHODIMP CBaseSplitterFilter::GetQueueStatus(int index, int *packets, int *bytes)
{
    CAutoLock lock(this);
    if (index < 0 || static_cast<size_t>(index) >= m_OutputPins.size())
        return E_INVALIDARG;
    if (!packets || !bytes)
        return E_POINTER;
    CBaseSplitterOutputPin *pin = m_OutputPins[static_cast<size_t>(index)].get();
    *packets = pin->QueueCount();
    *bytes = pin->QueueSize();
    return pin->IsConnected() ? S_OK : S_FALSE;
}

STDMETHODIMP_(int) CBaseSplitterFilter::GetDeliveryPriority() { return m_nDeliveryPriority.load(); }
