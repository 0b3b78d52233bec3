/*
 * Collects the media engine's monitoring reports and keeps the latest values for polling. Start
 * registers this object as the source's sink; the source then calls OnMonitorData with JSON text,
 * whose title picks the record to fill. Some titles have a single record, others a list with one
 * entry per key. The getters copy a record out, and m_lock guards the records between the
 * reporting side and the readers. The source is not owned and must outlive this object, whose
 * destructor still calls it.
 */
#include "av/AVMonitorData.h"

#include "CommonUtil/JsonUtil.h"
#include "CommonUtil/QzCLogUtil.h"

#include <rapidjson/document.h>

#include <algorithm>
#include <cstring>
#include <cmath>
#include <limits>

namespace meetingcore {

namespace {

using Json = rapidjson::Value;

// A missing member, or one that is not an integer within 32 bits, leaves the field as it was. JSON
// 30 is stored, while 30.0 is a double to rapidjson and is skipped. The value passed in must be an
// object, as FindMember requires.
void ReadInt(const Json& object, const char* name, int32_t* field)
{
    auto member = object.FindMember(name);
    if (member != object.MemberEnd() && member->value.IsInt()) *field = member->value.GetInt();
}

void ReadText(const Json& object, const char* name, std::string* field)
{
    // Assigned with the stored length, so a NUL inside the text does not cut it short.
    auto member = object.FindMember(name);
    if (member != object.MemberEnd() && member->value.IsString())
        field->assign(member->value.GetString(), member->value.GetStringLength());
}

// Any JSON number, kept as a 32-bit integer (clamped).
void ReadNumber(const Json& object, const char* name, int32_t* field)
{
    auto member = object.FindMember(name);
    if (member == object.MemberEnd() || !member->value.IsNumber()) return;
    double value = member->value.GetDouble();
    // NaN passes through clamp unchanged, and converting it to an integer is undefined.
    if (std::isnan(value)) return;
    // Clamping happens in double, which holds both 32-bit limits exactly, so the cast below stays
    // in range: 3000000000 becomes 2147483647, and 12.7 is cut to 12.
    value = std::clamp(value, static_cast<double>(std::numeric_limits<int32_t>::min()),
                       static_cast<double>(std::numeric_limits<int32_t>::max()));
    *field = static_cast<int32_t>(value);
}

void ReadHead(const Json& object, MonitorHead* head)
{
    ReadText(object, "duid", &head->duid);
    ReadText(object, "gid", &head->gid);
    ReadText(object, "sid", &head->sid);
    ReadText(object, "mID", &head->mID);
    ReadInt(object, "mt", &head->mt);
}

// Replaces the record of the same key or appends.
template <typename Record, typename SameKey>
void Keep(std::vector<Record>& list, Record record, SameKey same)
{
    // Replacing in place keeps at most one record per key. Send reports with mt 1 and duid a, then
    // mt 2 and duid a, then mt 1 and duid a again leave two records, the first holding the third
    // report's values.
    auto found = std::find_if(list.begin(), list.end(), [&](const Record& kept) { return same(kept, record); });
    if (found != list.end())
        *found = std::move(record);
    else
        list.push_back(std::move(record));
}

} // namespace

AVMonitorData::AVMonitorData(avcore::IMonitorDataSource* source) : m_source(source) {}

AVMonitorData::~AVMonitorData()
{
    // No report may reach a deleted sink.
    if (m_source) m_source->StopMonitor(this);
}

void AVMonitorData::Start()
{
    if (m_source) m_source->StartMonitor(this, 0);
}

void AVMonitorData::Stop()
{
    if (m_source) m_source->StopMonitor(this);
}

// Answers 1 on every path, including null or malformed text, so the return value does not tell
// whether a report was used.
int32_t AVMonitorData::OnMonitorData(const char* text, uintptr_t, uintptr_t)
{
    if (!text) return 1;
    rapidjson::Document document;
    if (!commonutil::ParseOutsideJson(document, text, std::strlen(text)) || !document.IsObject()) {
        QZLOG("AVMonitorData::OnMonitorData text is not a JSON object, ignored.\n");
        return 1;
    }
    // Stays empty when the report has no text title; no branch below matches then, and the report
    // is dropped, as is one with an unknown title.
    std::string title;
    ReadText(document, "title", &title);
    // Taken only after parsing, so readers are not held up while the text is decoded.
    std::lock_guard<std::mutex> guard(m_lock);
    if (title == "aci") {
        // Written straight into the kept record, so a member missing from this report keeps the
        // value of an earlier one.
        ReadHead(document, &m_aci);
        ReadInt(document, "srs", &m_aci.srs);
        ReadInt(document, "srr", &m_aci.srr);
    } else if (title == "vei") {
        // Starts from a fresh record, unlike the single ones: a member missing from this report
        // falls back to its initial value instead of the previous one.
        VideoEncodeInfo record;
        ReadHead(document, &record);
        ReadInt(document, "frmr", &record.frmr);
        ReadInt(document, "br", &record.br);
        ReadInt(document, "vw", &record.vw);
        ReadInt(document, "vh", &record.vh);
        auto svc = document.FindMember("svc");
        if (svc != document.MemberEnd() && svc->value.IsBool()) record.svc = svc->value.GetBool();
        ReadInt(document, "codecID", &record.codecID);
        Keep(m_vei, std::move(record), [](const VideoEncodeInfo& a, const VideoEncodeInfo& b) { return a.duid == b.duid; });
    } else if (title == "sqos") {
        SendQos record;
        ReadHead(document, &record);
        ReadInt(document, "pktlr", &record.pktlr);
        ReadInt(document, "rtt", &record.rtt);
        ReadInt(document, "jitter", &record.jitter);
        Keep(m_sqos, std::move(record),
             [](const SendQos& a, const SendQos& b) { return a.mt == b.mt && a.duid == b.duid; });
    } else if (title == "rqos") {
        RecvQos record;
        ReadHead(document, &record);
        ReadText(document, "suid", &record.suid);
        ReadInt(document, "frmr", &record.frmr);
        ReadInt(document, "br", &record.br);
        ReadInt(document, "pktlr", &record.pktlr);
        ReadInt(document, "rtt", &record.rtt);
        ReadInt(document, "jitter", &record.jitter);
        // Three fields make the key, since one duid can receive from several suid senders and in
        // several mt kinds. GetRecvQos has to compare the same three.
        Keep(m_rqos, std::move(record), [](const RecvQos& a, const RecvQos& b) {
            return a.duid == b.duid && a.mt == b.mt && a.suid == b.suid;
        });
    } else if (title == "acrst") {
        ReadHead(document, &m_acrst);
    } else if (title == "vcrst") {
        ReadHead(document, &m_vcrst);
    } else if (title == "nbr") {
        // These fields accept fractions and large values through ReadNumber, where ReadInt would
        // skip them.
        ReadNumber(document, "usb", &m_nbr.usb);
        ReadNumber(document, "tsb", &m_nbr.tsb);
        ReadNumber(document, "totsb", &m_nbr.totsb);
        ReadNumber(document, "urb", &m_nbr.urb);
        ReadNumber(document, "trb", &m_nbr.trb);
        ReadNumber(document, "totrb", &m_nbr.totrb);
    }
    return 1;
}

// True means only that out was written. Before the first report it receives the record's initial
// values.
bool AVMonitorData::GetAudioCaptureInfo(AudioCaptureInfo* out)
{
    if (!out) return false;
    std::lock_guard<std::mutex> guard(m_lock);
    *out = m_aci;
    return true;
}

// False when no report for this duid has arrived, and out is then left untouched. The linear
// search stops at the first match, which is the only one because Keep replaces by the same key.
bool AVMonitorData::GetVideoEncodeInfo(const std::string& duid, VideoEncodeInfo* out)
{
    if (!out) return false;
    std::lock_guard<std::mutex> guard(m_lock);
    for (const VideoEncodeInfo& record : m_vei)
        if (record.duid == duid) {
            *out = record;
            return true;
        }
    return false;
}

bool AVMonitorData::GetSendQos(int32_t mt, const std::string& duid, SendQos* out)
{
    if (!out) return false;
    std::lock_guard<std::mutex> guard(m_lock);
    for (const SendQos& record : m_sqos)
        if (record.mt == mt && record.duid == duid) {
            *out = record;
            return true;
        }
    return false;
}

bool AVMonitorData::GetRecvQos(const std::string& duid, int32_t mt, const std::string& suid, RecvQos* out)
{
    if (!out) return false;
    std::lock_guard<std::mutex> guard(m_lock);
    for (const RecvQos& record : m_rqos)
        if (record.duid == duid && record.mt == mt && record.suid == suid) {
            *out = record;
            return true;
        }
    return false;
}

bool AVMonitorData::GetAudioCaptureRestart(CaptureRestart* out)
{
    if (!out) return false;
    std::lock_guard<std::mutex> guard(m_lock);
    *out = m_acrst;
    return true;
}

bool AVMonitorData::GetVideoCaptureRestart(CaptureRestart* out)
{
    if (!out) return false;
    std::lock_guard<std::mutex> guard(m_lock);
    *out = m_vcrst;
    return true;
}

bool AVMonitorData::GetNetBitRate(NetBitRate* out)
{
    if (!out) return false;
    std::lock_guard<std::mutex> guard(m_lock);
    *out = m_nbr;
    return true;
}

// Asks the source directly, without m_lock, since no kept record is involved; 0 when there is no
// source.
uint16_t AVMonitorData::GetMonitorState()
{
    return m_source ? m_source->GetMonitorState() : 0;
}

// Counts distinct duid values, not reports: reports for a, b and a again give 2.
size_t AVMonitorData::VideoEncodeCount()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_vei.size();
}

size_t AVMonitorData::SendQosCount()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_sqos.size();
}

// Counts distinct combinations of duid, mt and suid, so one duid can account for several entries.
size_t AVMonitorData::RecvQosCount()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_rqos.size();
}

} // namespace meetingcore
