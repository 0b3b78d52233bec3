/*
 * Turns a caller's request into a running task and hands its events back in one of three forms: a
 * filled-in response for a blocked caller, a plain callback, or a notify interface. The base class
 * registers and starts the task, whose header, body and over events then reach Deliver on the
 * task's own thread. Retirement is a separate, later step, and it is this step, not the over
 * event, that releases a synchronous caller.
 */
#include "RequestManager.h"

namespace webrequest {

int32_t CSynRequestManager::Request(const RequestInfo& request, Respond* respond)
{
    if (!respond) return 0;
    std::shared_ptr<SyncCall> call = Begin(request, respond);
    if (call) call->done.Wait(WBASELIB::INFINITE);
    return respond->result;
}

// `respond` is kept as a bare pointer and written from other threads, so it must stay valid until
// `done` is set. A failed start, or one that meets a closing manager, returns null and leaves
// CURLE_FAILED_INIT as the result.
std::shared_ptr<SyncCall> CSynRequestManager::Begin(const RequestInfo& request, Respond* respond)
{
    if (!respond) return nullptr;
    // Stays the answer when the task ends without reporting (no handle could be made).
    respond->result = CURLE_FAILED_INIT;
    respond->status = 0;
    respond->length = 0;
    respond->body = nullptr;
    respond->data.clear();
    std::unique_ptr<CRequestTask> task(CRequestTask::Create(request));
    if (!task) {
        QZLOG("CSynRequestManager::Request refused: the URL is neither http nor https.\n");
        respond->result = CURLE_UNSUPPORTED_PROTOCOL;
        return nullptr;
    }
    auto call = std::make_shared<SyncCall>();
    call->respond = respond;
    return StartOwned(std::move(task), call) ? call : nullptr;
}

void CSynRequestManager::Deliver(CRequestTask* task, const std::shared_ptr<SyncCall>& call, uint32_t event, uintptr_t value1,
                                 uintptr_t)
{
    if (event != EVENT_OVER || !call || !call->respond) return;
    Respond* respond = call->respond;
    const char* body = nullptr;
    size_t length = 0;
    OverBody(task, body, length);
    // From here on a retirement marked as aborted leaves the result alone: a shut-down can take
    // the task between its over event and its finish message.
    call->answered = true;
    respond->result = task->GetResult();
    respond->status = static_cast<int32_t>(value1);
    // A copy: the task and its buffers are deleted once the caller is released.
    if (body) {
        // The error text is counted with its terminating zero.
        size_t counted = task->GetResult() != 0 ? length + 1 : length;
        respond->data.assign(body, length);
        // A failure text of 20 characters is reported as 21, an answer of 20 bytes as 20.
        respond->length = static_cast<int32_t>(counted);
        respond->body = respond->data.c_str();
    } else {
        respond->data.clear();
        respond->length = 0;
        respond->body = nullptr;
    }
}

void CSynRequestManager::OnTaskRetired(const std::shared_ptr<SyncCall>& call, bool aborted)
{
    if (!call) return;
    // Only a call that never got its answer was aborted: one that did keeps its result.
    if (aborted && !call->answered && call->respond) call->respond->result = CURLE_ABORTED_BY_CALLBACK;
    // The caller's response is not touched after this.
    call->done.Set();
}

uint32_t CAsynRequestManager::Request(const RequestInfo& request, const WBASE_NOTIFY& notify)
{
    // An early way out; a shut-down that begins after this test is caught by StartTask, which
    // looks again under the task lock.
    if (IsClosing()) return 0;
    std::unique_ptr<CRequestTask> task(CRequestTask::Create(request));
    if (!task) {
        QZLOG("Asynchronous request refused: the URL is neither http nor https.\n");
        return 0;
    }
    // Read before the start, because a short task may be over and deleted before StartOwned
    // returns. For the same reason the callback can fire before the caller has this id.
    const uint32_t requestId = task->GetRequestId();
    return StartOwned(std::move(task), notify) ? requestId : 0;
}

void CAsynRequestManager::Deliver(CRequestTask* task, const WBASE_NOTIFY& notify, uint32_t event, uintptr_t value1,
                                  uintptr_t value2)
{
    if (notify.mode != 5 || !notify.callback) return;
    switch (event) {
    case EVENT_HEADER:
        notify.callback(notify.msgId, EVENT_HEADER, value1, value2, notify.userData);
        break;
    case EVENT_BODY:
        notify.callback(notify.msgId, EVENT_BODY, value1, value2, notify.userData);
        break;
    case EVENT_OVER: {
        const char* body = nullptr;
        size_t length = 0;
        OverBody(task, body, length);
        // The result sits above the low 16 bits, the event in them: result 28 gives 28 * 65536 + 3
        // = 1835011, a success plain 3.
        uintptr_t word = (static_cast<uintptr_t>(static_cast<uint32_t>(task->GetResult()) & 0xFFFFu) << 16) | 3u;
        // The body points into the task's own memory, so the callback must copy what it wants to
        // keep.
        notify.callback(notify.msgId, word, reinterpret_cast<uintptr_t>(body), length, notify.userData);
        break;
    }
    default:
        break;
    }
}

uint32_t CAsynRequestExManager::Request(const RequestInfo& request, IRespondNotify* notify)
{
    if (IsClosing() || !notify) return 0;
    std::unique_ptr<CRequestTask> task(CRequestTask::Create(request));
    if (!task) {
        QZLOG("Asynchronous request refused: the URL is neither http nor https.\n");
        return 0;
    }
    const uint32_t requestId = task->GetRequestId();
    return StartOwned(std::move(task), notify) ? requestId : 0;
}

void CAsynRequestExManager::Deliver(CRequestTask* task, IRespondNotify* const& notify, uint32_t event,
                                    uintptr_t value1, uintptr_t value2)
{
    if (!notify) return;
    uint32_t requestId = task->GetRequestId();
    switch (event) {
    case EVENT_HEADER:
        notify->OnRespondHeader(requestId, reinterpret_cast<const char*>(value1), static_cast<uint32_t>(value2));
        break;
    case EVENT_BODY:
        notify->OnRespondData(requestId, reinterpret_cast<const char*>(value1), static_cast<uint32_t>(value2));
        break;
    case EVENT_OVER: {
        const char* body = nullptr;
        size_t length = 0;
        OverBody(task, body, length);
        notify->OnRespondComplete(requestId, task->GetResult(), body, static_cast<uint32_t>(length),
                                  static_cast<int32_t>(value1));
        break;
    }
    default:
        break;
    }
}

// The shut-down calls this after stopping a task whose over event nobody had claimed, so a
// completion already given is not repeated.
void CAsynRequestExManager::OnTaskAborted(uint32_t requestId, IRespondNotify* const& notify)
{
    if (!notify) return;
    QZLOG("Request[%u] aborted by the shut-down.\n", requestId);
    notify->OnRespondComplete(requestId, CURLE_ABORTED_BY_CALLBACK, nullptr, 0, 0);
}

} // namespace webrequest
