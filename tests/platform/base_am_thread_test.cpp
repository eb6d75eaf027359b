// CAMThread: request/reply protocol, thread lifetime and COM on the thread.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "platform/base/am_event.h"
#include "platform/base/am_thread.h"

namespace {

constexpr DWORD CMD_EXIT = 0;
constexpr DWORD kExitReply = 0x5EC0DE;

// The reply the test workers give to a request: any fixed transformation that
// differs from the request, so a reply can be told from the request it answers.
DWORD Answer(DWORD request) { return (request ^ 0xA5A5A5A5u) + 1u; }

// Replies Answer(request) until CMD_EXIT, which it answers after marking
// itself ended, as the filter's workers do.
class CEchoThread : public CAMThread {
public:
    std::atomic<int> m_requests{0};

protected:
    DWORD ThreadProc() override
    {
        for (;;) {
            const DWORD request = GetRequest();
            if (request == CMD_EXIT) {
                ClearThreadHandle();
                Reply(kExitReply);
                return 0;
            }
            m_requests++;
            Reply(Answer(request));
        }
    }
};

TEST(CAMThread, WithoutAThreadCallWorkerFails)
{
    CEchoThread thread;
    EXPECT_FALSE(thread.ThreadExists());
    EXPECT_EQ(thread.CallWorker(1), static_cast<DWORD>(E_FAIL));
    EXPECT_EQ(thread.m_requests.load(), 0);
    thread.Close();  // nothing to close
    EXPECT_FALSE(thread.ThreadExists());
}

TEST(CAMThread, ConstructorLeavesTheResultAloneOnSuccess)
{
    HRESULT hr = S_FALSE;
    struct CIdle : CAMThread {
        explicit CIdle(HRESULT *phr) : CAMThread(phr) {}
        DWORD ThreadProc() override { return 0; }
    } idle(&hr);
    EXPECT_EQ(hr, S_FALSE);
}

TEST(CAMThread, CallWorkerReturnsTheReplyOfEachRequest)
{
    CEchoThread thread;
    ASSERT_TRUE(thread.Create());
    EXPECT_TRUE(thread.ThreadExists());
    for (DWORD request : {1u, 2u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu})
        EXPECT_EQ(thread.CallWorker(request), Answer(request)) << request;
    EXPECT_EQ(thread.m_requests.load(), 5);
    EXPECT_EQ(thread.CallWorker(CMD_EXIT), kExitReply);
    EXPECT_FALSE(thread.ThreadExists());
    EXPECT_EQ(thread.CallWorker(1), static_cast<DWORD>(E_FAIL));
}

TEST(CAMThread, CreateFailsWhileAThreadExists)
{
    CEchoThread thread;
    ASSERT_TRUE(thread.Create());
    EXPECT_FALSE(thread.Create());
    EXPECT_FALSE(thread.Create());
    // Still the one thread: it answers, and one exit ends it.
    EXPECT_EQ(thread.CallWorker(9), Answer(9));
    EXPECT_EQ(thread.CallWorker(CMD_EXIT), kExitReply);
    EXPECT_FALSE(thread.ThreadExists());
}

// Holds each request until the test lets it go, recording what the worker
// saw of the request event.
class CGatedThread : public CAMThread {
public:
    CAMEvent m_evGot{TRUE};
    CAMEvent m_evGo{FALSE};
    std::atomic<bool> m_signalledOnReceipt{false};
    std::atomic<bool> m_stillSignalledAfterWait{false};

protected:
    DWORD ThreadProc() override
    {
        for (;;) {
            const DWORD request = GetRequest();
            m_signalledOnReceipt = WaitForSingleObject(GetRequestHandle(), 0) == WAIT_OBJECT_0;
            m_stillSignalledAfterWait = WaitForSingleObject(GetRequestHandle(), 0) == WAIT_OBJECT_0;
            if (request == CMD_EXIT) {
                ClearThreadHandle();
                Reply(kExitReply);
                return 0;
            }
            m_evGot.Set();
            m_evGo.Wait();
            Reply(Answer(request));
        }
    }
};

TEST(CAMThread, RequestEventIsManualResetAndSignalledFromSendToReply)
{
    CGatedThread thread;
    const HANDLE request = thread.GetRequestHandle();
    ASSERT_NE(request, nullptr);
    ASSERT_TRUE(thread.Create());
    EXPECT_EQ(WaitForSingleObject(request, 0), static_cast<DWORD>(WAIT_TIMEOUT));

    std::atomic<DWORD> reply{0};
    std::thread sender([&] { reply = thread.CallWorker(77); });
    ASSERT_TRUE(thread.m_evGot.Wait());
    // Sent and not yet answered: signalled, and waiting on it does not reset it.
    EXPECT_EQ(WaitForSingleObject(request, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(request, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(thread.m_signalledOnReceipt);
    EXPECT_TRUE(thread.m_stillSignalledAfterWait);
    EXPECT_EQ(thread.GetRequestParam(), 77u);
    thread.m_evGo.Set();
    sender.join();
    EXPECT_EQ(reply.load(), Answer(77));
    EXPECT_EQ(WaitForSingleObject(request, 0), static_cast<DWORD>(WAIT_TIMEOUT));

    EXPECT_EQ(thread.CallWorker(CMD_EXIT), kExitReply);
    EXPECT_EQ(WaitForSingleObject(request, 0), static_cast<DWORD>(WAIT_TIMEOUT));
}

// Polls with CheckRequest, as a format's loop does, before taking the request.
class CPollingThread : public CAMThread {
public:
    CAMEvent m_evIdleChecked{TRUE};
    std::atomic<BOOL> m_idleCheck{TRUE};
    std::atomic<BOOL> m_secondCheck{FALSE};
    std::atomic<BOOL> m_nullParamCheck{FALSE};
    std::atomic<DWORD> m_checkedParam{0};
    std::atomic<DWORD> m_secondParam{0};
    std::atomic<DWORD> m_takenParam{0};

protected:
    DWORD ThreadProc() override
    {
        DWORD param = 0xDEADBEEF;
        m_idleCheck = CheckRequest(&param);
        m_evIdleChecked.Set();
        while (!CheckRequest(&param))
            Sleep(1);
        m_checkedParam = param;
        DWORD again = 0;
        m_secondCheck = CheckRequest(&again);
        m_secondParam = again;
        m_nullParamCheck = CheckRequest(nullptr);
        m_takenParam = GetRequest();
        ClearThreadHandle();
        Reply(kExitReply);
        return 0;
    }
};

TEST(CAMThread, CheckRequestLooksWithoutWaitingOrTaking)
{
    CPollingThread thread;
    ASSERT_TRUE(thread.Create());
    ASSERT_TRUE(thread.m_evIdleChecked.Wait());
    // Nothing was sent: the check answered at once with FALSE.
    EXPECT_FALSE(thread.m_idleCheck);

    EXPECT_EQ(thread.CallWorker(0x1234), kExitReply);
    EXPECT_EQ(thread.m_checkedParam.load(), 0x1234u);
    EXPECT_TRUE(thread.m_secondCheck);
    EXPECT_EQ(thread.m_secondParam.load(), 0x1234u);
    EXPECT_TRUE(thread.m_nullParamCheck);
    EXPECT_EQ(thread.m_takenParam.load(), 0x1234u);
}

// Answers each request it sees through CheckRequest alone, as a delivery
// thread answers its exit command, and records what the check and the event
// say right after each reply.
class CCheckingThread : public CAMThread {
public:
    CAMEvent m_evReplied{FALSE};
    std::atomic<int> m_seen{0};
    std::atomic<BOOL> m_checkAfterReply{TRUE};
    std::atomic<bool> m_signalledAfterReply{true};

protected:
    DWORD ThreadProc() override
    {
        for (;;) {
            DWORD request = 0;
            while (!CheckRequest(&request))
                Sleep(1);
            m_seen++;
            if (request == CMD_EXIT) {
                ClearThreadHandle();
                Reply(kExitReply);
                return 0;
            }
            Reply(Answer(request));
            m_checkAfterReply = CheckRequest(nullptr);
            m_signalledAfterReply = WaitForSingleObject(GetRequestHandle(), 0) == WAIT_OBJECT_0;
            m_evReplied.Set();
        }
    }
};

TEST(CAMThread, ARequestIsSeenUntilItsReplyAndNeverAfter)
{
    CCheckingThread thread;
    ASSERT_TRUE(thread.Create());
    const std::vector<DWORD> requests = {5, 6, 0xFFFFFFFFu};
    for (DWORD request : requests) {
        SCOPED_TRACE(request);
        EXPECT_EQ(thread.CallWorker(request), Answer(request));
        ASSERT_TRUE(thread.m_evReplied.Wait());
        EXPECT_FALSE(thread.m_checkAfterReply);
        EXPECT_FALSE(thread.m_signalledAfterReply);
    }
    EXPECT_EQ(thread.CallWorker(CMD_EXIT), kExitReply);
    EXPECT_EQ(thread.m_seen.load(), static_cast<int>(requests.size()) + 1);
}

TEST(CAMThread, SendersAreSerialisedAndEachGetsItsOwnReply)
{
    constexpr int kSenders = 4;
    constexpr int kCallsEach = 200;
    CEchoThread thread;
    ASSERT_TRUE(thread.Create());

    std::atomic<int> wrongReplies{0};
    std::vector<std::thread> senders;
    for (int s = 0; s < kSenders; s++) {
        senders.emplace_back([&thread, &wrongReplies, s] {
            for (int i = 0; i < kCallsEach; i++) {
                const DWORD request = (static_cast<DWORD>(s + 1) << 16) | static_cast<DWORD>(i + 1);
                if (thread.CallWorker(request) != Answer(request))
                    wrongReplies++;
            }
        });
    }
    for (auto &sender : senders)
        sender.join();
    EXPECT_EQ(wrongReplies.load(), 0);
    EXPECT_EQ(thread.m_requests.load(), kSenders * kCallsEach);
    EXPECT_EQ(thread.CallWorker(CMD_EXIT), kExitReply);
}

// Reports what a second COM initialisation on the thread returns.
class CComProbeThread : public CAMThread {
public:
    std::atomic<HRESULT> m_hrSecondInit{E_UNEXPECTED};

protected:
    DWORD ThreadProc() override
    {
        const HRESULT hr = CoInitializeEx(nullptr, COINIT_DISABLE_OLE1DDE);
        if (SUCCEEDED(hr))
            CoUninitialize();
        m_hrSecondInit = hr;
        GetRequest();
        ClearThreadHandle();
        Reply(kExitReply);
        return 0;
    }
};

TEST(CAMThread, ThreadStartInitialisesCom)
{
    // On a thread nobody initialised, the first initialisation is S_OK.
    HRESULT hrPlain = E_UNEXPECTED;
    std::thread plain([&hrPlain] {
        hrPlain = CoInitializeEx(nullptr, COINIT_DISABLE_OLE1DDE);
        if (SUCCEEDED(hrPlain))
            CoUninitialize();
    });
    plain.join();
    EXPECT_EQ(hrPlain, S_OK);

    CComProbeThread thread;
    ASSERT_TRUE(thread.Create());
    EXPECT_EQ(thread.CallWorker(CMD_EXIT), kExitReply);
    // The thread start had initialised COM already.
    EXPECT_EQ(thread.m_hrSecondInit.load(), S_FALSE);
}

// Counts, outside any object, the threads that really finished: the object
// may be gone when such a thread ends.
std::atomic<int> g_finishedLateThreads{0};

// Marks itself ended and replies to CMD_EXIT, then goes on for a while before
// it really ends, touching nothing of the object.
class CLateFinishingThread : public CAMThread {
protected:
    DWORD ThreadProc() override
    {
        for (;;) {
            const DWORD request = GetRequest();
            if (request != CMD_EXIT) {
                Reply(Answer(request));
                continue;
            }
            ClearThreadHandle();
            Reply(kExitReply);
            Sleep(20);
            g_finishedLateThreads++;
            return 0;
        }
    }
};

TEST(CAMThread, ExitThenImmediateRestartStartsAFreshThread)
{
    g_finishedLateThreads = 0;
    constexpr int kRounds = 100;
    CEchoThread thread;
    for (int round = 0; round < kRounds; round++) {
        ASSERT_TRUE(thread.Create()) << round;
        EXPECT_EQ(thread.CallWorker(static_cast<DWORD>(round + 1)), Answer(static_cast<DWORD>(round + 1)));
        EXPECT_EQ(thread.CallWorker(CMD_EXIT), kExitReply);
        EXPECT_FALSE(thread.ThreadExists());
    }
    EXPECT_EQ(thread.m_requests.load(), kRounds);
}

TEST(CAMThread, CreateJoinsAThreadThatMarkedItselfEnded)
{
    g_finishedLateThreads = 0;
    CLateFinishingThread thread;
    ASSERT_TRUE(thread.Create());
    EXPECT_EQ(thread.CallWorker(CMD_EXIT), kExitReply);
    EXPECT_FALSE(thread.ThreadExists());
    ASSERT_TRUE(thread.Create());
    // The first thread ended before the second one was started.
    EXPECT_EQ(g_finishedLateThreads.load(), 1);
    EXPECT_EQ(thread.CallWorker(5), Answer(5));
    EXPECT_EQ(thread.CallWorker(CMD_EXIT), kExitReply);
    thread.Close();
    EXPECT_EQ(g_finishedLateThreads.load(), 2);
}

TEST(CAMThread, DestructorWaitsForAThreadThatMarkedItselfEnded)
{
    g_finishedLateThreads = 0;
    {
        CLateFinishingThread thread;
        ASSERT_TRUE(thread.Create());
        EXPECT_EQ(thread.CallWorker(CMD_EXIT), kExitReply);
    }
    EXPECT_EQ(g_finishedLateThreads.load(), 1);

    // The same with the object on the heap, freed at once after the reply.
    g_finishedLateThreads = 0;
    auto thread = std::make_unique<CLateFinishingThread>();
    ASSERT_TRUE(thread->Create());
    EXPECT_EQ(thread->CallWorker(CMD_EXIT), kExitReply);
    thread.reset();
    EXPECT_EQ(g_finishedLateThreads.load(), 1);
}

// Answers one request and returns without marking itself ended.
class COneShotThread : public CAMThread {
protected:
    DWORD ThreadProc() override
    {
        Reply(Answer(GetRequest()));
        return 0;
    }
};

TEST(CAMThread, AThreadThatJustReturnsExistsUntilClosed)
{
    COneShotThread thread;
    ASSERT_TRUE(thread.Create());
    EXPECT_EQ(thread.CallWorker(3), Answer(3));
    EXPECT_TRUE(thread.ThreadExists());
    EXPECT_FALSE(thread.Create());
    thread.Close();
    EXPECT_FALSE(thread.ThreadExists());
    ASSERT_TRUE(thread.Create());
    EXPECT_EQ(thread.CallWorker(4), Answer(4));
    thread.Close();
    EXPECT_FALSE(thread.ThreadExists());
}

// Marks itself ended at once, before anyone sends anything.
class CInstantThread : public CAMThread {
public:
    CAMEvent m_evCleared{FALSE};

protected:
    DWORD ThreadProc() override
    {
        ClearThreadHandle();
        m_evCleared.Set();
        return 0;
    }
};

TEST(CAMThread, AThreadThatEndsAtOnceDoesNotLeaveAStaleHandle)
{
    CInstantThread thread;
    for (int round = 0; round < 50; round++) {
        ASSERT_TRUE(thread.Create()) << round;
        ASSERT_TRUE(thread.m_evCleared.Wait());
        EXPECT_FALSE(thread.ThreadExists()) << round;
        EXPECT_EQ(thread.CallWorker(1), static_cast<DWORD>(E_FAIL));
    }
}

TEST(CAMThread, PriorityOfTheRunningThread)
{
    CEchoThread thread;
    EXPECT_FALSE(thread.SetPriority(THREAD_PRIORITY_BELOW_NORMAL));
    EXPECT_EQ(thread.GetPriority(), THREAD_PRIORITY_ERROR_RETURN);
    ASSERT_TRUE(thread.Create());
    EXPECT_EQ(thread.GetPriority(), THREAD_PRIORITY_NORMAL);
    for (int priority : {THREAD_PRIORITY_BELOW_NORMAL, THREAD_PRIORITY_LOWEST, THREAD_PRIORITY_NORMAL}) {
        EXPECT_TRUE(thread.SetPriority(priority));
        EXPECT_EQ(thread.GetPriority(), priority);
    }
    EXPECT_EQ(thread.CallWorker(CMD_EXIT), kExitReply);
    EXPECT_FALSE(thread.SetPriority(THREAD_PRIORITY_NORMAL));
}

}  // namespace
