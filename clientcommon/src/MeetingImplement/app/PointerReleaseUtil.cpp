/*
 * Ownership of a ReleaseInfoBase passes from the calling thread to one worker thread as a raw
 * pointer inside a pooled queue message. HandOver posts it, ThreadProcEx takes messages out in
 * turn, and OnReleaseInstance runs and deletes the info. OnDestroy posts a quit message behind the
 * pending releases, waits for the event the worker sets on reaching it, then stops the thread.
 * HandOver and the closing steps share m_handOverLock, so a release is either queued ahead of the
 * quit message or refused.
 */
#include "app/PointerReleaseUtil.h"

#include "CommonUtil/QzCLogUtil.h"
#include "CommonUtil/WThreadMessage.h"

#include <chrono>
#include <thread>

namespace meetingcore {

namespace {
// How long the shutdown keeps trying to queue its quit message behind a full queue.
constexpr int kQuitPostAttempts = 10000;
} // namespace

PointerReleaseUtil::PointerReleaseUtil() = default;

PointerReleaseUtil::~PointerReleaseUtil() { OnDestroy(); }

bool PointerReleaseUtil::HandOver(const void* object, std::unique_ptr<ReleaseInfoBase> info)
{
    WBASELIB::WAutoLock guard(&m_handOverLock);
    if (!IsRunning() || m_bStop) {
        QZLOG("PointerReleaseUtil::ReleaseComoponentPointerLater thread did not start.\n");
        return false;
    }
    if (!object) {
        QZLOG("PointerReleaseUtil::ReleaseComoponentPointerLater instance invalid.\n");
        return false;
    }
    if (!info) {
        QZLOG("PointerReleaseUtil::ReleaseComoponentPointerLater no memory for instance %p.\n", object);
        return false;
    }
    QZLOG("PointerReleaseUtil::ReleaseComoponentPointerLater instance %p.\n", object);
    if (!PostMsg(kMsgRelease, kTypeRelease, reinterpret_cast<uintptr_t>(info.get()))) {
        // Reported as refused: nobody would release the object otherwise.
        QZLOG("PointerReleaseUtil::ReleaseComoponentPointerLater queue refused instance %p.\n", object);
        return false;
    }
    // The worker may already have deleted the info by now. That does no harm, because release()
    // only forgets the pointer and does not touch what it points to.
    info.release();
    return true;
}

bool PointerReleaseUtil::PostMsg(uint32_t id, int32_t type, uintptr_t data)
{
    commonutil::Message* msg = m_pool.Alloc();
    if (!msg) return false;
    msg->id = id;
    msg->parameter = static_cast<uintptr_t>(type);
    msg->data1 = data;
    msg->data2 = 0;
    // A refused message goes back to the pool here, since no reader will see it; data stays the
    // caller's to clean up.
    if (!m_queue.PutMsg(msg)) {
        m_pool.Free(msg);
        return false;
    }
    return true;
}

int32_t PointerReleaseUtil::ThreadProcEx()
{
    QZLOG("PointerReleaseUtil::ThreadProcEx thread(%u) started.\n", WBASELIB::GetCurrentThreadId());
    for (;;) {
        commonutil::Message* msg = m_queue.GetMsg(WBASELIB::INFINITE);
        if (!msg) {
            // Only a stopped queue wakes the wait with nothing; then no quit message will come.
            if (m_bStop) break;
            continue;
        }
        // Copied before Free, because the pool may hand the message out again at once.
        uint32_t id = msg->id;
        OnReleaseInstance(static_cast<int32_t>(msg->parameter), msg->data1);
        m_pool.Free(msg);
        if (id == kMsgQuit) break;
    }
    QZLOG("PointerReleaseUtil::ThreadProcEx thread(%u) exited.\n", WBASELIB::GetCurrentThreadId());
    return 0;
}

void PointerReleaseUtil::OnReleaseInstance(int32_t type, uintptr_t data)
{
    QZLOG("PointerReleaseUtil::OnReleaseInstance start type:%d, data:%ld, thread(%u).\n", type,
          static_cast<long>(data), WBASELIB::GetCurrentThreadId());
    if (type == kTypeQuit) {
        // data is zero when the event could not be allocated; with the member null as well, the
        // loop simply ends without signalling.
        WBASELIB::WEvent* quitReached = data ? reinterpret_cast<WBASELIB::WEvent*>(data) : m_quitReached.get();
        if (quitReached) quitReached->Set();
    } else if (type == kTypeRelease) {
        // Takes ownership, so the info is deleted at the end of this branch even when it holds no
        // object.
        std::shared_ptr<ReleaseInfoBase> info(reinterpret_cast<ReleaseInfoBase*>(data));
        if (info && info->GetObject()) {
            QZLOG("PointerReleaseUtil::OnReleaseInstance Com Pointer(%p) use func(%d).\n", info->GetObject(),
                  info->HasReleaseFunc() ? 1 : 0);
            info->Release();
        }
    }
    QZLOG("PointerReleaseUtil::OnReleaseInstance exit type:%d, data:%ld, thread(%u) .\n", type,
          static_cast<long>(data), WBASELIB::GetCurrentThreadId());
}

void PointerReleaseUtil::OnDestroy()
{
    QZLOG_ENTRY("meetingcore::PointerReleaseUtil::OnDestroy");
    // There is nothing to drain without a running thread, and a shutdown already begun is not
    // started twice.
    if (!IsRunning() || m_bStop) return;
    QZLOG("PointerReleaseUtil::OnDestroy Ready stop thread .\n");

    // Must come before the post, because the quit message carries the event's address.
    WillWait();
    {
        // Held through all the retries, up to 10000 sleeps of 1 ms or at least ten seconds on a
        // queue that stays full. A concurrent HandOver blocks until then.
        WBASELIB::WAutoLock guard(&m_handOverLock);
        bool posted = false;
        // A full queue empties as the release thread works through it.
        for (int attempt = 0; attempt < kQuitPostAttempts && !posted; ++attempt) {
            posted = PostMsg(kMsgQuit, kTypeQuit, reinterpret_cast<uintptr_t>(m_quitReached.get()));
            if (!posted) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        SignalStop();
        if (!posted) {
            // The thread would wait for ever: wake it with a stopped queue. What is still queued
            // is not released.
            QZLOG("PointerReleaseUtil::OnDestroy quit could not be queued, %u objects left unreleased.\n",
                  m_queue.GetCount());
            // With the event gone, Wait() below returns at once instead of waiting for a quit
            // message that was not queued.
            m_quitReached.reset();
            m_queue.Stop();
        }
    }
    Wait();
    Stop();
}

void PointerReleaseUtil::WillWait()
{
    QZLOG_ENTRY("meetingcore::PointerReleaseUtil::WillWait");
    m_quitReached.reset(new (std::nothrow) WBASELIB::WEvent(true, false));
}

void PointerReleaseUtil::Wait()
{
    QZLOG_ENTRY("meetingcore::PointerReleaseUtil::Wait");
    // Set by the release thread when it reaches the quit message, after every earlier release.
    if (m_quitReached) m_quitReached->Wait(WBASELIB::INFINITE);
}

} // namespace meetingcore
