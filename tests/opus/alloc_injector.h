// Allocation failure injection for a test program: it replaces the global
// operator new (every form but the aligned ones) and CoTaskMemAlloc, and
// fails one chosen allocation on the threads that are counted. A thread is
// counted from MarkCountedThread on; the allocations counted after Arm(n)
// succeed n times, the next one fails, later ones succeed again.
//
// CreateEventW is replaced too: an event the runtime cannot create is one
// that failed to get its memory, and a test may arm that alone.
//
// malloc itself is not replaced: libogg and libopus allocate through it
// (ogg_sync_buffer, the stream state, the decoder), so their failures are
// not injected here.
#pragma once

namespace alloc_injector {

// Counts the calling thread's allocations from now on, for the thread's life.
void MarkCountedThread();
// Stops counting the calling thread.
void UnmarkCountedThread();
// The allocation after the next `succeeding` counted ones fails.
void Arm(long succeeding);
// No allocation fails; the counts stay readable.
void Disarm();
// Counted allocations since Arm.
long Counted();
// Whether the armed failure was handed out.
bool Failed();
// Like Arm, for the counted threads' event creations alone.
void ArmEvents(long succeeding);
long EventsCounted();

}  // namespace alloc_injector
