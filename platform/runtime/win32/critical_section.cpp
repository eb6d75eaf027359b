// Critical sections as recursive pthread mutexes placed in the opaque storage
// of CRITICAL_SECTION. A recursive mutex also checks the owner on unlock, so a
// Leave by a thread that does not hold the section is refused, not undefined.
#include <pthread.h>

#include <new>

#include "tessaline/platform/win32.h"

namespace {

static_assert(sizeof(pthread_mutex_t) <= sizeof(CRITICAL_SECTION::Opaque), "mutex must fit the opaque storage");
static_assert(alignof(pthread_mutex_t) <= alignof(CRITICAL_SECTION), "mutex alignment must fit the storage");

pthread_mutex_t *MutexOf(LPCRITICAL_SECTION cs)
{
    return std::launder(reinterpret_cast<pthread_mutex_t *>(cs->Opaque));
}

}  // namespace

EXTERN_C void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION cs)
{
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    auto *mutex = new (cs->Opaque) pthread_mutex_t;
    pthread_mutex_init(mutex, &attr);
    pthread_mutexattr_destroy(&attr);
}

EXTERN_C void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION cs) { pthread_mutex_destroy(MutexOf(cs)); }

EXTERN_C void WINAPI EnterCriticalSection(LPCRITICAL_SECTION cs) { pthread_mutex_lock(MutexOf(cs)); }

EXTERN_C void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION cs) { pthread_mutex_unlock(MutexOf(cs)); }

EXTERN_C BOOL WINAPI TryEnterCriticalSection(LPCRITICAL_SECTION cs)
{
    return pthread_mutex_trylock(MutexOf(cs)) == 0 ? TRUE : FALSE;
}
