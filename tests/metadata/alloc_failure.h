// Allocation failure injection for the COM allocators the bags use
// (SysAllocStringLen, CoTaskMemAlloc). The test program
// defines those functions itself, ahead of the runtime's; they forward to the
// runtime's unless a CAllocFailure scope says the next one must fail.
#pragma once

class CAllocFailure {
public:
    // The first `succeeding` allocations in the scope succeed, every later one fails.
    explicit CAllocFailure(int succeeding);
    ~CAllocFailure();
    CAllocFailure(const CAllocFailure &) = delete;
    CAllocFailure &operator=(const CAllocFailure &) = delete;

    // Allocations refused so far in this scope.
    int Refused() const;
};
