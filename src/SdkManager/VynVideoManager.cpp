/*
 * Carries out a host's video calls by checking the arguments and forwarding them: cameras,
 * parameters, RTSP and device recordings go to the local AV device or its manager, while views,
 * broadcasts and pictures go to the meeting's AV share object. Every operation except the handler
 * registration opens an SdkCall first and goes no further when that tests false. Video parameters
 * travel as a copied record, read or changed by key and applied whole on a write. The manager has
 * no fields of its own, so each call looks up its target afresh.
 */
#include "VynVideoManager.h"

#include "CommonUtil/QzCLogUtil.h"
#include "CommonUtil/TextConvert.h"
#include "MeetingInside/MeetingAvDeviceManager.h"
#include "MeetingInside/MeetingAvShareImpl.h"
#include "MeetingInside/MeetingInsideDataContainer.h"
#include "MeetingInside/MeetingInsideFrame.h"
#include "MeetingInside/MeetingInsideMVP.h"
#include "SdkInsideObjects.h"
#include "SdkCall.h"
#include "SdkNotify.h"
#include "SdkRecordConvert.h"
#include "app/MeetingApplication.h"
#include "av/ILocalAVDevice.h"
#include "config/ConfigRecords.h"
#include "config/IAppConfig.h"
#include "protocol/MeetingRightsProtocol.h"
#include "room/MeetingVideoShare.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace XV_SDK {

namespace {
// The states handed to BroadcastVideo: a request to open sends 2, a direct opening 1, and both
// kinds of call send 0 to close.
constexpr uint8_t kVideoApplyOpen = 2;
constexpr uint8_t kVideoClosed = 0;
constexpr uint8_t kVideoOpen = 1;
// The local AV device keeps at most this many cameras.
constexpr int32_t kMaxLocalCameras = 6;

// Reading goes from width to code and writing from code to both sides, so the widths must stay
// distinct for the two directions to agree.
struct Resolution {
    int code;
    int32_t width;
    int32_t height;
};
// Keep the codes in order from 1 without a gap: WriteVideoParamKey finds its default at index code
// minus one, so code 4 must be at index 3.
constexpr Resolution kResolutions[] = {
    {1, 352, 288}, {2, 640, 480}, {3, 720, 576}, {4, 1280, 720}, {5, 1920, 1080}, {6, 3840, 2160},
};
constexpr int kDefaultResolutionCode = 4;

// Folds A to Z only, whatever the locale: u'R' is 82, and 82 - 65 + 97 gives 114, u'r'. Other
// characters pass unchanged.
char16_t LowerAscii(char16_t c)
{
    return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

// Only text is folded, so the pattern must already be lower case and hold at least count
// characters. The callers measure the text before they come here.
bool EqualsIgnoringCase(const char16_t* text, const char16_t* lowerAscii, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        if (LowerAscii(text[i]) != lowerAscii[i]) return false;
    }
    return true;
}

// The keyed word of the record; null for key 5 (two words) and for a key outside 0-8.
int32_t meetingcore::VideoParam::*VideoParamWord(int key)
{
    using meetingcore::VideoParam;
    // One table of member pointers serves both reading and writing, so a key cannot be read from
    // one word and written to another.
    switch (key) {
    case 0: return &VideoParam::FrameRate;
    case 1: return &VideoParam::Bitrate;
    case 2: return &VideoParam::EncoderMode;
    case 3: return &VideoParam::EncoderID;
    case 4: return &VideoParam::VideoModal;
    case 6: return &VideoParam::Spare4; // the record's last word
    case 7: return &VideoParam::HSlip;
    case 8: return &VideoParam::VSlip;
    default: return nullptr;
    }
}

// Must pass before VideoParamWord's result is used: with key 5 handled apart, each key let through
// has a word, so the null member pointer is never applied. A new key has to be added in both
// places.
bool IsVideoParamKey(int key)
{
    return key >= 0 && key <= 8;
}

// A copy of the meeting configuration's record of the channel; false without one.
bool CopyVideoParam(uint8_t channel, meetingcore::VideoParam& out)
{
    meetingcore::IMeetingApplication* meeting = MeetingAvDeviceManager::Instance()->GetMeetingApplication();
    meetingcore::IAppConfig* config = meeting ? meeting->GetAppConfig() : nullptr;
    meetingcore::VideoParam* stored = nullptr;
    if (!config || !config->GetVideoParamCopy(channel, &stored) || !stored) return false;
    // The copy is taken before the record goes back to the configuration, because stored must not
    // be read after FreeVideoParam.
    out = *stored;
    config->FreeVideoParam(stored, false);
    return true;
}

// Common path of applyBroadcastVideo and broadcastVideo, which differ in the user and the opening
// state they pass. A missing share object or a room already left answers ERR_FAIL before the start
// is looked at.
int ForwardBroadcastVideo(int userId, uint8_t channel, uint8_t state)
{
    // Holding the shared pointer keeps the object alive through the calls below, even if its other
    // owners let go of it meanwhile.
    std::shared_ptr<MeetingAvShareImpl> share = AvShare();
    if (!share || RoomLeft()) return ERR_FAIL;
    // Before the start the room sends nothing: a broadcast then would be reported done for nothing.
    // A stop of an own camera while the session is lost is kept for the reconnection.
    if (!RoomStarted()) {
        if (state != kVideoClosed) return ERR_ROOM_NOT_START;
        const int lost = share->StopVideoWhileLost(static_cast<uint32_t>(userId), channel);
        if (lost != MeetingAvShareImpl::kNotLost) return lost;
        // No loss noted: the room never started, or started again since the look above.
        if (!RoomStarted()) return ERR_ROOM_NOT_START;
    }
    // A close also arrives here when the room started between the two looks above; it is then sent
    // like a broadcast in a running room.
    return share->BroadcastVideo(static_cast<uint32_t>(userId), channel, state);
}
} // namespace

bool IsRtspUrl(const char16_t* url)
{
    return url && commonutil::WideLength(url) > 3 && EqualsIgnoringCase(url, u"rtsp", 4);
}

bool IsMp4Path(const char16_t* path)
{
    if (!path) return false;
    const size_t length = commonutil::WideLength(path);
    // The length test keeps the start of the comparison inside the text: u"a.MP4" has length 5, so
    // the comparison begins at index 1.
    return length >= 4 && EqualsIgnoringCase(path + length - 4, u".mp4", 4);
}

// Looks at the width alone: 640 gives 2 whatever the height. A width outside the table, such as
// 800, gives 4 just as 1280 does, so the code does not prove the stored size.
int VideoResolutionCode(int32_t width)
{
    for (const Resolution& resolution : kResolutions)
        if (resolution.width == width) return resolution.code;
    return kDefaultResolutionCode;
}

// On false the host's value is left untouched. The key is checked first because the member pointer
// for an unknown key is null.
bool ReadVideoParamKey(const meetingcore::VideoParam& param, int key, int* value)
{
    if (!IsVideoParamKey(key) || !value) return false;
    *value = key == 5 ? VideoResolutionCode(param.Width) : param.*VideoParamWord(key);
    return true;
}

// Changes only the words the key stands for and leaves the rest of the record alone, which lets
// setVideoParam apply the whole record afterwards.
bool WriteVideoParamKey(meetingcore::VideoParam& param, int key, int value)
{
    if (!IsVideoParamKey(key)) return false;
    if (key != 5) {
        param.*VideoParamWord(key) = value;
        return true;
    }
    // Starts from code 4 and moves only on a match: value 5 gives 1920 x 1080, value 9 stays at
    // 1280 x 720.
    const Resolution* chosen = &kResolutions[kDefaultResolutionCode - 1];
    for (const Resolution& resolution : kResolutions)
        if (resolution.code == value) chosen = &resolution;
    // Both sides change together; storing only the width when going from code 2 to code 5 would
    // leave 1920 x 480.
    param.Width = chosen->width;
    param.Heigth = chosen->height;
    return true;
}

// The local static is constructed once, on the first call, even when several threads arrive
// together, and later calls return the same address.
VynVideoManager* VynVideoManager::Instance()
{
    // Left to the end of the process: a host thread may still call it while the exit handlers run.
    static commonutil::ExitProof<VynVideoManager> manager;
    return &*manager;
}

void VynVideoManager::setEventHandler(IEventHandler* handler)
{
    // The cast turns a handler of another family into null, which switches the video events off.
    // No SdkCall is opened here, so registration is not refused while the SDK is uninitialised.
    SdkNotify::Instance()->SetVideoEventHandler(dynamic_cast<IVideoEventHandler*>(handler));
}

SdkArray<VideoChannelInfo> VynVideoManager::getVideoDeviceList()
{
    // A named local lasts until the method returns, so the call covers the whole body; a temporary
    // would end with its own statement.
    SdkCall call;
    if (!call) return {};
    SdkArray<VideoChannelInfo> list{0, 0, nullptr};
    meetingcore::ILocalAVDevice* device = LocalDevice();
    const int32_t count = device ? device->GetVideoDeviceCount() : 0;
    if (count <= 0) return list;
    // Room for every camera the device may hold: one plugged in since the count was read is
    // written too, never past the end.
    std::vector<VideoCapDeviceInfo> cameras(static_cast<size_t>(std::max(count, kMaxLocalCameras)));
    // Starts at 0, so a device that writes nothing yields an empty list.
    int32_t filled = 0;
    device->GetLocalVideoDevice(cameras.data(), &filled);
    // Bounds the reported number by the buffer, so the loop cannot read past the cameras even if
    // the device reports more than there was room for.
    filled = std::min(filled, static_cast<int32_t>(cameras.size()));
    for (int32_t i = 0; i < filled; ++i) {
        const VideoCapDeviceInfo& camera = cameras[static_cast<size_t>(i)];
        VideoChannelInfo* entry = AppendSdkArrayElement(list);
        // A failed append ends the loop; the host still gets the entries gathered so far.
        if (!entry) break;
        // Keeps the low byte, the width of the channel arguments elsewhere in the interface: a
        // camera id of 258 would become 2.
        entry->id = static_cast<uint8_t>(camera.id & 0xFF);
        CopyToField(entry->name, camera.name);
        CopyToField(entry->text2, camera.extra);
        CopyToField(entry->text3, camera.path);
        entry->type = camera.flag;
    }
    return list;
}

int VynVideoManager::setDefaultVideoDevice(uint8_t deviceId)
{
    SdkCall call;
    if (!call) return ERR_UNINIT_SDK;
    QZLOG("SDK VynVideoManager::setDefaultVideoDevice id:%d\n", deviceId);
    meetingcore::ILocalAVDevice* device = LocalDevice();
    return device && device->SetDefaultVideoDevice(deviceId) ? ERR_SUCCESS : ERR_FAIL;
}

int VynVideoManager::getVideoParam(uint8_t channel, int key, int* value)
{
    SdkCall call;
    if (!call) return ERR_UNINIT_SDK;
    // The value logged is whatever the host's variable held on entry, not the parameter about to
    // be read.
    QZLOG("SDK VynVideoManager::getVideoParam id:%d,key:%d,value:%d\n", channel, key, value ? *value : 0);
    // The key is judged before the pointer: key 9 answers ERR_INVALID_PARAM even with a null
    // value, while key 1 with a null value answers ERR_FAIL.
    if (!IsVideoParamKey(key)) return ERR_INVALID_PARAM;
    meetingcore::VideoParam param;
    if (!value || !CopyVideoParam(channel, param)) return ERR_FAIL;
    // The result needs no check, since the key and the pointer it tests have both been checked
    // above.
    ReadVideoParamKey(param, key, value);
    return ERR_SUCCESS;
}

// Reads the channel's whole record, changes one key and hands the whole record back, so the other
// parameters keep their configured values.
int VynVideoManager::setVideoParam(uint8_t channel, int key, int value)
{
    SdkCall call;
    if (!call) return ERR_UNINIT_SDK;
    QZLOG("SDK VynVideoManager::setVideoParam id:%d,key:%d,value:%d\n", channel, key, value);
    if (!IsVideoParamKey(key)) return ERR_INVALID_PARAM;
    meetingcore::ILocalAVDevice* device = LocalDevice();
    meetingcore::VideoParam param;
    if (!device || !CopyVideoParam(channel, param)) return ERR_FAIL;
    WriteVideoParamKey(param, key, value);
    return device->ApplyVideoParam(channel, param) ? ERR_SUCCESS : ERR_FAIL;
}

int VynVideoManager::startLocalVideoPreview(uint8_t channel, intptr_t windowHandle)
{
    SdkCall call;
    if (!call) return ERR_UNINIT_SDK;
    // The handle is narrowed to int for the log text only; the share object receives its full
    // width.
    QZLOG("SDK VynVideoManager::startLocalVideoPreview channel:%d,hWnd:%d.\n", channel, static_cast<int>(windowHandle));
    std::shared_ptr<MeetingAvShareImpl> share = AvShare();
    return share ? share->StartLocalVideoPreview(channel, static_cast<uintptr_t>(windowHandle)) : ERR_FAIL;
}

int VynVideoManager::stopLocalVideoPreview(uint8_t channel)
{
    SdkCall call;
    if (!call) return ERR_UNINIT_SDK;
    QZLOG("SDK VynVideoManager::startLocalVideoPreview channel:%d\n", channel);
    std::shared_ptr<MeetingAvShareImpl> share = AvShare();
    return share ? share->StopLocalVideoPreview(channel) : ERR_FAIL;
}

int VynVideoManager::startCheckVideoView(int userId, uint8_t channel, intptr_t windowHandle)
{
    SdkCall call;
    if (!call) return ERR_UNINIT_SDK;
    QZLOG("SDK VynVideoManager::startCheckVideoView UserId:%d,channel:%d,hWnd:%d.\n", userId, channel,
          static_cast<int>(windowHandle));
    std::shared_ptr<MeetingAvShareImpl> share = AvShare();
    // User ids are signed in the interface and unsigned inside, so a negative id arrives as a
    // large number: -1 becomes 4294967295.
    return share ? share->StartCheckVideoView(static_cast<uint32_t>(userId), channel,
                                              static_cast<uintptr_t>(windowHandle))
                 : ERR_FAIL;
}

int VynVideoManager::stopCheckVideoView(int userId, uint8_t channel)
{
    SdkCall call;
    if (!call) return ERR_UNINIT_SDK;
    QZLOG("SDK VynVideoManager::stopCheckVideoView UserId:%d,channel:%d\n", userId, channel);
    std::shared_ptr<MeetingAvShareImpl> share = AvShare();
    return share ? share->StopCheckVideoView(static_cast<uint32_t>(userId), channel) : ERR_FAIL;
}

int VynVideoManager::pauseVideo(int userId, uint8_t channel, bool pause)
{
    SdkCall call;
    if (!call) return ERR_UNINIT_SDK;
    QZLOG("SDK VynVideoManager::pauseVideo UserId:%d,channel:%d,pause:%d.\n", userId, channel, pause ? 1 : 0);
    std::shared_ptr<MeetingAvShareImpl> share = AvShare();
    // ERR_FAIL from this line means there is no share object; otherwise the share object's own
    // result goes back unchanged.
    return share ? share->PauseVideo(static_cast<uint32_t>(userId), channel, pause) : ERR_FAIL;
}

int VynVideoManager::setDisplayMode(int userId, uint8_t channel, int mode)
{
    SdkCall call;
    if (!call) return ERR_UNINIT_SDK;
    QZLOG("SDK VynVideoManager::setDisplayMode UserId:%d,channel:%d,mode:%d.\n", userId, channel, mode);
    std::shared_ptr<MeetingAvShareImpl> share = AvShare();
    return share ? share->SetDisplayMode(static_cast<uint32_t>(userId), channel, mode) : ERR_FAIL;
}

int VynVideoManager::applyBroadcastVideo(uint8_t channel, bool open)
{
    SdkCall call;
    if (!call) return ERR_UNINIT_SDK;
    QZLOG("SDK VynVideoManager::applyBroadcastVideo channel:%d,bstate:%d.\n", channel, open ? 1 : 0);
    const auto& container = MeetingInsideFrame::Instance()->GetObjects().dataContainer;
    // Without a data container the id is 0, and the call still goes on so that
    // ForwardBroadcastVideo decides the result.
    const int localId = container ? static_cast<int>(container->GetLocalUserId()) : 0;
    // Withdrawing a request sends the same closing state as broadcastVideo, so for the own user
    // both calls take the same path.
    return ForwardBroadcastVideo(localId, channel, open ? kVideoApplyOpen : kVideoClosed);
}

int VynVideoManager::broadcastVideo(int userId, uint8_t channel, bool open)
{
    SdkCall call;
    if (!call) return ERR_UNINIT_SDK;
    QZLOG("SDK VynVideoManager::broadcastVideo UserId:%d,channel:%d,bState:%d.\n", userId, channel, open ? 1 : 0);
    return ForwardBroadcastVideo(userId, channel, open ? kVideoOpen : kVideoClosed);
}

int VynVideoManager::answerApplyVideo(const AvApplyInfo* info)
{
    SdkCall call;
    if (!call) return ERR_UNINIT_SDK;
    if (!info) return ERR_FAIL;
    std::shared_ptr<MeetingAvShareImpl> share = AvShare();
    meetingcore::IMeetingApplication* meeting = share ? share->GetMeetingApplication() : nullptr;
    // Each link may be absent: no share object, no meeting application, or an action of another
    // type, which the cast turns into null. All of them end in ERR_FAIL below.
    auto* action = meeting ? dynamic_cast<meetingcore::IMeetingVideoShareAction*>(
                                 meeting->GetAction(meetingcore::MAT_VIDEO_SHARE))
                           : nullptr;
    if (!action) return ERR_FAIL;
    meetingcore::ApplyAVRightInfo answer;
    BuildApplyAnswer(*info, answer);
    meetingcore::VideoChannel channel;
    channel.ID = static_cast<uint8_t>(info->videoChannelId & 0xFF);
    // The entry's key is the ID of the record it holds, cut to one byte above, so the two must be
    // set from the same value.
    answer.Video.emplace(channel.ID, channel);
    action->AnswerApplyVideoRight(answer);
    // Success means the answer was handed to the action, not that the applicant has received it.
    return ERR_SUCCESS;
}

int VynVideoManager::saveRawPicture(int userId, uint8_t channel, const char16_t* folder, const char16_t* name)
{
    SdkCall call;
    if (!call) return ERR_UNINIT_SDK;
    // Two log calls are needed because the wide one prints the folder with %s, which must not be
    // given null.
    if (folder)
        QZLOGW(u"SDK VynVideoManager::saveRawPicture UserId:%d,channel:%d,path=%s\n", userId, channel, folder);
    else
        QZLOG("SDK VynVideoManager::saveRawPicture UserId:%d,channel:%d\n", userId, channel);
    std::shared_ptr<MeetingAvShareImpl> share = AvShare();
    if (!share) return ERR_FAIL;
    const std::u16string path = share->SavePicture(static_cast<uint32_t>(userId), channel, folder ? folder : u"",
                                                   name ? name : u"");
    // An empty path: no view, no folder or no renderer to ask, so nothing will be written.
    return path.empty() ? ERR_FAIL : ERR_SUCCESS;
}

int VynVideoManager::setVideoFrameDataObserver(int userId, uint8_t channel, bool on)
{
    SdkCall call;
    if (!call) return ERR_UNINIT_SDK;
    QZLOG("SDK VynVideoManager::setVideoFrameDataObserver UserId:%d,channel:%d,back:%d.\n", userId, channel, on ? 1 : 0);
    std::shared_ptr<MeetingAvShareImpl> share = AvShare();
    return share ? share->SetVideoFrameDataObserver(static_cast<uint32_t>(userId), channel, on) : ERR_FAIL;
}

int VynVideoManager::addRtspDevice(const char16_t* name, const char16_t* url, int kind)
{
    SdkCall call;
    if (!call) return ERR_UNINIT_SDK;
    // A null url fails this test too, so AddRtspDevice below never receives one.
    if (!IsRtspUrl(url)) {
        // Reported at once, on the caller's thread, as well as by the result.
        SdkNotify::Instance()->RaiseVideoEvent(
            [](IVideoEventHandler& handler) { handler.onAddRtspDevice(ERR_RTSP_WEBCAM_NOT_FOUND, -1); });
        // The result is a device id here, so failure is -1 and the reason travels in the event.
        return -1;
    }
    return MeetingAvDeviceManager::Instance()->AddRtspDevice(name ? name : u"", url, kind);
}

int VynVideoManager::removeRtspDevice(int deviceId)
{
    SdkCall call;
    if (!call) return ERR_UNINIT_SDK;
    return MeetingAvDeviceManager::Instance()->RemoveRtspDevice(deviceId);
}

int VynVideoManager::startLocalDeviceRecord(const char16_t* path, uint8_t deviceId, int a, int b)
{
    SdkCall call;
    if (!call) return ERR_UNINIT_SDK;
    // Also refuses a null path, which the string constructor below could not take.
    if (!IsMp4Path(path)) return ERR_INVALID_PARAM;
    // The UTF-8 text is a temporary that dies when this statement ends, so the pointer is good
    // only during the call.
    return MeetingAvDeviceManager::Instance()->StartLocalDeviceRecord(commonutil::ToUtf8(std::u16string(path)).c_str(),
                                                                      deviceId, a, b);
}

int VynVideoManager::stopLocalDeviceRecord(uint8_t deviceId)
{
    SdkCall call;
    if (!call) return ERR_UNINIT_SDK;
    return MeetingAvDeviceManager::Instance()->StopLocalDeviceRecord(deviceId);
}

bool VynVideoManager::isLocalDeviceRecording(uint8_t deviceId)
{
    SdkCall call;
    if (!call) return false;
    meetingcore::ILocalAVDevice* device = LocalDevice();
    // False covers both a missing device and one that is not recording this camera.
    return device && device->IsLocalDeviceRecording(deviceId);
}

} // namespace XV_SDK
