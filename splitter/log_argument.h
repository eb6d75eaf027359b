// Arguments of the framework's log lines that need a conversion before the
// formatter reads them.
#pragma once

#include <cstdint>

// An address for %08x: its low 32 bits, as the unsigned int the formatter
// reads. Logs name objects (a pin, a seeking caller) by it; on a 64-bit build
// two objects may share a text, which a log can live with.
inline unsigned int AddressLogValue(const void *p)
{
    return static_cast<unsigned int>(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)));
}
