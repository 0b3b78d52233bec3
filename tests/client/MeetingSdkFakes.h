// Recording stand-ins for the SDK managers the meeting window calls, put into the bridge's
// pointers: every call the window makes lands in one CallLog as "<name> <arguments>", and a
// call named in `failing` returns that result instead of 0.
#pragma once

#include "CallLog.h"
#include "SdkInterface.h"
#include "SdkManager.h"

#include <QString>

#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>

namespace meetingtest {

using namespace XV_SDK;

// Gives the fakes one shared recorder: each fake with an `m` reference sends its calls to the same
// object, so the log keeps their order across managers, such as stopScreenShare before
// exitMeeting. Getters answer from fixed values or from public maps and flags that a test fills
// in, and they leave no entry. FakeUsers and FakePermissions hold no reference and record nothing.
class FakeSdk {
public:
    vyntest::CallLog calls;
    // Keyed by the bare name without arguments, so an entry applies to every call of that name
    // until the test removes it. A stored 0 means success, the same as no entry.
    std::map<std::string, int> failing;
    // Told every call's name after it was recorded (the SDK's answers are posted from here).
    std::function<void(const std::string&)> onCall;
    // Records first, then runs onCall, then looks up the result. A hook therefore finds this call
    // already in the log, and a hook that changes `failing` still changes this call's answer.
    int Call(const std::string& name, const std::string& args = std::string())
    {
        calls.Add(args.empty() ? name : name + " " + args);
        if (onCall) onCall(name);
        const auto it = failing.find(name);
        return it == failing.end() ? 0 : it->second;
    }
};

// Joins the values with single blanks: {7, 4, true} gives "7 4 1". The flags and uint8_t channels
// widen to long long, so a channel is written as a number and not as a character.
inline std::string Args(std::initializer_list<long long> values)
{
    std::string text;
    for (long long value : values) text += (text.empty() ? "" : " ") + std::to_string(value);
    return text;
}

class FakeLogin : public ILoginManager {
public:
    explicit FakeLogin(FakeSdk& sdk) : m(sdk) {}
    // The handler is dropped, so a fake never reports back by itself; a test posts the matching
    // event to the window, often from onCall.
    void setEventHandler(IEventHandler*) override {}
    // Text arguments stay out of the login entries; only the port and the room number are
    // recorded.
    int setClientInfo(const char16_t*, const char16_t*) override { return m.Call("setClientInfo"); }
    int setServerAddr(const char16_t*, int port) override { return m.Call("setServerAddr", Args({port})); }
    int loginAccount(const char16_t*, const char16_t*, bool) override { return m.Call("loginAccount"); }
    int loginRoom(const char16_t*, int room, const char16_t*) override { return m.Call("loginRoom", Args({room})); }
    int logout() override { return m.Call("logout"); }
    int enterRoom(bool, int room, const char16_t*) override { return m.Call("enterRoom", Args({room})); }
    // Returns nothing, so an entry for this name in `failing` has no effect.
    void cancelEnterRoom() override { m.Call("cancelEnterRoom"); }

private:
    FakeSdk& m;
};

class FakeAudio : public IAudioManager {
public:
    explicit FakeAudio(FakeSdk& sdk) : m(sdk) {}
    void setEventHandler(IEventHandler*) override {}
    SdkArray<AudioDeviceInfo> getSpeakerDeviceList() override { return {}; }
    SdkArray<AudioDeviceInfo> getMicrophoneDeviceList() override { return {}; }
    int getSpeakerDevice() override { return 0; }
    int getMicrophoneDevice() override { return 0; }
    int setSpeakerDevice(int) override { return m.Call("setSpeakerDevice"); }
    int setMicrophoneDevice(int) override { return m.Call("setMicrophoneDevice"); }
    // The flag is not recorded: switching on and switching off leave the same entry.
    int setEnableSpeakerDevice(bool) override { return m.Call("setEnableSpeakerDevice"); }
    int setEnableMicrophone(bool) override { return m.Call("setEnableMicrophone"); }
    // Returns 0 without writing through the pointer, so the caller keeps the value it had put
    // there.
    int getMicrophoneVolume(int*, uintptr_t, uintptr_t) override { return 0; }
    int getSpeakerVolume(int*, uintptr_t, uintptr_t) override { return 0; }
    int setSpeakerVolume(int) override { return m.Call("setSpeakerVolume"); }
    int setMicrophoneVolume(int) override { return m.Call("setMicrophoneVolume"); }
    int getAudioParam(int, int*) override { return 0; }
    int setAudioParam(int, int) override { return m.Call("setAudioParam"); }
    int applyBroadcastAudio(bool open) override { return m.Call("applyBroadcastAudio", Args({open})); }
    int broadcastAudio(int user, bool open) override { return m.Call("broadcastAudio", Args({user, open})); }
    int answerApplyAudio(const AvApplyInfo* info) override
    {
        // The entry is asking user, channel, result: "answerApplyAudio 7 0 1" is result 1 for user
        // 7 on channel 0. `info` must not be null.
        return m.Call("answerApplyAudio", Args({info->srcUserId, info->audioChannelId, info->result}));
    }
    int startRemoteAudio(int user) override { return m.Call("startRemoteAudio", Args({user})); }
    int stopRemoteAudio(int user) override { return m.Call("stopRemoteAudio", Args({user})); }
    int getUserAudioLevel(int user, int* level) override
    {
        // A user without an entry has level 0, and it is written out. find() keeps the lookup from
        // adding that user to the map.
        const auto it = levels.find(user);
        *level = it == levels.end() ? 0 : it->second;
        return 0;
    }
    std::map<int, int> levels;
    int setLocalAudioDataObserver(bool on) override { return m.Call("setLocalAudioDataObserver", Args({on})); }

private:
    FakeSdk& m;
};

class FakeVideo : public IVideoManager {
public:
    explicit FakeVideo(FakeSdk& sdk) : m(sdk) {}
    void setEventHandler(IEventHandler*) override {}
    SdkArray<VideoChannelInfo> getVideoDeviceList() override { return {}; }
    int setDefaultVideoDevice(uint8_t) override { return m.Call("setDefaultVideoDevice"); }
    int getVideoParam(uint8_t, int, int*) override { return 0; }
    int setVideoParam(uint8_t, int, int) override { return m.Call("setVideoParam"); }
    int startLocalVideoPreview(uint8_t, intptr_t) override { return m.Call("startLocalVideoPreview"); }
    int stopLocalVideoPreview(uint8_t) override { return m.Call("stopLocalVideoPreview"); }
    int startCheckVideoView(int user, uint8_t channel, intptr_t) override
    {
        return m.Call("startCheckVideoView", Args({user, channel}));
    }
    int stopCheckVideoView(int user, uint8_t channel) override
    {
        return m.Call("stopCheckVideoView", Args({user, channel}));
    }
    int pauseVideo(int, uint8_t, bool) override { return m.Call("pauseVideo"); }
    int setDisplayMode(int, uint8_t, int) override { return m.Call("setDisplayMode"); }
    int applyBroadcastVideo(uint8_t channel, bool open) override
    {
        return m.Call("applyBroadcastVideo", Args({channel, open}));
    }
    int broadcastVideo(int user, uint8_t channel, bool open) override
    {
        // User, channel, open: "broadcastVideo 3 12 1" opens channel 12 of user 3, and a trailing
        // 0 closes it.
        return m.Call("broadcastVideo", Args({user, channel, open}));
    }
    int answerApplyVideo(const AvApplyInfo* info) override
    {
        // Unlike the audio answer this one also carries the type: "7 1 0 1" is user 7, channel 1,
        // type 0, result 1.
        return m.Call("answerApplyVideo", Args({info->srcUserId, info->videoChannelId, info->type, info->result}));
    }
    int saveRawPicture(int user, uint8_t channel, const char16_t*, const char16_t*) override
    {
        return m.Call("saveRawPicture", Args({user, channel}));
    }
    int setVideoFrameDataObserver(int user, uint8_t channel, bool on) override
    {
        return m.Call("setVideoFrameDataObserver", Args({user, channel, on}));
    }
    int addRtspDevice(const char16_t*, const char16_t*, int) override { return m.Call("addRtspDevice"); }
    int removeRtspDevice(int id) override { return m.Call("removeRtspDevice", Args({id})); }
    int startLocalDeviceRecord(const char16_t* path, uint8_t device, int, int) override
    {
        // A std::u16string must not be built from a null pointer, so null becomes the empty
        // string. The path is kept here because the entry names only the device.
        lastRecordPath = path ? path : u"";
        return m.Call("startLocalDeviceRecord", Args({device}));
    }
    int stopLocalDeviceRecord(uint8_t device) override { return m.Call("stopLocalDeviceRecord", Args({device})); }
    // Answers from the set the test fills; starting or stopping a device record does not change
    // it.
    bool isLocalDeviceRecording(uint8_t device) override { return recordingDevices.count(device) > 0; }
    std::u16string lastRecordPath;
    std::set<int> recordingDevices;

private:
    FakeSdk& m;
};

class FakeMeeting : public IMeetingManager {
public:
    explicit FakeMeeting(FakeSdk& sdk) : m(sdk) {}
    void setEventHandler(IEventHandler*) override {}
    MeetingInfo getMeetingInfo() override { return MeetingInfo{}; }
    int applyManager(const char16_t* password) override
    {
        const std::u16string text = password ? password : u"";
        // Each UTF-16 unit is narrowed to one char, so the entry is readable for ASCII passwords
        // such as "admin-1". A null or empty password leaves the bare name.
        return m.Call("applyManager", std::string(text.begin(), text.end()));
    }
    int abandonManager() override { return m.Call("abandonManager"); }
    int grantManager(int user, bool grant) override { return m.Call("grantManager", Args({user, grant})); }
    int applyHost(bool apply) override { return m.Call("applyHost", Args({apply})); }
    int abandonHost() override { return m.Call("abandonHost"); }
    int grantHost(int user, bool grant) override { return m.Call("grantHost", Args({user, grant})); }
    int assignHost(int user, bool grant) override { return m.Call("assignHost", Args({user, grant})); }
    int startLocalRecord(const char16_t* folder, const char16_t* file) override
    {
        // Kept even when the call is made to fail; the entry itself has no arguments.
        recordFolder = folder ? folder : u"";
        recordFile = file ? file : u"";
        return m.Call("startLocalRecord");
    }
    std::u16string recordFolder;
    std::u16string recordFile;
    int pauseLocalRecord(int) override { return m.Call("pauseLocalRecord"); }
    int stopLocalRecord() override { return m.Call("stopLocalRecord"); }
    int setLocalRecordParam(const LocalRecordParam*) override { return m.Call("setLocalRecordParam"); }
    LocalRecordParam getLocalRecordParam() override { return LocalRecordParam{}; }
    int kickUser(int user) override { return m.Call("kickUser", Args({user})); }
    int exitMeeting() override { return m.Call("exitMeeting"); }
    int closeMeeting() override { return m.Call("closeMeeting"); }

private:
    FakeSdk& m;
};

class FakeUsers : public IUserManager {
public:
    // A std::map keeps its elements in place, so references from Add and pointers from getUserInfo
    // stay valid while other users are added.
    std::map<int, UserInfo> users;
    int myId = 0;
    std::map<int, bool> managers;
    std::map<int, bool> hosts;
    void setEventHandler(IEventHandler*) override {}
    // Every user in id order, in the SDK's allocator as the SDK hands it over.
    SdkArray<UserInfo> getUserList() override
    {
        SdkArray<UserInfo> list{};
        // When appendZeroed gives null, that user is left out instead of being written through the
        // null pointer.
        for (const auto& user : users)
            if (UserInfo* element = list.appendZeroed()) *element = user.second;
        return list;
    }
    const UserInfo* getUserInfo(int userId) override
    {
        const auto it = users.find(userId);
        // Points at the map's own element, so a test that changes the record changes what a holder
        // of the pointer reads.
        return it == users.end() ? nullptr : &it->second;
    }
    int getUserCount() override { return static_cast<int>(users.size()); }
    int getMyUserId() override { return myId; }
    // operator[] adds an unknown id as false, so a user not listed is no manager.
    bool isManager(int userId) override { return managers[userId]; }
    bool isHost(int userId) override { return hosts[userId]; }

    // Adding an id again resets its whole record, so a test sets audio, video and control states
    // after this call.
    UserInfo& Add(int userId, const std::u16string& name)
    {
        UserInfo& info = users[userId];
        info = UserInfo{};
        info.userId = userId;
        // The terminating zero is copied too: a name of 2 units takes (2 + 1) * 2 = 6 bytes. The
        // name with its zero has to fit into displayName.
        std::memcpy(info.displayName, name.c_str(), (name.size() + 1) * sizeof(char16_t));
        return info;
    }
};

class FakeScreenShare : public IScreenShareManager {
public:
    explicit FakeScreenShare(FakeSdk& sdk) : m(sdk) {}
    // Set by the test alone. stopScreenShare leaves it true, so a later leave still finds a share
    // running.
    bool sharing = false;
    void setEventHandler(IEventHandler*) override {}
    int startScreenShare(const ScreenShareParam*) override { return m.Call("startScreenShare"); }
    int stopScreenShare() override { return m.Call("stopScreenShare"); }
    int startRemoteScreenShareView(int user, uint8_t option, intptr_t) override
    {
        return m.Call("startRemoteScreenShareView", Args({user, option}));
    }
    int stopRemoteScreenShareView(int user, uint8_t option) override
    {
        return m.Call("stopRemoteScreenShareView", Args({user, option}));
    }
    bool isScreenSharing() override { return sharing; }
    int queryVncControl(bool request) override { return m.Call("queryVncControl", Args({request})); }
    int recoverVncControl() override { return m.Call("recoverVncControl"); }
    int allowVncControl(bool allow) override { return m.Call("allowVncControl", Args({allow})); }

private:
    FakeSdk& m;
};

// Rights by type; a type not listed is granted.
class FakePermissions : public IPermissionManager {
public:
    std::map<int, bool> rights;
    std::map<int, bool> functions;
    void setEventHandler(IEventHandler*) override {}
    bool checkPermission(int type, int) override { return rights.count(type) == 0 || rights[type]; }
    int setPermission(int, uint8_t, int) override { return 0; }
    // The default is the opposite of checkPermission's: a function not listed is off, so a test
    // that needs one sets it to true.
    bool checkProductFunction(int type) override { return functions.count(type) > 0 && functions[type]; }
    int setProductFunction(int, int) override { return 0; }
};

class FakeChat : public IChatManager {
public:
    explicit FakeChat(FakeSdk& sdk) : m(sdk) {}
    void setEventHandler(IEventHandler*) override {}
    int sendChatMessage(int user, const char16_t* text) override
    {
        // Read up to the terminating zero and recorded as UTF-8, so text beyond ASCII survives
        // here.
        const QString line = QString::fromUtf16(text);
        return m.Call("sendChatMessage", Args({user}) + " " + line.toStdString());
    }

private:
    FakeSdk& m;
};

// The fakes in the bridge's manager pointers while the object lives.
class FakeSdkInstalled {
public:
    // Declared before the fakes because their initialisers bind references to it; it is also
    // destroyed after them.
    FakeSdk sdk;
    FakeLogin login{sdk};
    FakeAudio audio{sdk};
    FakeVideo video{sdk};
    FakeMeeting meeting{sdk};
    FakeUsers users;
    FakeScreenShare share{sdk};
    FakePermissions permissions;
    FakeChat chat{sdk};

    FakeSdkInstalled()
    {
        SdkManager* bridge = SdkManager::instance();
        bridge->m_LoginManager = &login;
        bridge->m_AudioManager = &audio;
        bridge->m_VideoManager = &video;
        bridge->m_MeetingManager = &meeting;
        bridge->m_UserManager = &users;
        bridge->m_ScreenShareManager = &share;
        bridge->m_PermissionManager = &permissions;
        bridge->m_ChatManager = &chat;
        // The bridge outlives a test, so a flag set by an earlier test is cleared here.
        bridge->m_InitFlag2 = false;
    }
    // The destructor body runs before the members are destroyed, so the fakes still exist while
    // release() runs.
    ~FakeSdkInstalled() { SdkManager::instance()->release(); }
    // The bridge points at the members of this one object, and the fakes refer to its recorder; a
    // copy would share neither correctly.
    FakeSdkInstalled(const FakeSdkInstalled&) = delete;
    FakeSdkInstalled& operator=(const FakeSdkInstalled&) = delete;
};

} // namespace meetingtest
