// One request: a thread of its own that takes a libcurl handle from the pool, runs the transfer
// (again over each registered address of the host when it fails), reports to its manager and
// queues the message that lets the manager retire it.
#pragma once

#include "WBaseNotify.h"
#include "CommonUtil/WMsgQueue.h"
#include "CommonUtil/WThread.h"
#include "WebRequest/IWebRequest.h"

#include <curl/curl.h>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace webrequest {

// Message that a request task queues for its manager.
struct WBASE_MSG {
    uint32_t kind = 0;
    uint32_t requestId = 0;
    WBASE_MSG* next = nullptr;
};
constexpr uint32_t MSG_TASK_OVER = 3;

// Task events, the low 16 bits of the event word; the request id sits above them, whole.
constexpr uint32_t EVENT_HEADER = 1;
constexpr uint32_t EVENT_BODY = 2;
constexpr uint32_t EVENT_OVER = 3;
inline uintptr_t MakeEventWord(uint32_t requestId, uint32_t event)
{
    return (static_cast<uintptr_t>(requestId) << 16) | (event & 0xFFFFu);
}
inline uint32_t EventWordRequestId(uintptr_t word) { return static_cast<uint32_t>(word >> 16); }
inline uint32_t EventWordEvent(uintptr_t word) { return static_cast<uint32_t>(word & 0xFFFFu); }

// The process-wide request counter (starts at 1), shared by NewRequestId and the tasks.
uint32_t NextRequestId();

// CA bundle used to verify servers in place of the system's; empty = the system's.
void SetCaBundlePath(const std::string& path);
std::string GetCaBundlePath();

// Told by a task whose finish message its manager's queue refused, so that the task is retired
// all the same.
class ITaskOwner {
public:
    virtual void OnFinishRefused(uint32_t requestId) = 0;

protected:
    virtual ~ITaskOwner() = default;
};

// The task's own copy of the request: nothing of the caller's record is referenced later.
struct TaskRequest {
    int32_t method = REQUEST_GET;
    int32_t schemeKind = 1; // 1 http, 2 https
    int32_t reserved = 1;
    bool hasProxy = false;
    int32_t proxyType = 0;
    int32_t proxyPort = 0;
    std::string proxyHost;
    bool hasProxyCredentials = false;
    std::string proxyUser;
    std::string proxyPassword;
    uint8_t headerCount = 0;
    std::vector<char> headers; // headerCount * HEADER_LINE_SIZE bytes
    int32_t timeout = 10;
    std::string url;
    bool hasBody = false;
    std::string body;
};

class CRequestTask;

class CRequestOperate {
public:
    explicit CRequestOperate(CRequestTask* task);
    virtual ~CRequestOperate() = default;

    int32_t GetHttpStatus() const { return m_httpStatus; }
    size_t GetReceived() const { return m_received; }
    const char* GetData() const { return m_buffer.data(); }
    const char* GetErrorText() const { return m_errorText; }

protected:
    CRequestTask* m_task;
    uint32_t m_requestId;
    TaskRequest* m_request;
    int32_t m_httpStatus = 0;
    size_t m_received = 0;
    std::vector<char> m_buffer;
    const char* m_errorText = "";
};

class HostShare;

class CRequestOperateImp : public CRequestOperate {
public:
    explicit CRequestOperateImp(CRequestTask* task);
    ~CRequestOperateImp() override;

    virtual bool Prepare();
    virtual void ApplyProxy();
    virtual void ApplyHeaders();
    virtual void ApplyRequest();
    virtual void ApplyOptions();
    virtual int Perform();
    virtual void Release();

    CURL* GetHandle() const { return m_curl; }

private:
    static size_t OnBodyData(char* data, size_t size, size_t count, void* self);
    static size_t OnHeaderData(char* data, size_t size, size_t count, void* self);
    static int OnProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
    void FreeLists();

    std::string m_hostKey;
    // A fresh handle per attempt; connections are reused through the host's share.
    CURL* m_curl = nullptr;
    std::shared_ptr<HostShare> m_share;
    char m_error[CURL_ERROR_SIZE] = {};
    int m_lastResult = -1;
    curl_slist* m_headerList = nullptr;
    curl_slist* m_resolveList = nullptr;
    std::string m_proxyUserPwd;
};

class CRequestTask : public WBASELIB::WThread {
public:
    // A task for a URL that begins with "https" or "http" (case-sensitive); null otherwise.
    static CRequestTask* Create(const RequestInfo& request);
    ~CRequestTask() override;

    uint32_t GetRequestId() const { return m_requestId; }
    int32_t GetResult() const { return m_result; }
    CRequestOperateImp* GetOperate() { return m_operate.get(); }
    TaskRequest* GetRequest() { return &m_request; }
    bool IsStopping() const { return m_bStop != 0; }

    void SetNotify(const WBASE_NOTIFY& notify, WBASELIB::WElementAllocator<WBASE_MSG>* pool,
                   WBASELIB::WMsgQueue<WBASE_MSG>* queue, ITaskOwner* owner);
    // The manager is going: from now on the task reports nothing to it and queues nothing. A
    // report already under way on another thread (a caller's callback among them) ends first;
    // on the task's own thread, where that report is the caller, this just returns.
    void Disown();

    virtual void OnHeaderChunk(const char* data, size_t length);
    virtual void OnBodyChunk(const char* data, size_t length);
    virtual void OnTransferOver(int32_t httpStatus);

protected:
    CRequestTask(const RequestInfo& request, int32_t schemeKind);
    int32_t ThreadProcEx() override;

private:
    void Notify(uint32_t event, uintptr_t value1, uintptr_t value2);
    void QueueFinish();

    // Counts a report to the manager under way; false once the task is disowned.
    bool BeginReport();
    void EndReport();

    uint32_t m_requestId;
    TaskRequest m_request;
    std::unique_ptr<CRequestOperateImp> m_operate;
    int32_t m_result = -1;
    // The link to the manager: set before the start, cleared by Disown.
    std::mutex m_linkLock;
    std::condition_variable m_reportsDone;
    int m_reports = 0;
    bool m_disowned = false;
    WBASE_NOTIFY m_notify{};
    WBASELIB::WElementAllocator<WBASE_MSG>* m_pool = nullptr;
    WBASELIB::WMsgQueue<WBASE_MSG>* m_queue = nullptr;
    ITaskOwner* m_owner = nullptr;
};

class CUrlHttpsRequestTask : public CRequestTask {
public:
    explicit CUrlHttpsRequestTask(const RequestInfo& request) : CRequestTask(request, 2) {}
};

class CUrlHttpRequestTask : public CRequestTask {
public:
    explicit CUrlHttpRequestTask(const RequestInfo& request) : CRequestTask(request, 1) {}
};

} // namespace webrequest
