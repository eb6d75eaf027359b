// CPinQueue throughput: packets pushed and popped on one thread, and a
// producer thread pushing while a consumer thread pops (the worker and the
// delivery thread of an output pin). Packets are made as the format makes
// them: allocated, filled with a payload, timed.
#include <atomic>
#include <memory>
#include <thread>

#include <benchmark/benchmark.h>

#include "splitter/packet_queue.h"

namespace {

std::unique_ptr<Packet> MakePacket(size_t size, REFERENCE_TIME start)
{
    auto packet = std::make_unique<Packet>();
    packet->SetCount(size);
    packet->rtStart = start;
    packet->rtStop = start + 200000;
    packet->bSyncPoint = TRUE;
    return packet;
}

// Push a batch, then pop it; the queue holds up to range(1) packets.
void BM_PushPopSingleThread(benchmark::State &state)
{
    const size_t size = static_cast<size_t>(state.range(0));
    const int batch = static_cast<int>(state.range(1));
    CPinQueue queue;
    REFERENCE_TIME t = 0;
    for (auto _ : state) {
        for (int i = 0; i < batch; ++i)
            queue.Push(MakePacket(size, t++));
        for (int i = 0; i < batch; ++i)
            benchmark::DoNotOptimize(queue.Pop());
    }
    state.SetItemsProcessed(state.iterations() * batch);
    state.SetBytesProcessed(state.iterations() * batch * static_cast<int64_t>(size));
}
BENCHMARK(BM_PushPopSingleThread)->Args({3840, 1})->Args({3840, 100})->Args({64, 100});

// The queue operations alone, without making packets: one packet moves
// through the queue over and over.
void BM_PushPopSamePacket(benchmark::State &state)
{
    CPinQueue queue;
    std::unique_ptr<Packet> packet = MakePacket(3840, 0);
    for (auto _ : state) {
        queue.Push(std::move(packet));
        packet = queue.Pop();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PushPopSamePacket);

// Appendable packets without a time merging into a timed packet: one timed
// packet and 64 continuations per iteration, then the merged packet popped.
void BM_PushMerging(benchmark::State &state)
{
    const size_t size = static_cast<size_t>(state.range(0));
    CPinQueue queue;
    for (auto _ : state) {
        queue.Push(MakePacket(size, 0));
        for (int i = 0; i < 64; ++i) {
            std::unique_ptr<Packet> part = MakePacket(size, Packet::INVALID_TIME);
            part->bAppendable = TRUE;
            queue.Push(std::move(part));
        }
        benchmark::DoNotOptimize(queue.Pop());
    }
    state.SetItemsProcessed(state.iterations() * 65);
}
BENCHMARK(BM_PushMerging)->Arg(188)->Arg(3840);

// One producer, one consumer polling under the lock as the delivery thread does.
void BM_ProducerConsumer(benchmark::State &state)
{
    const int packets = static_cast<int>(state.range(0));
    for (auto _ : state) {
        CPinQueue queue;
        std::thread consumer([&] {
            int taken = 0;
            while (taken < packets) {
                std::unique_ptr<Packet> packet;
                {
                    CAutoLock lock(queue.GetLock());
                    if (queue.GetCount() >= 1) {
                        packet = queue.Pop();
                        ++taken;
                    }
                }
                if (packet == nullptr)
                    std::this_thread::yield();
            }
        });
        for (int i = 0; i < packets; ++i)
            queue.Push(MakePacket(3840, i));
        consumer.join();
    }
    state.SetItemsProcessed(state.iterations() * packets);
}
BENCHMARK(BM_ProducerConsumer)->Arg(10000)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
