// The order the host-facing headers document for the one file of a host that
// defines their GUIDs: the SDK's <initguid.h> first (on Linux the platform
// declarations' own), then tessaline/tessaline.h. Built and linked with
// nothing else of the filter; prints the class id and the interface id in
// their registry text form, which the install test compares with the hosting
// guide.
#ifdef _WIN32
#include <initguid.h>
#else
#include "tessaline/platform/initguid.h"
#endif
#include "tessaline/tessaline.h"

#include <cstdio>

static void PrintGuid(const char *name, const GUID &g)
{
    std::printf("%s {%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}\n", name, static_cast<unsigned long>(g.Data1),
                g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
                g.Data4[7]);
}

int main()
{
    PrintGuid("CLSID_Tessaline", CLSID_Tessaline);
    PrintGuid("IID_ICorvaneParam", IID_ICorvaneParam);
    return 0;
}
