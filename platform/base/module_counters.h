// The module's object and lock counters, behind DllCanUnloadNow: every live
// COM object of the module counts (interlocked); the server lock count is
// changed by IClassFactory::LockServer.
#pragma once

#include "platform/sdk.h"

void ModuleObjectCreated();
void ModuleObjectDestroyed();
LONG ModuleObjectsActive();
void ModuleLockServer(BOOL lock);
LONG ModuleServerLocks();
