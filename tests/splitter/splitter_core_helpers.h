// Small helpers shared by the filter-core tests (object, worker, states,
// concurrency): waits with a hang guard, address texts as the log prints
// them, and the sink-log queries those tests make.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tessaline/platform/recording_sink_control.h"
#include "platform/sdk.h"

namespace core_test {

constexpr REFERENCE_TIME MS = 10000;
constexpr REFERENCE_TIME SECOND = 10000000;
// A hang guard only: every wait ends long before it in a working filter.
constexpr DWORD HANG_GUARD_MS = 30000;

// Polls the predicate every millisecond until it holds; false after the guard.
inline bool WaitUntil(const std::function<bool()> &predicate, DWORD milliseconds = HANG_GUARD_MS)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// An address as the log's %08x shows it: eight hex digits of its low 32 bits.
inline std::wstring Hex(const void *p)
{
    const uint32_t v = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
    const wchar_t *digits = L"0123456789abcdef";
    std::wstring text(8, L'0');
    for (int i = 0; i < 8; ++i)
        text[static_cast<size_t>(i)] = digits[(v >> (28 - 4 * i)) & 0xF];
    return text;
}

inline std::vector<TlSinkEvent> Log(ITlRecordingSink *recorder)
{
    std::vector<TlSinkEvent> log;
    if (recorder)
        recorder->GetLog(&log);
    return log;
}

inline std::vector<TlSinkEvent> OfKind(const std::vector<TlSinkEvent> &log, TlSinkEventKind kind)
{
    std::vector<TlSinkEvent> picked;
    for (const TlSinkEvent &event : log) {
        if (event.kind == kind)
            picked.push_back(event);
    }
    return picked;
}

inline size_t CountKind(const std::vector<TlSinkEvent> &log, TlSinkEventKind kind) { return OfKind(log, kind).size(); }

}  // namespace core_test
