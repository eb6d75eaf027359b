// Threads started by CreateThread, and the current-thread pseudo handle.
#pragma once

#include <memory>

#include "platform/runtime/win32/handles.h"

#pragma GCC visibility push(hidden)
namespace tl::runtime {

// The value GetCurrentThread returns, as on Windows.
inline HANDLE CurrentThreadPseudoHandle() { return reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-2)); }

// The calling thread's object when CreateThread started it; null otherwise.
std::shared_ptr<KernelObject> CurrentThreadObject();

}  // namespace tl::runtime
#pragma GCC visibility pop
