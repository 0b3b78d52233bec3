/*
 * Turns SDK callbacks into lines on stdout and into records that another thread can wait for.
 * Apart from video frames that go to a HostVideoView, the callbacks end in Event, which prints the
 * line, appends a record to m_seen and wakes the waiters. WaitFor and WaitForArguments take the
 * oldest untaken record of a name, so a wait may begin after its event has come. Output, records
 * and the frame reader have a lock each, and Event does not hold the record lock while it prints.
 */
#include "HostEventPrinter.h"

#include "HostVideoView.h"

#include <algorithm>
#include <cstdio>

namespace {

// One lock for the whole process, because PrintLine is static and HostVideoView prints through it
// as well.
std::mutex g_outputLock;

// Large buffers are not printed, only their size.
std::string Bytes(int length) { return "(" + std::to_string(length) + " bytes)"; }

std::string ApplyText(const XV_SDK::AvApplyInfo* info)
{
    if (!info) return "(none)";
    return "dst " + std::to_string(info->dstUserId) + " src " + std::to_string(info->srcUserId) + " audio " +
           std::to_string(info->audioChannelId & 0xFF) + " video " + std::to_string(info->videoChannelId & 0xFF) +
           " type " + std::to_string(info->type);
}

} // namespace

void HostEventPrinter::PrintLine(const std::string& line)
{
    // Text, line end and flush stay under one lock; the flush lets a program reading a pipe see
    // the line at once.
    std::lock_guard<std::mutex> guard(g_outputLock);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// The host sees only the SDK's public headers, so it converts its UTF-16 texts itself.
std::string HostEventPrinter::Utf8(const char16_t* text, size_t length)
{
    std::string out;
    if (!text) return out;
    for (size_t i = 0; i < length; ++i) {
        uint32_t c = text[i];
        // A high and a low half make one code point: 0xD83D 0xDE00 gives 0x10000 + 0xF400 + 0x200
        // = 0x1F600. The length test keeps the look ahead inside the text, and the extra ++i skips
        // the low half.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < length && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD; // a lone surrogate
        }
        // The lead byte tells the length and each following byte carries six bits: 0x20AC becomes
        // E2 82 AC.
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Counts up to the first zero unit, so the text must be zero-terminated; null gives an empty
// string.
std::string HostEventPrinter::Utf8(const char16_t* text)
{
    size_t length = 0;
    while (text && text[length]) ++length;
    return Utf8(text, length);
}

bool HostEventPrinter::WaitFor(const std::string& name, std::chrono::milliseconds timeout, int* value,
                               const std::atomic<bool>* stop)
{
    std::vector<long long> arguments;
    if (!WaitForArguments(name, timeout, &arguments, stop)) return false;
    // On a false return *value keeps what it held.
    if (value) *value = arguments.empty() ? -1 : static_cast<int>(arguments.front());
    return true;
}

bool HostEventPrinter::WaitForArguments(const std::string& name, std::chrono::milliseconds timeout,
                                        std::vector<long long>* arguments, const std::atomic<bool>* stop)
{
    // Fixed once on the steady clock, so wake-ups by other events or a change of the system time
    // do not lengthen the wait.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock<std::mutex> guard(m_lock);
    for (;;) {
        // Searched from the oldest, and a record serves one wait: after onUserEnter 5 and
        // onUserEnter 7, two waits get 5 and then 7.
        for (Seen& seen : m_seen) {
            if (seen.taken || seen.name != name) continue;
            seen.taken = true;
            if (arguments) *arguments = seen.arguments;
            return true;
        }
        // Tested after the search, so an event that is already there is returned even with a zero
        // timeout or the stop flag set.
        if (stop && stop->load()) return false;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return false;
        // A signal handler cannot notify: the stop flag is looked at in slices.
        m_changed.wait_for(guard, std::min<std::chrono::steady_clock::duration>(deadline - now,
                                                                                std::chrono::milliseconds(100)));
    }
}

void HostEventPrinter::Event(const std::string& name, const std::vector<long long>& arguments, const std::string& tail)
{
    std::string line = "event " + name;
    for (long long argument : arguments) line += " " + std::to_string(argument);
    if (!tail.empty()) line += " " + tail;
    // Printed before it is recorded, so the line is out before a waiter can act on the event. The
    // tail is printed but not kept in the record.
    PrintLine(line);
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_seen.push_back({name, arguments, false});
    }
    // Threads may wait for different names; waking just one could pick a thread this event does
    // not concern.
    m_changed.notify_all();
}

void HostEventPrinter::onServerError() { Event("onServerError", {}); }
void HostEventPrinter::onReconnectStart() { Event("onReconnectStart", {}); }
void HostEventPrinter::onReconnectSuccess()
{
    // The reader is told first, so a thread woken by this event finds the request already made.
    ForgetViews(HostVideoView::kEveryone);
    Event("onReconnectSuccess", {});
}

void HostEventPrinter::onLoginAccount(int result) { Event("onLoginAccount", {result}); }
void HostEventPrinter::onOffline(int code) { Event("onOffline", {code}); }
void HostEventPrinter::onLoginRoom(int result) { Event("onLoginRoom", {result}); }
void HostEventPrinter::onEnterRoom(int result) { Event("onEnterRoom", {result}); }
void HostEventPrinter::onLoginPaas(int result) { Event("onLoginPaas", {result}); }
void HostEventPrinter::onInitCompleted() { Event("onInitCompleted", {}); }
void HostEventPrinter::onExitRoom() { Event("onExitRoom", {}); }

void HostEventPrinter::onAudioCapDeviceChange() { Event("onAudioCapDeviceChange", {}); }
void HostEventPrinter::onAudioPlayDeviceChange() { Event("onAudioPlayDeviceChange", {}); }
void HostEventPrinter::onRemotePubAudio(int userId, int state) { Event("onRemotePubAudio", {userId, state}); }
// The description goes in as the tail, so a wait for this event gets no arguments and WaitFor
// reports -1.
void HostEventPrinter::onApplyAudio(const XV_SDK::AvApplyInfo* info) { Event("onApplyAudio", {}, ApplyText(info)); }
void HostEventPrinter::onLocalAudioData(const void*, int length) { Event("onLocalAudioData", {}, Bytes(length)); }

void HostEventPrinter::onVideoCapDeviceChange() { Event("onVideoCapDeviceChange", {}); }
void HostEventPrinter::onRemotePubVideo(int userId, int channel, int state)
{
    Event("onRemotePubVideo", {userId, channel, state});
}
void HostEventPrinter::onApplyVideo(const XV_SDK::AvApplyInfo* info) { Event("onApplyVideo", {}, ApplyText(info)); }
void HostEventPrinter::SetFrameReader(HostVideoView* reader)
{
    // onVideoFrameData holds the same lock while it calls the reader. When this returns, no call
    // into the old reader is running and the owner may destroy it.
    std::lock_guard<std::mutex> guard(m_frameLock);
    m_frameReader = reader;
}

void HostEventPrinter::ForgetViews(int userId)
{
    std::lock_guard<std::mutex> guard(m_frameLock);
    if (m_frameReader) m_frameReader->Forget(userId);
}

void HostEventPrinter::onVideoFrameData(int userId, int channel, const void* data, int length)
{
    {
        // The lock is held through OnFrame, so the reader must not call SetFrameReader from there,
        // which would block on the same mutex. While a reader is set, frames leave no record and a
        // wait for onVideoFrameData finds no new one.
        std::lock_guard<std::mutex> guard(m_frameLock);
        if (m_frameReader) {
            m_frameReader->OnFrame(userId, channel, data, length);
            return;
        }
    }
    Event("onVideoFrameData", {userId, channel}, Bytes(length));
}
void HostEventPrinter::onAddRtspDevice(uint8_t errorCode, int deviceId) { Event("onAddRtspDevice", {errorCode, deviceId}); }
void HostEventPrinter::onLocalDeviceRecordFailed(int deviceId) { Event("onLocalDeviceRecordFailed", {deviceId}); }

void HostEventPrinter::onApplyManagerFailed(int errorCode) { Event("onApplyManagerFailed", {errorCode}); }
void HostEventPrinter::onUserManagerState(int userId, int managerState)
{
    Event("onUserManagerState", {userId, managerState});
}
void HostEventPrinter::onUserHostState(int userId, int dataState) { Event("onUserHostState", {userId, dataState}); }
void HostEventPrinter::onUserKicked(int userId) { Event("onUserKicked", {userId}); }
void HostEventPrinter::onMeetingClosed() { Event("onMeetingClosed", {}); }

void HostEventPrinter::onChatMessage(const XV_SDK::ChatMessage* message)
{
    // A null message is still recorded, without arguments, so a waiter wakes for it.
    if (!message) {
        Event("onChatMessage", {});
        return;
    }
    Event("onChatMessage", {message->srcUserId, message->dstUserId},
          Utf8(message->text.c_str(), static_cast<size_t>(message->text.length())));
}

void HostEventPrinter::onUserEnter(int userId) { Event("onUserEnter", {userId}); }
void HostEventPrinter::onUserLeave(int userId)
{
    // Without this the reader would keep its view of the member, and one who came back would get
    // no new one.
    ForgetViews(userId);
    Event("onUserLeave", {userId});
}
void HostEventPrinter::onUserInfoUpdate(int userId) { Event("onUserInfoUpdate", {userId}); }

void HostEventPrinter::onScreenShareFailed(int errorCode) { Event("onScreenShareFailed", {errorCode}); }
void HostEventPrinter::onRemoteScreenShare(int userId, uint8_t state, uint8_t extra)
{
    Event("onRemoteScreenShare", {userId, state, extra});
}
void HostEventPrinter::onVncControlRequest(int userId, int state) { Event("onVncControlRequest", {userId, state}); }
void HostEventPrinter::onVncControlState(int state) { Event("onVncControlState", {state}); }
