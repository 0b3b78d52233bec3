// Host rights, broadcasts, chat and screen sharing between clients on the local servers: the SDK
// of this process is "bob" (the room's first user, so its chairman), the other participants are
// vyn_host processes. What bob sends is read from the meeting server's record; what bob hears is
// the SDK's events. A third participant's session stands for a client that breaks the protocol's
// rules (forged remote-control answers). The peers' screen and bob's are two private Xvfb servers,
// so that bob's view of a peer's share can be read back and clicked on.
#include "SdkMeetingFixture.h"
#include "StripWindow.h"
#include "VncRemoteTestControl.h"
#include "XvfbServer.h"

#include <X11/extensions/XTest.h>
// Xlib's macro would rename the peer process's Status().
#undef Status

#include <rapidjson/document.h>

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

using namespace XV_SDK;
using namespace sdktest;

namespace {

// The value of `<key val="..."` in `xml` from `from` on; "" when absent.
std::string Val(const std::string& xml, const std::string& key, size_t from = 0)
{
    const std::string start = "<" + key + " val=\"";
    const size_t at = xml.find(start, from);
    if (at == std::string::npos) return "";
    const size_t begin = at + start.size();
    return xml.substr(begin, xml.find('"', begin) - begin);
}

// What a command says about broadcasts and rights, in short: "6509 101 audio 2",
// "6509 101 video 1 2", "6542 102 audio", "6542 102 video 0", "6530 op 1 type 4", "6511".
std::vector<std::string> Summary(int id, const std::string& xml)
{
    std::vector<std::string> out;
    const std::string head = std::to_string(id);
    if (id == 6509 || id == 6542) {
        const std::string user = Val(xml, id == 6509 ? "UserID" : "DstUserID");
        if (size_t audio = xml.find("<Audio>"); audio != std::string::npos)
            out.push_back(head + " " + user + " audio" + (id == 6509 ? " " + Val(xml, "State", audio) : ""));
        for (size_t video = xml.find("<Video>"); video != std::string::npos; video = xml.find("<Video>", video + 1))
            out.push_back(head + " " + user + " video " + Val(xml, "ID", video) +
                          (id == 6509 ? " " + Val(xml, "State", video) : ""));
        if (const std::string vnc = Val(xml, "VNCState"); id == 6509 && !vnc.empty())
            out.push_back(head + " " + user + " vnc " + vnc);
    } else if (id == 6530) {
        out.push_back(head + " op " + Val(xml, "Operation") + " type " + Val(xml, "RightType"));
    } else {
        out.push_back(head);
    }
    return out;
}

// Members may publish and be published (the room keeps camera channels only with this right), and
// ask a sharer for remote control; several cameras per user.
std::string Room(const std::string& more = "")
{
    const std::string publish = vyntest::kPublishRights;
    return R"({"room": {"config": {"EnableVideo": 1, "EnableMultiVideo": 1}, "roles": [)"
           R"({"code": "chairman", "tree": [)" + publish + R"(, ["ApplyAppshareControl", 1, []]]},)"
           R"({"code": "attendee", "tree": [)" + publish + R"(, ["ApplyAppshareControl", 1, []]]}])" +
           (more.empty() ? "" : ", " + more) + "}";
}

class InsideRightsE2E : public SdkMeetingFixture {
protected:
    // The peers' screen, which they share, and bob's, started last so that it is this process's
    // DISPLAY: his views and his own share are there.
    static void SetUpTestSuite()
    {
        SdkMeetingFixture::SetUpTestSuite();
        s_xvfb = std::make_unique<vyntest::XvfbServer>("640x480x24");
        s_bobXvfb = std::make_unique<vyntest::XvfbServer>("640x480x24");
    }
    static void TearDownTestSuite()
    {
        s_bobXvfb.reset();
        s_xvfb.reset();
        SdkMeetingFixture::TearDownTestSuite();
    }
    static std::unique_ptr<vyntest::XvfbServer> s_xvfb;
    static std::unique_ptr<vyntest::XvfbServer> s_bobXvfb;

    // Bob in the room first (the chairman); the session he talks on.
    void EnterFirst(const std::string& meeting)
    {
        StartServers(kFront, meeting);
        Init("rights");
        EnterRoom();
        rapidjson::Document found;
        ASSERT_TRUE(servers->Wait("meeting", "recv", 1, 6517, vyntest::kWaitSeconds, &found));
        bobConn = found["records"][0]["conn"].GetInt();
        me = sdk->getUserManager()->getMyUserId();
        ASSERT_EQ(me, 100);
    }
    // A peer in the room, seen by bob; its room user id.
    int Join(std::unique_ptr<HostProcess>& peer, const std::string& name, std::vector<std::string> extra = {})
    {
        peer = StartPeer(name, std::move(extra), {{"DISPLAY", s_xvfb->display()}});
        if (!peer->WaitForPrefix("me ")) return -1;
        const int id = peer->NumberAfter("me");
        return events.WaitFor("user enter " + std::to_string(id)) ? id : -1;
    }

    // The peer leaves the room and ends cleanly.
    static void Leave(const std::unique_ptr<HostProcess>& peer)
    {
        ASSERT_TRUE(peer->Leave()) << peer->Text();
        EXPECT_EQ(peer->Status(), 0) << peer->Text();
    }
    // One step of a remote-control handshake: bob hears `bobHears` (read once a mark sent as from
    // `marker` came through, so all that came before it is in) and `peer` prints `peerLine`.
    template <typename Step>
    void Run(const Step& step, int marker, const std::unique_ptr<HostProcess>& peer)
    {
        events.Clear();
        step.act();
        if (!step.bobHears.empty()) {
            EXPECT_TRUE(events.WaitFor(step.bobHears.back()));
        }
        ASSERT_TRUE(Mark(marker));
        EXPECT_EQ(events.Starting("vnc"), step.bobHears);
        if (!step.peerLine.empty()) {
            EXPECT_TRUE(peer->WaitForLine(step.peerLine)) << peer->Text();
        }
    }
    // The peers leave, in order, then bob exits the meeting.
    template <typename... Peers>
    void EndMeeting(const Peers&... peers)
    {
        const bool failedBefore = HasFatalFailure();
        for (const std::unique_ptr<HostProcess>* peer : {&peers...}) {
            Leave(*peer);
            if (!failedBefore && HasFatalFailure()) return;
        }
        sdk->getMeetingManager()->exitMeeting();
        EXPECT_TRUE(events.WaitFor("exit"));
    }

    int RecordCount()
    {
        rapidjson::Document all = servers->Control(R"({"op": "records"})");
        return all.HasMember("records") ? static_cast<int>(all["records"].Size()) : 0;
    }
    // What bob sent of `ids` since record `since`, summarised.
    std::vector<std::string> SentByBob(int since, const std::vector<int>& ids)
    {
        rapidjson::Document found = servers->Control(R"({"op": "records", "server": "meeting", "event": "recv", "conn": )" +
                                                     std::to_string(bobConn) + R"(, "since": )" + std::to_string(since) +
                                                     "}");
        std::vector<std::string> out;
        if (!found.HasMember("records")) return out;
        for (const auto& record : found["records"].GetArray()) {
            if (!record.HasMember("id") || !record["id"].IsInt()) continue;
            const int id = record["id"].GetInt();
            if (std::find(ids.begin(), ids.end(), id) == ids.end()) continue;
            for (const std::string& line : Summary(id, record["xml"].GetString())) out.push_back(line);
        }
        return out;
    }
    // Commands the meeting server sends to bob's session, as pushed by a script.
    void SendToBob(const std::string& commands)
    {
        rapidjson::Document reply = servers->Control(R"({"op": "send", "server": "meeting", "conn": )" +
                                                     std::to_string(bobConn) + R"(, "actions": )" + commands + "}");
        ASSERT_TRUE(reply.HasMember("ok") && reply["ok"].GetBool());
    }
    // A command handled by the meeting server as if `user`'s session had sent it.
    void SendAs(int user, std::string command)
    {
        // The control channel reads one line per request.
        command.erase(std::remove(command.begin(), command.end(), '\n'), command.end());
        rapidjson::Document reply = servers->Control(R"({"op": "inject", "server": "meeting", "user": )" +
                                                     std::to_string(user) + R"(, "cmd": )" + command + "}");
        ASSERT_TRUE(reply.HasMember("ok") && reply["ok"].GetBool()) << command;
    }
    // A remote-control message (6701 in a relay) from `from`'s session to `to`.
    void VncControlAs(int from, int to, int state)
    {
        SendAs(from, R"({"id": 6700, "fields": [["SrcUserID", )" + std::to_string(from) + R"(], ["DstUserID", )" +
                         std::to_string(to) + R"(], {"name": "msg", "attrs": {"id": "6701"}, "fields": [["state", )" +
                         std::to_string(state) + "]]}]}");
    }
    // A chat line the server sends bob as from `from`: once bob heard it, he has handled every
    // command the server sent him before it.
    bool Mark(int from)
    {
        const std::string text = "mark " + std::to_string(++marks);
        SendToBob(R"([{"send": {"id": 6612, "fields": [["SrcUserID", )" + std::to_string(from) +
                  R"(], ["DstUserID", 0], ["Color", 0], ["Text", ")" + text + R"("]]}}])");
        return events.WaitFor("chat " + std::to_string(from) + " 0 " + text);
    }

    int bobConn = -1;
    int me = 0;
    int marks = 0;
};

std::unique_ptr<vyntest::XvfbServer> InsideRightsE2E::s_xvfb;
std::unique_ptr<vyntest::XvfbServer> InsideRightsE2E::s_bobXvfb;

// The room's user-state changes and chair-right answers as the meeting server sends them, and AV
// requests from carol's session through the server's forwarding, each heard by bob as at most the
// events the masks name.
TEST_F(InsideRightsE2E, ManagerEventsFromTheMeetingServer)
{
    // The answers to bob's chair requests, in order: refusals by code, a refusal that names the
    // manager right (its state byte 2), and the manager right granted.
    std::string answers;
    for (const auto& [right, result] : std::vector<std::pair<int, int>>{{2, 8468}, {2, 8471}, {2, 5}, {3, 8468}, {3, 0}})
        answers += std::string(answers.empty() ? "" : ", ") + R"({"on": 6511, "times": 1, "actions": [{"send": {"id": 6611, "fields": [["ChairRight", )" +
                   std::to_string(right) + R"(], ["Result", )" + std::to_string(result) + "]]}}]}";
    ASSERT_NO_FATAL_FAILURE(EnterFirst(R"({"room": {}, "rules": [)" + answers + "]}"));
    std::unique_ptr<HostProcess> carol;
    const int other = Join(carol, "carol");
    ASSERT_GT(other, 0) << carol->Text();
    const std::string id = std::to_string(other);

    enum Source { kServer, kCarol, kChairRequest };
    struct Row {
        const char* name;
        Source source;       // the server pushes the command to bob, carol's session sends it, or bob
                             // asks for the chair right
        std::string command;
        std::vector<std::string> expected;
    };
    const std::string video3 = R"({"name": "Video", "fields": [["ID", 0]]}, {"name": "Video", "fields": [["ID", 1]]}, {"name": "Video", "fields": [["ID", 2]]})";
    const Row rows[] = {
        {"mask 0x101: the manager state only", kServer,
         R"({"id": 6609, "fields": [["UserID", )" + id + R"(], ["DataState", 2], ["ManagerState", 2]]})",
         {"manager state " + id + " 2"}},
        {"mask 0x1: the host state", kServer, R"({"id": 6609, "fields": [["UserID", )" + id + R"(], ["DataState", 2]]})",
         {"host state " + id + " 2"}},
        {"mask 0x400: the user's information", kServer,
         R"({"id": 6609, "fields": [["UserID", )" + id +
             R"(], {"name": "Info", "fields": [["DisplayName", "Carol C"], ["Sex", 1]]}]})",
         {"user info " + id}},
        {"carol asks for three cameras (0x80): one request each, in order", kCarol,
         R"({"id": 6542, "fields": [["SrcUserID", )" + id + R"(], ["DstUserID", 100], )" + video3 + R"(, ["Type", 3]]})",
         {"apply video 100 " + id + " 0 0 3", "apply video 100 " + id + " 0 1 3", "apply video 100 " + id + " 0 2 3"}},
        {"carol asks for the microphone and a camera (0xC0): the video request only", kCarol,
         R"({"id": 6542, "fields": [["SrcUserID", )" + id +
             R"(], ["DstUserID", 100], {"name": "Audio", "fields": [["ID", 0]]}, {"name": "Video", "fields": [["ID", 1]]}, ["Type", 0]]})",
         {"apply video 100 " + id + " 0 1 0"}},
        {"carol asks for the microphone (0x40): one audio request", kCarol,
         R"({"id": 6542, "fields": [["SrcUserID", )" + id +
             R"(], ["DstUserID", 100], {"name": "Audio", "fields": [["ID", 0]]}, ["Type", 0]]})",
         {"apply audio 100 " + id + " 0 0 0"}},
        {"a request for another user: nothing", kServer,
         R"({"id": 6642, "fields": [["DstUserID", )" + id + R"(], ["SrcUserID", 100], {"name": "Audio", "fields": [["ID", 0]]}]})",
         {}},
        {"chair right refused with 8468", kChairRequest, "", {"manager failed 36"}},
        {"chair right refused with 8471", kChairRequest, "", {"manager failed 37"}},
        {"chair right refused with another code", kChairRequest, "", {"manager failed 1"}},
        {"the manager right refused", kChairRequest, "", {"manager failed 36"}},
        {"the manager right granted: no failure, the new state", kChairRequest, "", {"manager state 100 2"}},
    };
    const std::vector<std::string> kinds{"manager", "host state", "user info", "apply"};
    int chairRequests = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        events.Clear();
        if (row.source == kChairRequest) {
            EXPECT_EQ(sdk->getMeetingManager()->applyManager(u"pw"), ERR_SUCCESS);
            ASSERT_TRUE(servers->Wait("meeting", "recv", ++chairRequests, 6511));
        } else if (row.source == kCarol) {
            ASSERT_NO_FATAL_FAILURE(SendAs(other, row.command));
        } else {
            SendToBob(R"([{"send": )" + row.command + "}]");
        }
        ASSERT_TRUE(Mark(other));
        std::vector<std::string> seen;
        for (const std::string& event : events.Starting(""))
            for (const std::string& kind : kinds)
                if (event.compare(0, kind.size(), kind) == 0) seen.push_back(event);
        EXPECT_EQ(seen, row.expected);
    }
    ASSERT_NO_FATAL_FAILURE(EndMeeting(carol));
}

// broadcastAudio and broadcastVideo for bob and for the others, with the room's force switch on
// (as the login gives it) and off (as the server switches it), checked against what the meeting
// server received from bob: a broadcast of the user's state (6509) or a request to the user
// (6542), which the other client hears as onApplyAudio / onApplyVideo.
TEST_F(InsideRightsE2E, BroadcastsAgainstTheServerRecord)
{
    ASSERT_NO_FATAL_FAILURE(EnterFirst(Room(R"("info": {"EnableForceOperateUserAV": 1})") + "}"));
    std::unique_ptr<HostProcess> carol, dave;
    const int c = Join(carol, "carol");
    ASSERT_GT(c, 0) << carol->Text();
    const int d = Join(dave, "dave");
    ASSERT_GT(d, 0) << dave->Text();
    // Carol's cameras 0, 1 and 2 with 1 as her default; dave names no default.
    SendAs(c, R"({"id": 6508, "fields": [["UserID", )" + std::to_string(c) + R"(], ["DefVideoDevID", 1],
        {"name": "Video", "fields": [["Operation", 1], ["ID", 0], ["Name", "cam0"], ["Type", 0]]},
        {"name": "Video", "fields": [["Operation", 1], ["ID", 1], ["Name", "cam1"], ["Type", 0]]},
        {"name": "Video", "fields": [["Operation", 1], ["ID", 2], ["Name", "cam2"], ["Type", 0]]}]})");
    // Dave as a participant whose client names no default camera (as a terminal's does): the
    // server lists him with cameras 3 and 5 and DefVideoDevID -1. His own client's AV info came
    // before (it names a default), so the list goes after it.
    ASSERT_TRUE(servers->Wait("meeting", "recv", 3, 6508));
    ASSERT_TRUE(Mark(d));
    SendToBob(R"([{"send": {"id": 6602, "fields": [{"name": "User", "fields": [["UserID", )" + std::to_string(d) +
              R"(], ["UserLevel", 1], ["DisplayName", "dave"], ["DataState", 0], ["VNCState", 0], ["Name", "dave"],)"
              R"( ["Role", "attendee"], ["DefVideoDevID", -1],)"
              R"( {"name": "Video", "fields": [["ID", 3], ["Name", "cam3"], ["State", 0], ["Type", 0]]},)"
              R"( {"name": "Video", "fields": [["ID", 5], ["Name", "cam5"], ["State", 0], ["Type", 0]]}]}]}}])");
    ASSERT_TRUE(Mark(c));
    IAudioManager* audio = sdk->getAudioManager();
    IVideoManager* video = sdk->getVideoManager();
    const std::string cs = std::to_string(c), ds = std::to_string(d);

    enum Kind { kAudio, kVideo };
    struct Row {
        const char* name;
        Kind kind;
        int user;
        int channel;
        bool open;
        int result;
        std::vector<std::string> sent; // what the meeting server received from bob
        std::string wait;               // an event of bob's to wait for after the row
    };
    const Row forced[] = {
        {"own audio opens", kAudio, me, 0, true, ERR_SUCCESS, {"6509 100 audio 1"}, ""},
        {"own audio closes", kAudio, me, 0, false, ERR_SUCCESS, {"6509 100 audio 0"}, ""},
        {"own audio closed again: the same state", kAudio, me, 0, false, ERR_SUCCESS, {}, ""},
        {"carol's audio, forced", kAudio, c, 0, true, ERR_SUCCESS, {"6509 " + cs + " audio 2"}, "pub audio " + cs + " 2"},
        {"carol's audio opened again: the same state", kAudio, c, 0, true, ERR_SUCCESS, {}, ""},
        {"carol's channel 255: her default 1, forced", kVideo, c, 255, true, ERR_SUCCESS, {"6509 " + cs + " video 1 2"},
         "pub video " + cs + " 1 2"},
        {"dave's channel 255 without a default: his first", kVideo, d, 255, true, ERR_SUCCESS,
         {"6509 " + ds + " video 3 2"}, ""},
        // Bob asks for his own channel (1); the room grants the host's request (2).
        {"own channel 0 opens", kVideo, me, 0, true, ERR_SUCCESS, {"6509 100 video 0 1"}, "pub video 100 0 2"},
        // The granted state is not the asked one, so bob asks again.
        {"own channel 0 opened again: granted, asked again", kVideo, me, 0, true, ERR_SUCCESS, {"6509 100 video 0 1"},
         ""},
        {"own channel 0 closes", kVideo, me, 0, false, ERR_SUCCESS, {"6509 100 video 0 0"}, ""},
        {"own channel 0 closed again: the same state", kVideo, me, 0, false, ERR_SUCCESS, {}, ""},
        {"an unknown user's audio", kAudio, 999, 0, true, ERR_LOGIN_USER_NOTFOUND, {}, ""},
        {"an unknown user's video", kVideo, 999, 0, true, ERR_LOGIN_USER_NOTFOUND, {}, ""},
        {"carol's unknown channel", kVideo, c, 9, true, 5, {}, ""},
    };
    const Row asked[] = {
        {"dave's audio: asked for", kAudio, d, 0, true, ERR_SUCCESS, {"6542 " + ds + " audio"}, ""},
        {"dave's channel 5: asked for", kVideo, d, 5, true, ERR_SUCCESS, {"6542 " + ds + " video 5"}, ""},
        {"carol's channel 1 closes", kVideo, c, 1, false, ERR_SUCCESS, {"6509 " + cs + " video 1 0"}, ""},
    };
    auto run = [&](const Row& row) {
        SCOPED_TRACE(row.name);
        const int since = RecordCount();
        const int result = row.kind == kAudio ? audio->broadcastAudio(row.user, row.open)
                                              : video->broadcastVideo(row.user, static_cast<uint8_t>(row.channel), row.open);
        EXPECT_EQ(result, row.result);
        // Bob's next command marks the end of the row on his session.
        sdk->getChatManager()->sendChatMessage(c, u"row done");
        ASSERT_TRUE(servers->Wait("meeting", "recv", 1, 6512, vyntest::kWaitSeconds));
        std::vector<std::string> sent;
        ASSERT_TRUE(vyntest::WaitUntil([&] {
            sent = SentByBob(since, {6509, 6542, 6512});
            return !sent.empty() && sent.back() == "6512";
        }));
        sent.pop_back();
        EXPECT_EQ(sent, row.sent);
        if (!row.wait.empty()) {
            EXPECT_TRUE(events.WaitFor(row.wait));
        }
        // The server's answer to the row (the new state) reached bob before the next row.
        ASSERT_TRUE(Mark(c));
    };
    for (const Row& row : forced) run(row);
    // The server switches the force off.
    SendToBob(R"([{"send": {"id": 6610, "fields": [["SrcUserID", )" + cs + R"(], ["EnableForceOperateUserAV", 0]]}}])");
    ASSERT_TRUE(Mark(c));
    for (const Row& row : asked) run(row);

    // Dave heard both requests as bob sent them.
    EXPECT_TRUE(dave->WaitForLine("event onApplyAudio dst " + ds + " src 100 audio 0 video 0 type 0")) << dave->Text();
    EXPECT_TRUE(dave->WaitForLine("event onApplyVideo dst " + ds + " src 100 audio 0 video 5 type 0")) << dave->Text();
    ASSERT_NO_FATAL_FAILURE(EndMeeting(carol, dave));
}

// Chat lines from carol's session with a colour and a live-user name: bob hears text, sender,
// receiver, colour and name as they were sent.
TEST_F(InsideRightsE2E, ChatFromTheOtherClientKeepsItsColour)
{
    ASSERT_NO_FATAL_FAILURE(EnterFirst(Room() + "}"));
    std::unique_ptr<HostProcess> carol;
    const int c = Join(carol, "carol");
    ASSERT_GT(c, 0) << carol->Text();
    const std::string cs = std::to_string(c);
    struct Row {
        const char* name;
        int to;
        int colour;
        std::string text;
    };
    const Row rows[] = {
        {"to everybody, red", 0, 0xFF0000, "a red line"},
        {"to bob only, blue", 100, 0x0000FF, "a blue line for bob"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SendAs(c, R"({"id": 6512, "fields": [["SrcUserID", )" + cs + R"(], ["DstUserID", )" + std::to_string(row.to) +
                      R"(], ["Color", )" + std::to_string(row.colour) + R"(], ["Text", ")" + row.text +
                      R"("], ["SrcUserType", 1], ["SrcLiveUserId", 7], ["SrcLiveUserName", "carol live"], ["DstUserType", 0], ["DstLiveUserId", 0]]})");
        EXPECT_TRUE(events.WaitFor("chat " + cs + " " + std::to_string(row.to) + " " + row.text));
        EXPECT_TRUE(events.WaitFor("chat from " + cs + " carol live colour " + std::to_string(row.colour)));
    }
    ASSERT_NO_FATAL_FAILURE(EndMeeting(carol));
}

// Bob's requests for the screen-share right: the server's 8486, a refusal while carol shares,
// the VNC host that fails to start after the right was given, and a share that starts.
TEST_F(InsideRightsE2E, ScreenShareRightAnswers)
{
    ASSERT_NO_FATAL_FAILURE(EnterFirst(Room() + R"(, "rules": [{"on": 6530, "times": 1, "actions": [{"send": {"id": 6630,)"
                                                R"( "fields": [["Result", 8486], ["Operation", 1], ["RightType", 4], ["OccupiedUserID", 0]]}}]}]})"));
    IVncRemoteTestControl* vnc = GetVncRemoteTestControl();
    ASSERT_NE(vnc, nullptr);
    IScreenShareManager* share = sdk->getScreenShareManager();
    ScreenShareParam param{0, 0, 1279, 719, 1};
    std::unique_ptr<HostProcess> carol;
    int c = 0;

    enum Before { kNothing, kCarolShares, kHostFails, kVncRefuses };
    struct Row {
        const char* name;
        Before before;
        std::vector<std::string> failures; // bob's onScreenShareFailed
        std::vector<std::string> sent;     // 6530 bob sent
        bool hostLive;
    };
    const Row rows[] = {
        {"8486: only one sharer", kNothing, {"share failed 58"}, {"6530 op 1 type 4"}, false},
        {"the right is carol's", kCarolShares, {"share failed 58"}, {"6530 op 1 type 4"}, false},
        {"the host fails to start: the right goes back", kHostFails, {"share failed 71"},
         {"6530 op 1 type 4", "6530 op 0 type 4"}, false},
        {"the VNC server refuses the share: the right goes back", kVncRefuses, {"share failed 71"},
         {"6530 op 1 type 4", "6530 op 0 type 4"}, false},
        {"the share starts", kNothing, {}, {"6530 op 1 type 4"}, true},
    };
    auto refuseShares = [this](bool on) {
        rapidjson::Document reply = servers->Control(std::string(R"({"op": "vnc", "action": "refuse", "on": )") +
                                                     (on ? "true" : "false") + "}");
        ASSERT_TRUE(reply.HasMember("ok") && reply["ok"].GetBool());
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.before == kCarolShares) {
            c = Join(carol, "carol", {"--share"});
            ASSERT_GT(c, 0) << carol->Text();
            ASSERT_TRUE(carol->WaitForLine("call startScreenShare 0")) << carol->Text();
            ASSERT_TRUE(events.WaitFor("share " + std::to_string(c) + " 2 0")) << carol->Text();
        }
        if (row.before == kHostFails) {
            // Carol's share ends and gives the right back.
            ASSERT_TRUE(carol->Signal(SIGUSR1));
            ASSERT_TRUE(carol->WaitForLine("call stopScreenShare 0")) << carol->Text();
            ASSERT_TRUE(events.WaitFor("share " + std::to_string(c) + " 0 0"));
        }
        vnc->FailCreate(IVncRemoteTestControl::kHost, row.before == kHostFails);
        ASSERT_NO_FATAL_FAILURE(refuseShares(row.before == kVncRefuses));
        events.Clear();
        vnc->TakeCallLog();
        const int since = RecordCount();
        EXPECT_EQ(share->startScreenShare(&param), ERR_SUCCESS);
        if (!row.failures.empty()) {
            EXPECT_EQ(events.WaitForResult("share failed"), row.failures.front());
        } else {
            EXPECT_TRUE(carol->WaitForLine("event onRemoteScreenShare 100 2 0")) << carol->Text();
        }
        ASSERT_TRUE(Mark(100));
        EXPECT_EQ(events.Starting("share failed"), row.failures);
        EXPECT_EQ(SentByBob(since, {6530}), row.sent);
        EXPECT_EQ(vnc->Live(IVncRemoteTestControl::kHost) > 0, row.hostLive);
        // The room hears bob shares only when his share runs.
        const std::vector<std::string> state = SentByBob(since, {6509});
        EXPECT_EQ(std::count(state.begin(), state.end(), "6509 100 vnc 2"), row.hostLive ? 1 : 0);
        if (row.hostLive) {
            // The rectangle names the screen's last column and row; the host takes the region past them.
            const std::vector<std::string> calls = vnc->TakeCallLog();
            EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                                    [](const std::string& call) {
                                        return call.rfind("Host.Start 100 ", 0) == 0 &&
                                               call.find(" region=0,0,1280,720") != std::string::npos;
                                    }),
                      1);
        }
        vnc->FailCreate(IVncRemoteTestControl::kHost, false);
        ASSERT_NO_FATAL_FAILURE(refuseShares(false));
    }

    // The VNC server closes bob's running share: it ends as a stop does, the room and carol hear it,
    // and bob hears it failed.
    {
        SCOPED_TRACE("the VNC server ends the share");
        events.Clear();
        const int since = RecordCount();
        rapidjson::Document reply = servers->Control(R"({"op": "vnc", "action": "end", "user": 100})");
        ASSERT_TRUE(reply.HasMember("ok") && reply["ok"].GetBool());
        EXPECT_EQ(events.WaitForResult("share failed"), "share failed 71");
        EXPECT_TRUE(carol->WaitForLine("event onRemoteScreenShare 100 0 0")) << carol->Text();
        EXPECT_EQ(SentByBob(since, {6530}), std::vector<std::string>{"6530 op 0 type 4"});
        EXPECT_TRUE(vyntest::WaitUntil([&] { return vnc->Live(IVncRemoteTestControl::kHost) == 0; }));
    }
    EXPECT_EQ(share->stopScreenShare(), ERR_SUCCESS);
    EXPECT_TRUE(carol->WaitForLine("event onRemoteScreenShare 100 0 0")) << carol->Text();
    ASSERT_NO_FATAL_FAILURE(EndMeeting(carol));
}

// Bob's session is lost while he publishes his microphone and camera: once the room is his again,
// both are asked for again by themselves, where his role still lets him broadcast them. His host
// hears them close at the loss and open again; a camera his role may no longer broadcast (taken
// while he was connected, so that nothing closed it then) stays closed.
TEST_F(InsideRightsE2E, AReconnectionPublishesAgainWhatTheRightsStillAllow)
{
    struct Row {
        const char* name;
        bool takeCameraRight;
        std::vector<std::string> askedAgain; // bob's 6509 after the new login
        std::vector<std::string> video;      // his host's events of his camera, from the start
    };
    const Row rows[] = {
        {"the rights stand", false, {"6509 100 audio 1", "6509 100 video 0 1"},
         {"pub video 100 0 2", "pub video 100 0 0", "pub video 100 0 2"}},
        {"the camera's right was taken", true, {"6509 100 audio 1"}, {"pub video 100 0 2", "pub video 100 0 0"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_NO_FATAL_FAILURE(EnterFirst(Room() + "}"));
        events.Clear();
        ASSERT_EQ(sdk->getVideoManager()->broadcastVideo(me, 0, true), ERR_SUCCESS);
        ASSERT_EQ(sdk->getAudioManager()->broadcastAudio(me, true), ERR_SUCCESS);
        ASSERT_TRUE(events.WaitFor("pub video 100 0 2"));
        ASSERT_TRUE(events.WaitFor("pub audio 100 2"));
        if (row.takeCameraRight)
            SendAs(me, R"({"id": 6532, "fields": [["RoleCode", "chairman"], ["VideoCanBeBroadcasted", 0]]})");
        ASSERT_TRUE(Mark(100));

        const int logins = servers->Count("meeting", "recv", 6517);
        SendToBob(R"([{"close": true}])");
        ASSERT_TRUE(events.WaitFor("reconnect success"));
        rapidjson::Document found;
        ASSERT_TRUE(servers->Wait("meeting", "recv", logins + 1, 6517, vyntest::kWaitSeconds, &found));
        bobConn = found["records"][logins]["conn"].GetInt();  // what he sent since is on it
        ASSERT_TRUE(events.WaitFor("pub audio 100 2", 2));
        EXPECT_TRUE(vyntest::WaitUntil([&] { return SentByBob(0, {6509}).size() >= row.askedAgain.size(); }));
        ASSERT_TRUE(Mark(100));
        EXPECT_EQ(SentByBob(0, {6509}), row.askedAgain);
        EXPECT_EQ(events.Starting("pub video 100 0 "), row.video);
        EXPECT_EQ(events.Starting("pub audio 100 "),
                  (std::vector<std::string>{"pub audio 100 2", "pub audio 100 0", "pub audio 100 2"}));
        sdk->getMeetingManager()->exitMeeting();
        EXPECT_TRUE(events.WaitFor("exit"));
        Release();
        StopServers();
    }
}

// The screen right follows carol, who shares: while she shares, bob's share is refused as a
// second sharer's (58); once she leaves, is kicked, loses her link or the room is closed under her
// share, bob's share starts.
TEST_F(InsideRightsE2E, TheScreenRightFollowsItsSharer)
{
    ASSERT_NO_FATAL_FAILURE(EnterFirst(Room() + "}"));
    IVncRemoteTestControl* vnc = GetVncRemoteTestControl();
    ASSERT_NE(vnc, nullptr);
    IScreenShareManager* share = sdk->getScreenShareManager();
    ScreenShareParam param{0, 0, 1279, 719, 1};
    enum Ending { kStillShares, kLeaves, kKicked, kLinkCut, kRoomClosed };
    struct Row {
        const char* name;
        Ending ending;
        std::vector<std::string> failures; // bob's onScreenShareFailed
    };
    const Row rows[] = {
        {"carol still shares", kStillShares, {"share failed 58"}},
        {"carol leaves", kLeaves, {}},
        {"carol is kicked", kKicked, {}},
        {"carol's link is cut", kLinkCut, {}},
        {"the room is closed", kRoomClosed, {}},
    };
    std::unique_ptr<HostProcess> carol;
    int c = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (!carol) {
            c = Join(carol, "carol", {"--share"});
            ASSERT_GT(c, 0) << carol->Text();
            ASSERT_TRUE(carol->WaitForLine("call startScreenShare 0")) << carol->Text();
            ASSERT_TRUE(events.WaitFor("share " + std::to_string(c) + " 2 0")) << carol->Text();
        }
        const std::string left = "user leave " + std::to_string(c);
        events.Clear();
        switch (row.ending) {
        case kStillShares:
            break;
        case kLeaves:
            EXPECT_TRUE(carol->Leave()) << carol->Text();
            break;
        case kKicked:
            ASSERT_EQ(sdk->getMeetingManager()->kickUser(c), ERR_SUCCESS);
            break;
        case kLinkCut:
            ASSERT_TRUE(carol->Signal(SIGKILL));
            break;
        case kRoomClosed:
            ASSERT_EQ(sdk->getMeetingManager()->closeMeeting(), ERR_SUCCESS);
            ASSERT_TRUE(events.WaitFor("exit"));
            break;
        }
        if (row.ending != kStillShares && row.ending != kRoomClosed) {
            ASSERT_TRUE(events.WaitFor(left)) << carol->Text();
        }
        if (row.ending != kStillShares) {
            // Out of the room already: her process ends without waiting for a leave of its own.
            if (row.ending != kLeaves) {
                carol->Signal(SIGKILL);
                carol->Finish();
            }
            carol.reset();
        }
        if (row.ending == kRoomClosed) {
            // Bob comes back to the room, the first again.
            events.Clear();
            const int logins = servers->Count("meeting", "recv", 6517);
            EnterRoom();
            rapidjson::Document found;
            ASSERT_TRUE(servers->Wait("meeting", "recv", logins + 1, 6517, vyntest::kWaitSeconds, &found));
            bobConn = found["records"][logins]["conn"].GetInt();
        }
        events.Clear();
        EXPECT_EQ(share->startScreenShare(&param), ERR_SUCCESS);
        if (!row.failures.empty()) {
            EXPECT_EQ(events.WaitForResult("share failed"), row.failures.front());
        } else {
            EXPECT_TRUE(vyntest::WaitUntil([&] { return vnc->Live(IVncRemoteTestControl::kHost) > 0; }));
        }
        ASSERT_TRUE(Mark(100));
        EXPECT_EQ(events.Starting("share failed"), row.failures);
        EXPECT_EQ(share->stopScreenShare(), ERR_SUCCESS);
        EXPECT_TRUE(vyntest::WaitUntil([&] { return vnc->Live(IVncRemoteTestControl::kHost) == 0; }));
    }
    sdk->getMeetingManager()->exitMeeting();
    EXPECT_TRUE(events.WaitFor("exit"));
}

// One step of a remote-control handshake: what happens, then bob's remote-control events (and the
// line the other client prints, when one is named).
struct HandshakeStep {
    const char* name;
    std::function<void()> act;
    std::vector<std::string> bobHears;
    std::string peerLine;
    int bobSends = 0;     // remote-control messages bob sent
    int viewSwitch = -1;  // bob's view's remote-control switches after the step: 1 on, 0 off
};

// Carol shares her screen, where a window shows her strip; bob views it in a window of his own
// screen and reads it back, with its changes. He asks her for control, which she gives: his view's
// remote-control switches go on and his click on the view reaches her window at the spot it shows.
// Dave, a third member, sends answers of his own that only the sharer may send: they switch
// nothing. Bob gives control back (off), gets it again (on), and carol stops sharing while he
// holds it: the switches go off and the view ends.
TEST_F(InsideRightsE2E, ViewerHandshakeWithAForgingThirdUser)
{
    ASSERT_NO_FATAL_FAILURE(EnterFirst(Room() + "}"));
    IVncRemoteTestControl* vnc = GetVncRemoteTestControl();
    ASSERT_NE(vnc, nullptr);
    std::unique_ptr<HostProcess> carol, dave;
    const int c = Join(carol, "carol", {"--share", "--answer-control", "allow"});
    ASSERT_GT(c, 0) << carol->Text();
    const int d = Join(dave, "dave");
    ASSERT_GT(d, 0) << dave->Text();
    ASSERT_TRUE(events.WaitFor("share " + std::to_string(c) + " 2 0")) << carol->Text();
    constexpr int kScreenWidth = 640, kScreenHeight = 480;
    sharetest::StripWindow strip(s_xvfb->display(), static_cast<uint32_t>(c), kScreenWidth, kScreenHeight);
    ASSERT_TRUE(strip.Ready());
    Display* display = XOpenDisplay(s_bobXvfb->display().c_str());
    ASSERT_NE(display, nullptr);
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, kScreenWidth, kScreenHeight,
                                              0, 0, 0);
    XMapWindow(display, window);
    XSync(display, False);
    IScreenShareManager* share = sdk->getScreenShareManager();
    ASSERT_EQ(share->startRemoteScreenShareView(c, 0, static_cast<int>(window)), ERR_SUCCESS);
    const std::string cs = std::to_string(c);

    // Bob's window shows carol's screen, then a change on it.
    vyntest::WindowCapture capture;
    uint32_t user = 0, first = 0, later = 0;
    ASSERT_TRUE(vyntest::WaitUntil([&] {
        return sharetest::ReadDesktopStrip(display, window, kScreenWidth, kScreenHeight, &user, &first, &capture) &&
               user == static_cast<uint32_t>(c) && first > 0 && first <= strip.Frame();
    })) << "bob's window shows user " << user;
    vyntest::SaveScreenshot(capture, "sdk_screen_share_view.ppm");
    ASSERT_TRUE(vyntest::WaitUntil([&] {
        return sharetest::ReadDesktopStrip(display, window, kScreenWidth, kScreenHeight, &user, &later, &capture) &&
               user == static_cast<uint32_t>(c) && later > first && later <= strip.Frame();
    })) << "bob's window stays at frame " << later;

    // The input window the view lays over its window while the switches are on.
    auto inputWindows = [&] { return sharetest::ChildWindowCount(display, window); };
    const HandshakeStep steps[] = {
        {"dave grants control he does not have", [&] { VncControlAs(d, me, 2); }, {}, "", 0, 0},
        // Carol's host takes input once her answer has returned.
        {"bob asks, carol grants", [&] { EXPECT_EQ(share->queryVncControl(true), ERR_SUCCESS); }, {"vnc state 0"},
         "call allowVncControl 0", 1, 1},
        {"bob clicks on his view: the click reaches carol's window where it shows",
         [&] {
             ASSERT_TRUE(vyntest::WaitUntil([&] { return inputWindows() == 1; }));
             XTestFakeMotionEvent(display, -1, 300, 200, CurrentTime);
             XTestFakeButtonEvent(display, 1, True, CurrentTime);
             XTestFakeButtonEvent(display, 1, False, CurrentTime);
             XSync(display, False);
             ASSERT_TRUE(vyntest::WaitUntil([&] { return strip.Clicks() == 1; }));
             EXPECT_EQ(strip.LastClick(), sharetest::StripWindow::At(300, 200));
         },
         {}, "", 0, 1},
        {"bob asks again while holding: nothing sent", [&] { EXPECT_EQ(share->queryVncControl(true), ERR_FAIL); }, {},
         "", 0, 1},
        {"dave takes control back", [&] { VncControlAs(d, me, 0); }, {}, "", 0, 1},
        {"dave refuses", [&] { VncControlAs(d, me, 1); }, {}, "", 0, 1},
        {"still held: asking again sends nothing", [&] { EXPECT_EQ(share->queryVncControl(true), ERR_FAIL); }, {}, "",
         0, 1},
        {"bob gives control back", [&] { EXPECT_EQ(share->queryVncControl(false), ERR_SUCCESS); }, {"vnc state 3"},
         "event onVncControlRequest 100 0", 1, 0},
        {"bob asks again, carol grants again", [&] { EXPECT_EQ(share->queryVncControl(true), ERR_SUCCESS); },
         {"vnc state 0"}, "", 1, 1},
        {"carol stops sharing while bob holds control",
         [&] {
             ASSERT_TRUE(carol->Signal(SIGUSR1));
             ASSERT_TRUE(events.WaitFor("share " + cs + " 0 0"));
         },
         {"vnc state 2"}, "call stopScreenShare 0", 0, 0},
    };
    for (const HandshakeStep& step : steps) {
        SCOPED_TRACE(step.name);
        const int since = RecordCount();
        ASSERT_NO_FATAL_FAILURE(Run(step, c, carol));
        EXPECT_EQ(SentByBob(since, {6700}).size(), static_cast<size_t>(step.bobSends));
        EXPECT_EQ(vnc->ViewersControlling(), step.viewSwitch);
        if (step.viewSwitch == 0) {
            EXPECT_TRUE(vyntest::WaitUntil([&] { return inputWindows() == 0; }));
        }
    }
    // With the share stopped the view has ended: carol's window goes on changing, bob's does not.
    ASSERT_TRUE(vyntest::WaitUntil([&] { return vnc->ViewersConnected() == 0; }));
    const int painted = vnc->ViewerFramesPainted();
    const uint32_t shown = strip.Frame();
    ASSERT_TRUE(vyntest::WaitUntil([&] { return strip.Frame() > shown + 2; }));
    EXPECT_EQ(vnc->ViewerFramesPainted(), painted);
    EXPECT_EQ(strip.Clicks(), 1);
    EXPECT_EQ(share->stopRemoteScreenShareView(c, 0), ERR_SUCCESS);
    XDestroyWindow(display, window);
    XCloseDisplay(display);
    ASSERT_NO_FATAL_FAILURE(EndMeeting(carol, dave));
}

// Bob shares; carol views and asks for control. Dave's second request while carol's is pending is
// not raised; his withdrawal and release of control that is not his are dropped; bob grants and
// takes control back.
TEST_F(InsideRightsE2E, SharerHandshakeWithAForgingThirdUser)
{
    ASSERT_NO_FATAL_FAILURE(EnterFirst(Room() + "}"));
    std::unique_ptr<HostProcess> carol, dave;
    const int c = Join(carol, "carol", {"--ask-control"});
    ASSERT_GT(c, 0) << carol->Text();
    const int d = Join(dave, "dave");
    ASSERT_GT(d, 0) << dave->Text();
    IScreenShareManager* share = sdk->getScreenShareManager();
    ScreenShareParam param{0, 0, 1279, 719, 1};
    const std::string cs = std::to_string(c);

    const HandshakeStep steps[] = {
        {"bob shares, carol asks",
         [&] { EXPECT_EQ(share->startScreenShare(&param), ERR_SUCCESS); },
         {"vnc request " + cs + " 1"}, "call queryVncControl 0"},
        {"dave asks while carol's request is pending", [&] { VncControlAs(d, me, 1); }, {}, ""},
        {"dave withdraws carol's request", [&] { VncControlAs(d, me, 0); }, {}, ""},
        {"bob grants carol's request",
         [&] { EXPECT_EQ(share->allowVncControl(true), ERR_SUCCESS); }, {}, "event onVncControlState 0"},
        {"dave releases carol's control", [&] { VncControlAs(d, me, 0); }, {}, ""},
        {"dave asks while carol holds", [&] { VncControlAs(d, me, 1); }, {}, ""},
        {"bob takes control back", [&] { EXPECT_EQ(share->recoverVncControl(), ERR_SUCCESS); }, {},
         "event onVncControlState 2"},
    };
    // The host applies viewers' input only while the grant stands: its control mode follows it.
    IVncRemoteTestControl* vnc = GetVncRemoteTestControl();
    ASSERT_NE(vnc, nullptr);
    auto hostControl = [vnc] {
        std::string last;
        for (const std::string& call : vnc->TakeCallLog())
            if (call.rfind("Host.SetParam", 0) == 0) last = call.substr(call.find("control="));
        return last;
    };
    for (const HandshakeStep& step : steps) {
        SCOPED_TRACE(step.name);
        ASSERT_NO_FATAL_FAILURE(Run(step, d, carol));
        const std::string control = hostControl();
        if (std::string(step.name) == "bob grants carol's request") EXPECT_EQ(control, "control=2");
        else if (std::string(step.name) == "bob takes control back") EXPECT_EQ(control, "control=0");
        else EXPECT_EQ(control, "") << "the host's control changed";
    }
    // The next request after the recovery is carol's again to make: the handshake is free.
    VncControlAs(d, me, 1);
    EXPECT_TRUE(events.WaitFor("vnc request " + std::to_string(d) + " 1"));
    EXPECT_EQ(share->stopScreenShare(), ERR_SUCCESS);
    EXPECT_TRUE(carol->WaitForLine("event onRemoteScreenShare 100 0 0")) << carol->Text();
    ASSERT_NO_FATAL_FAILURE(EndMeeting(carol, dave));
}

} // namespace
