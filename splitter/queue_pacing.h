// The numbers that pace the worker against the output pins' queues, in one
// place: the byte caps of one pin's queue, the marks of the queue-pressure
// queries (CBaseSplitterFilter::IsAnyPinDry, IsAnyPinHungry, IsOutOfSync)
// and the sleeps of EnqueuePacket's wait and of the delivery thread.
//
// A mark that is a share of another mark is written as that share of it, so
// changing the first moves the second with it; the static_asserts hold every
// mark to the value the pacing has always had, and a change that moves one
// must change its assert knowingly.
#pragma once

#include "platform/sdk.h"
#include "splitter/reference_time.h"

constexpr int kBytesPerMiB = 1024 * 1024;

// Byte caps of one pin's queue: EnqueuePacket waits while the queue holds more
// than kQueueSizeLimit, or, while some pin is hungry and the audio runs out of
// sync ahead of the video, more than kQueueSizeLimitOutOfSync. The MiB counts
// also build the log text that names the raised cap.
constexpr int kQueueSizeLimitMiB = 150;
constexpr int kQueueSizeLimit = kQueueSizeLimitMiB * kBytesPerMiB;
static_assert(kQueueSizeLimit == 157286400);
constexpr int kQueueSizeLimitOutOfSyncMiB = 600;
constexpr int kQueueSizeLimitOutOfSync = kQueueSizeLimitOutOfSyncMiB * kBytesPerMiB;
static_assert(kQueueSizeLimitOutOfSync == 629145600);

// A non-sparse pin with fewer packets or fewer bytes than these is drying:
// the worker may queue more.
constexpr int kDryPackets = 100;
constexpr int kDryBytes = 256 * 1024;
static_assert(kDryBytes == 262144);

// A drying pin below a third of either dry mark is starving: the delivery
// threads drop below normal priority so that the worker can fill it.
constexpr int kStarvingPackets = kDryPackets / 3;
constexpr int kStarvingBytes = kDryBytes / 3;
static_assert(kStarvingPackets == 33 && kStarvingBytes == 87381);

// The worker may queue more while the active pins' totals stay below both of
// these.
constexpr LONGLONG kDemandPackets = 10000;
constexpr LONGLONG kDemandBytes = 5 * kBytesPerMiB;
static_assert(kDemandBytes == 5242880);

// Totals above two thirds of either demand mark bring the delivery threads
// back to normal priority.
constexpr LONGLONG kRestorePackets = kDemandPackets * 2 / 3;
constexpr LONGLONG kRestoreBytes = kDemandBytes * 2 / 3;
static_assert(kRestorePackets == 6666 && kRestoreBytes == 3495253);

// A non-sparse pin with fewer packets than this is hungry (it may lift the
// byte cap, with IsOutOfSync).
constexpr int kHungryPackets = 10;

// Audio delivered further ahead of video than this is out of sync.
constexpr REFERENCE_TIME kOutOfSyncLead = 3 * kTimeUnitsPerSecond;
static_assert(kOutOfSyncLead == 30000000);

// EnqueuePacket's wait while the queues are full or nothing asks for more.
constexpr DWORD kEnqueueWaitMs = 1;
// The delivery thread's sleep between its passes, and its poll while a memory
// seek runs.
constexpr DWORD kPassSleepMs = 1;
constexpr DWORD kMemorySeekPollMs = 5;
