// The test program's class table, defined as a module defines its own: a
// plain creatable class whose creation function the tests steer, a filter
// with a registration record, and a class with an initialisation routine.
#pragma once

#include <vector>

#include "platform/base/class_factory.h"

namespace base_table {

extern const CLSID kObjectClsid;
extern const CLSID kFilterClsid;
extern const CLSID kInitClsid;
extern const CLSID kUnknownClsid;  // in no table

extern const WCHAR kObjectName[];
extern const WCHAR kFilterName[];
extern const WCHAR kInitName[];

constexpr DWORD kFilterMerit = MERIT_NORMAL + 1;
extern const AMOVIESETUP_FILTER kFilterSetup;

// The creation function's next behaviour; every call uses the current one.
enum class Creation {
    Succeed,
    FailWithObject,      // returns an object but stores kCreationFailure
    FailWithoutObject,   // returns null and stores kCreationFailure
    NullWithoutFailure,  // returns null and stores nothing
    Throw,               // throws std::bad_alloc
};
constexpr HRESULT kCreationFailure = E_ACCESSDENIED;
void SetCreation(Creation behaviour);

// Objects the creation function made and their destructions, since the start.
int ObjectsCreated();
int ObjectsDestroyed();
// The outer object the last creation was given.
LPUNKNOWN LastOuter();

struct InitCall {
    BOOL bLoading;
    const CLSID *pClsid;
};
// The initialisation routine's calls since the last take.
std::vector<InitCall> TakeInitCalls();

}  // namespace base_table
