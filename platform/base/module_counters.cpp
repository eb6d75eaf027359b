/*
 * Holds the two counts for the whole module, changed and read by interlocked operations so that
 * callers on different threads need no lock.
 */
#include "platform/base/module_counters.h"

namespace {
volatile LONG g_cActiveObjects = 0;
volatile LONG g_cServerLocks = 0;
}  // namespace

void ModuleObjectCreated() { InterlockedIncrement(&g_cActiveObjects); }

void ModuleObjectDestroyed() { InterlockedDecrement(&g_cActiveObjects); }

// Adding 0 reads the value atomically.
LONG ModuleObjectsActive() { return InterlockedExchangeAdd(&g_cActiveObjects, 0); }

void ModuleLockServer(BOOL lock)
{
    if (lock)
        InterlockedIncrement(&g_cServerLocks);
    else
        InterlockedDecrement(&g_cServerLocks);
}

LONG ModuleServerLocks() { return InterlockedExchangeAdd(&g_cServerLocks, 0); }
