// The collector of the media engine's running statistics, put on the AV environment component's
// monitor-data source: each JSON text is classified by its "title", parsed into a typed record
// and kept as the latest of its kind and key. Readers get copies, taken under the collector's
// lock, so a record replaced on the engine's thread never goes away under them.
#pragma once

#include "AVEnv.h"
#include "CommonUtil/NotifyList.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace meetingcore {

class IAudioRestartCaptureNotify : public INotify {
public:
    virtual void OnAudioRestartCapture() {}
};

// The head every record but "nbr" starts with.
struct MonitorHead {
    std::string duid;
    std::string gid;
    std::string sid;
    std::string mID;
    int32_t mt = 0;
};

struct AudioCaptureInfo : MonitorHead {  // "aci"
    AudioCaptureInfo() { mt = 1; }
    int32_t srs = 0;
    int32_t srr = 0;
};

struct VideoEncodeInfo : MonitorHead {  // "vei", keyed by duid
    VideoEncodeInfo() { mt = 2; }
    int32_t frmr = -1;
    int32_t br = -1;
    int32_t vw = -1;
    int32_t vh = -1;
    bool svc = false;
    int32_t codecID = -1;
};

struct SendQos : MonitorHead {  // "sqos", keyed by mt and duid
    SendQos() { mt = -1; }
    int32_t pktlr = -1;
    int32_t rtt = -1;
    int32_t jitter = -1;
};

struct RecvQos : MonitorHead {  // "rqos", keyed by duid, mt and suid
    RecvQos() { mt = -1; }
    std::string suid;
    int32_t frmr = -1;
    int32_t br = -1;
    int32_t pktlr = -1;
    int32_t rtt = -1;
    int32_t jitter = -1;
};

struct CaptureRestart : MonitorHead {  // "acrst" (mt 1), "vcrst" (mt 2)
    explicit CaptureRestart(int32_t mediaType = 1) { mt = mediaType; }
};

struct NetBitRate {  // "nbr"
    int32_t usb = 0;
    int32_t tsb = 0;
    int32_t totsb = 0;
    int32_t urb = 0;
    int32_t trb = 0;
    int32_t totrb = 0;
};

class IAVMonitorData {
public:
    virtual ~IAVMonitorData() = default;
    // 2: asks the source to report to this collector.
    virtual void Start() = 0;
    // 3: asks the source to stop reporting to this collector.
    virtual void Stop() = 0;
    // 4-10: copies of the latest records; false when there is none of that key.
    virtual bool GetAudioCaptureInfo(AudioCaptureInfo* out) = 0;
    virtual bool GetVideoEncodeInfo(const std::string& duid, VideoEncodeInfo* out) = 0;
    virtual bool GetSendQos(int32_t mt, const std::string& duid, SendQos* out) = 0;
    virtual bool GetRecvQos(const std::string& duid, int32_t mt, const std::string& suid, RecvQos* out) = 0;
    virtual bool GetAudioCaptureRestart(CaptureRestart* out) = 0;
    virtual bool GetVideoCaptureRestart(CaptureRestart* out) = 0;
    virtual bool GetNetBitRate(NetBitRate* out) = 0;
    // 11: the source's 16-bit state word; 0 without a source.
    virtual uint16_t GetMonitorState() = 0;
    // 12-14
    virtual void AddNotify(IAudioRestartCaptureNotify* notify) = 0;
    virtual void RemoveNotify(IAudioRestartCaptureNotify* notify) = 0;
    virtual void ClearNotify() = 0;
};

class AVMonitorData : public IMonitorDataSink, public IAVMonitorData {
public:
    // `source` may be null: start and stop then do nothing. Not owned.
    explicit AVMonitorData(avcore::IMonitorDataSource* source);
    ~AVMonitorData() override;
    AVMonitorData(const AVMonitorData&) = delete;
    AVMonitorData& operator=(const AVMonitorData&) = delete;

    void Start() override;
    void Stop() override;
    int32_t OnMonitorData(const char* text, uintptr_t reserved1, uintptr_t reserved2) override;

    bool GetAudioCaptureInfo(AudioCaptureInfo* out) override;
    bool GetVideoEncodeInfo(const std::string& duid, VideoEncodeInfo* out) override;
    bool GetSendQos(int32_t mt, const std::string& duid, SendQos* out) override;
    bool GetRecvQos(const std::string& duid, int32_t mt, const std::string& suid, RecvQos* out) override;
    bool GetAudioCaptureRestart(CaptureRestart* out) override;
    bool GetVideoCaptureRestart(CaptureRestart* out) override;
    bool GetNetBitRate(NetBitRate* out) override;
    uint16_t GetMonitorState() override;
    void AddNotify(IAudioRestartCaptureNotify* notify) override { m_notifyList.Add(notify); }
    void RemoveNotify(IAudioRestartCaptureNotify* notify) override { m_notifyList.Remove(notify); }
    void ClearNotify() override { m_notifyList.Clear(); }

    // Numbers of kept records (tests and the fuzz target check the lists' growth).
    size_t VideoEncodeCount();
    size_t SendQosCount();
    size_t RecvQosCount();
    // Listeners registered and not removed.
    size_t ListenerCount()
    {
        m_notifyList.Purge();
        return m_notifyList.GetCount();
    }

private:
    avcore::IMonitorDataSource* m_source;
    std::mutex m_lock;  // guards the records
    AudioCaptureInfo m_aci;
    CaptureRestart m_acrst{1};
    CaptureRestart m_vcrst{2};
    NetBitRate m_nbr;
    std::vector<VideoEncodeInfo> m_vei;
    std::vector<SendQos> m_sqos;
    std::vector<RecvQos> m_rqos;
    NotifyList<IAudioRestartCaptureNotify> m_notifyList;
};

} // namespace meetingcore
