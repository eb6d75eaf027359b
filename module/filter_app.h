// The module's application object: its start and end run the DirectShow base
// classes' module attach and detach.
#pragma once

#include "platform/base/win_app.h"

class CFilterApp : public CWinApp {
public:
    // The framework's start, then the profile key, then the module attach.
    BOOL InitInstance() override;
    // The module detach, then the framework's end, whose result it returns.
    int ExitInstance() override;
};

// The profile location the application names; the module keeps no profile values.
extern const WCHAR kFilterAppRegistryKey[];
