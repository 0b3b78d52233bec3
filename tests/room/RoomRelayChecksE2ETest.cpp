// The checks on relays that act on this client, with the sender and the receiver written by the
// meeting server as it pleases (an unknown sender, a relay addressed to someone else): asks for
// this client's audio and video settings are answered, and settings applied, only when addressed
// to this client by a known user who is host, manager or holds the matching right; a web
// controller's layout, polling and receive-list settings and a transfer only from a host or
// manager; its questions only from a user in the room.
#include "RoomE2EFixture.h"

#include "CallLog.h"
#include "config/MeetingConfig.h"
#include "room/MeetingAudioShare.h"
#include "room/MeetingVideoShare.h"
#include "room/TransferRoom.h"

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace meetingcore;

constexpr uint32_t kHost = 100;         // DataState 2
constexpr uint32_t kPlain = 101;        // may broadcast, nothing more
constexpr uint32_t kAudioRight = 102;   // holds ConfigOthersAudio
constexpr uint32_t kManager = 103;      // ManagerState 2
constexpr uint32_t kVideoRight = 104;   // holds ConfigOthersVideo
constexpr uint32_t kTarget = 105;       // the client the relays act on; joins last
constexpr uint32_t kUnknown = 999;      // in nobody's user list

std::string MeetingScript()
{
    return R"({"room": {"name": "Relay room",
            "users": {"100": {"Role": "chairman", "DataState": 2},
                      "101": {"Role": "speaker"},
                      "102": {"Role": "audioadmin"},
                      "103": {"Role": "speaker", "ManagerState": 2},
                      "104": {"Role": "videoadmin"},
                      "105": {"Role": "speaker"}},
            "roles": [{"code": "chairman", "tree": [["AudioCanBeBroadcasted", 1, []], ["VideoCanBeBroadcasted", 1, []]]},
                      {"code": "speaker", "tree": [["AudioCanBeBroadcasted", 1, []], ["VideoCanBeBroadcasted", 1, []]]},
                      {"code": "audioadmin", "tree": [["ConfigOthersAudio", 1, []]]},
                      {"code": "videoadmin", "tree": [["ConfigOthersVideo", 1, []]]}]}})";
}

// What reached the listeners: "audio <sender>" for applied audio settings, "video <sender>" for
// applied video settings.
struct AudioApplied : IMeetingAudioShareNotify {
    explicit AudioApplied(vyntest::CallLog* log) : log(log) {}
    void OnAudioParam(uint32_t src, AudioParam&) override { log->Add("audio " + std::to_string(src)); }
    vyntest::CallLog* log;
};
struct VideoApplied : IMeetingVideoShareNotify {
    explicit VideoApplied(vyntest::CallLog* log) : log(log) {}
    void OnRemoteConfigVideoParam(uint32_t src, RemoteConfigVideoParam&) override
    {
        log->Add("video " + std::to_string(src));
    }
    vyntest::CallLog* log;
};

// What the room and the transfer object raised for a web controller's and a transfer's relays,
// one entry each: "query-layout <asker>", "layout", "query-polling <asker>", "polling",
// "query-recv <asker>", "recv", "transfer <asker>", "transfer-result <user>".
struct WebHeard : IMeetingStateNotify, ITransferUserNotify {
    explicit WebHeard(vyntest::CallLog* log) : log(log) {}
    void OnWebQueryLayout(uint32_t src) override { log->Add("query-layout " + std::to_string(src)); }
    void OnWebLayout(const MeetingLayoutInfo*) override { log->Add("layout"); }
    void OnWebQueryVideoPolling(uint32_t src) override { log->Add("query-polling " + std::to_string(src)); }
    void OnWebVideoPollingInfo(const std::map<uint8_t, VideoPollingParam>*) override { log->Add("polling"); }
    void OnWebQueryRecvVideoList(uint32_t src) override { log->Add("query-recv " + std::to_string(src)); }
    void OnWebRecvVideoList(const std::list<RecvVideo>*) override { log->Add("recv"); }
    void OnUserTransfer(const TransferUserParam& transfer) override
    {
        log->Add("transfer " + std::to_string(transfer.SrcUserID));
    }
    void OnUserTransferResult(uint32_t user, uint32_t) override { log->Add("transfer-result " + std::to_string(user)); }
    vyntest::CallLog* log;
};

struct RelayClient {
    MeetingApplication* meeting = nullptr;
    std::unique_ptr<vyntest::MeetingDriver> driver;
    vyntest::CallLog applied;
    AudioApplied audio{&applied};
    VideoApplied video{&applied};
    vyntest::CallLog web;
    WebHeard webHeard{&web};
    MeetingRoom::MeetingAudioShare* Audio()
    {
        return dynamic_cast<MeetingRoom::MeetingAudioShare*>(meeting->GetAction(MAT_AUDIO_SHARE));
    }
    MeetingRoom::MeetingVideoShare* Video()
    {
        return dynamic_cast<MeetingRoom::MeetingVideoShare*>(meeting->GetAction(MAT_VIDEO_SHARE));
    }
    MeetingRoom::TransferRoom* Transfer()
    {
        return dynamic_cast<MeetingRoom::TransferRoom*>(meeting->GetAction(MAT_TRANSFER_ROOM));
    }
    void Listen(bool on)
    {
        if (on) {
            Audio()->AddNotify(&audio);
            Video()->AddNotify(&video);
            meeting->GetMeetingRoom()->AddNotify(static_cast<IMeetingStateNotify*>(&webHeard));
            Transfer()->AddNotify(static_cast<ITransferUserNotify*>(&webHeard));
        } else {
            Audio()->RemoveNotify(&audio);
            Video()->RemoveNotify(&video);
            meeting->GetMeetingRoom()->RemoveNotify(static_cast<IMeetingStateNotify*>(&webHeard));
            Transfer()->RemoveNotify(static_cast<ITransferUserNotify*>(&webHeard));
        }
    }
};

// One relay as the meeting server sends it: `xml` with its sender and receiver replaced.
std::string Forged(std::string xml, uint32_t sender, uint32_t receiver)
{
    // Drops the element `<name ... />` and returns where it stood (npos when absent).
    auto drop = [&xml](const std::string& name) {
        const size_t at = xml.find("<" + name + " ");
        if (at != std::string::npos) xml.erase(at, xml.find("/>", at) + 2 - at);
        return at;
    };
    drop("SrcUserID");
    const size_t dst = drop("DstUserID");
    const std::string ids = "<SrcUserID val=\"" + std::to_string(sender) + "\" /><DstUserID val=\"" +
                            std::to_string(receiver) + "\" />";
    xml.insert(dst != std::string::npos ? dst : xml.find('>') + 1, ids);
    return xml;
}

class RoomRelayChecksE2E : public roomtest::RoomClientsE2E<RelayClient> {
protected:
    RoomRelayChecksE2E() : RoomClientsE2E(kHost, MeetingScript()) {}

    // The relays the target sent with that inner id, as the server recorded them.
    int Answers(const char* inner)
    {
        rapidjson::Document records =
            servers.Control(R"({"op": "records", "server": "meeting", "event": "relay"})");
        int count = 0;
        if (!records.HasMember("records") || !records["records"].IsArray()) return -1;
        for (const auto& record : records["records"].GetArray()) {
            if (!record.HasMember("src") || !record.HasMember("inner") || !record["inner"].IsString()) continue;
            if (record["src"].GetInt64() == kTarget && std::string(record["inner"].GetString()) == inner) ++count;
        }
        return count;
    }
};

// Every inner id against every kind of sender and both receivers, through one client: the
// relays come from the server with whatever sender and receiver it writes.
TEST_F(RoomRelayChecksE2E, RelaysActOnlyWhenAddressedHereByWhomTheyMayCome)
{
    for (uint32_t user : {kHost, kPlain, kAudioRight, kManager, kVideoRight, kTarget}) ASSERT_NE(Join(user), nullptr);
    ASSERT_TRUE(AllIn());
    RelayClient* host = clients[kHost].get();
    RelayClient* target = clients[kTarget].get();

    // The four relays as this system writes them, sent once for real by the host.
    AudioParam audio;
    audio.CapVolume = 42;
    VideoParam video;
    video.Width = 320;
    video.Heigth = 240;
    host->Audio()->QueryUserAudioParam(kHost, kTarget);
    host->Audio()->SetAudioParam(kHost, kTarget, audio);
    host->Video()->QueryVideoParam(kHost, kTarget);
    host->Video()->SetVideoParam(kHost, kTarget, video, 1);
    ASSERT_TRUE(target->applied.WaitFor("video " + std::to_string(kHost)));
    ASSERT_TRUE(target->applied.WaitFor("audio " + std::to_string(kHost)));
    std::vector<std::string> sent = Received(6700, 4);
    ASSERT_GE(sent.size(), 4u);
    auto templateOf = [&](const char* inner) {
        for (const std::string& xml : sent)
            if (xml.find("id=\"" + std::string(inner) + "\"") != std::string::npos) return xml;
        ADD_FAILURE() << "no relay " << inner;
        return std::string();
    };
    struct Kind {
        const char* inner;
        const char* answer;  // the inner id of the answer, or null when it is applied
        const char* applied; // the listener's entry prefix when applied
        uint32_t right;      // the user with the matching right
    } kinds[] = {
        {"6718", "6719", nullptr, kAudioRight},
        {"6735", nullptr, "audio ", kAudioRight},
        {"6737", "6720", nullptr, kVideoRight},
        {"6705", nullptr, "video ", kVideoRight},
    };
    // The marker: the host's ask, always answered, after each row's relay.
    const std::string marker = roomtest::SendXmlAction(Forged(templateOf("6718"), kHost, kTarget));

    for (const Kind& kind : kinds) {
        const std::string xml = templateOf(kind.inner);
        ASSERT_FALSE(xml.empty());
        for (uint32_t sender : {kHost, kManager, kAudioRight, kVideoRight, kPlain, kUnknown}) {
            for (uint32_t receiver : {kTarget, kPlain}) {
                const bool allowed =
                    receiver == kTarget && (sender == kHost || sender == kManager || sender == kind.right);
                SCOPED_TRACE(std::string(kind.inner) + " from " + std::to_string(sender) + " to " +
                             std::to_string(receiver) + (allowed ? ": acted on" : ": dropped"));
                const int markers = Answers("6719");
                const int answers = kind.answer ? Answers(kind.answer) : 0;
                const std::string entry = kind.applied ? kind.applied + std::to_string(sender) : "";
                const int applied = kind.applied ? target->applied.Count(entry) : 0;
                ASSERT_TRUE(servers.Push("meeting", "[" + roomtest::SendXmlAction(Forged(xml, sender, receiver)) + "," + marker + "]"));
                // The marker's answer comes after whatever the row's relay caused.
                const int acted = allowed ? 1 : 0;
                const bool answeredLikeTheMarker = kind.answer && std::string(kind.answer) == "6719";
                ASSERT_TRUE(vyntest::WaitUntil(
                    [&] { return Answers("6719") >= markers + 1 + (answeredLikeTheMarker ? acted : 0); }));
                if (kind.answer) {
                    EXPECT_EQ(Answers(kind.answer), answers + acted + (answeredLikeTheMarker ? 1 : 0));
                }
                if (kind.applied) {
                    EXPECT_EQ(target->applied.Count(entry), applied + acted);
                }
            }
        }
    }
}

// The web controller's relays (6752 to 6763) and the transfer's (6758, 6759) against every kind
// of sender and receiver, as the meeting server writes them. Settings and a transfer act only
// when a host or manager sends them to this user (settings also to all); questions are raised
// for the listener to answer only when the asker is in the room; a transfer's answer only when
// addressed here; the ids a room sends itself (6753, 6756, 6760, 6762) never act.
TEST_F(RoomRelayChecksE2E, WebControllerAndTransferRelaysActOnlyFromWhomTheyMayCome)
{
    for (uint32_t user : {kHost, kPlain, kManager, kTarget}) ASSERT_NE(Join(user), nullptr);
    ASSERT_TRUE(AllIn());
    RelayClient* host = clients[kHost].get();
    RelayClient* target = clients[kTarget].get();
    // The marker: the host's ask for the target's audio settings, always answered.
    host->Audio()->QueryUserAudioParam(kHost, kTarget);
    // Other relays may have gone out since the joins (the members' devices): the ask is the 6718.
    std::string ask;
    ASSERT_TRUE(vyntest::WaitUntil([&] {
        for (const std::string& xml : servers.ReceivedXml("meeting", 6700, 1))
            if (xml.find("id=\"6718\"") != std::string::npos) ask = xml;
        return !ask.empty();
    }));
    const std::string marker = roomtest::SendXmlAction(Forged(ask, kHost, kTarget));
    ASSERT_TRUE(vyntest::WaitUntil([&] { return Answers("6719") >= 1; }));
    IMeetingConfig* config = target->meeting->GetDataContainer()->GetMeetingConfig();
    const MeetingLayoutInfo noLayout;

    enum Rule { kQuestion, kSetting, kTransfer, kAnswer, kOwn };
    struct Kind {
        uint32_t id;
        Rule rule;
        std::string msg;   // the inner message; "%u" stands for the sender
        std::string heard; // the entry when it acts; "%u" stands for the sender
    } kinds[] = {
        {6752, kQuestion, R"(<msg id="6752" />)", "query-layout %u"},
        {6753, kOwn, R"(<msg id="6753"><V3><ScreenID val="0" /><LayoutMode val="3" /></V3></msg>)", ""},
        {6754, kSetting,
         R"(<msg id="6754"><V3><ScreenID val="0" /><LayoutMode val="3" /></V3><V3><ScreenID val="1" />)"
         R"(<LayoutMode val="2" /></V3><extensionScreenOnOff val="1" /><followLayoutOnOff val="1" /></msg>)",
         "layout"},
        {6755, kQuestion, R"(<msg id="6755" />)", "query-polling %u"},
        {6756, kOwn, R"(<msg id="6756" />)", ""},
        {6757, kSetting,
         R"(<msg id="6757"><VideoPolling val="4"><Interval val="15000" /><Operation val="2" /></VideoPolling></msg>)",
         "polling"},
        {6758, kTransfer,
         R"(<msg id="6758"><SrcUserID val="%u" /><UserID val="105" /><RoomID val="77" /><DstInviteCode val="4321" />)"
         R"(<Type val="1" /></msg>)",
         "transfer %u"},
        {6759, kAnswer, R"(<msg id="6759"><UserID val="%u" /><RetCode val="0" /></msg>)", "transfer-result %u"},
        {6760, kOwn, R"(<msg id="6760"><followLayoutOnOff val="1" /></msg>)", ""},
        {6761, kQuestion, R"(<msg id="6761" />)", "query-recv %u"},
        {6762, kOwn, R"(<msg id="6762"><Item><ScreenID val="1" /><UserID val="100" /></Item></msg>)", ""},
        {6763, kSetting, R"(<msg id="6763"><Item><Recv val="1" /><UserID val="100" /></Item></msg>)", "recv"},
    };
    auto withSender = [](std::string text, uint32_t sender) {
        const size_t at = text.find("%u");
        if (at != std::string::npos) text.replace(at, 2, std::to_string(sender));
        return text;
    };
    const std::pair<const char*, uint32_t> senders[] = {
        {"host", kHost}, {"manager", kManager}, {"attendee", kPlain}, {"not in the room", kUnknown}};
    const std::pair<const char*, uint32_t> receivers[] = {{"this user", kTarget}, {"all", 0}, {"another user", kPlain}};
    for (const Kind& kind : kinds) {
        for (const auto& [senderKind, sender] : senders) {
            for (const auto& [receiverKind, receiver] : receivers) {
                const bool inRoom = sender != kUnknown;
                const bool chair = sender == kHost || sender == kManager;
                bool acts = false;
                switch (kind.rule) {
                case kQuestion: acts = inRoom; break;
                case kSetting: acts = chair && (receiver == kTarget || receiver == 0); break;
                case kTransfer: acts = chair && receiver == kTarget; break;
                case kAnswer: acts = receiver == kTarget; break;
                case kOwn: break;
                }
                SCOPED_TRACE(std::to_string(kind.id) + " from " + senderKind + " to " + receiverKind +
                             (acts ? ": acts" : ": dropped"));
                config->SetMeetingLayoutInfo(&noLayout);
                target->web.Take();
                const int markers = Answers("6719");
                const std::string xml = "<cmd id=\"6700\"><SrcUserID val=\"" + std::to_string(sender) +
                                        "\" /><DstUserID val=\"" + std::to_string(receiver) + "\" />" +
                                        withSender(kind.msg, sender) + "</cmd>";
                ASSERT_TRUE(servers.Push("meeting", "[" + roomtest::SendXmlAction(xml) + "," + marker + "]"));
                // The marker's answer comes after whatever the row's relay caused.
                ASSERT_TRUE(vyntest::WaitUntil([&] { return Answers("6719") >= markers + 1; }));
                std::vector<std::string> expected;
                if (acts) expected.push_back(withSender(kind.heard, sender));
                EXPECT_EQ(target->web.Take(), expected);
                if (kind.id == 6754) {
                    MeetingLayoutInfo* stored = nullptr;
                    ASSERT_TRUE(config->GetMeetingLayoutInfoCopy(&stored) && stored);
                    EXPECT_EQ(stored->Screens.size(), acts ? 2u : 0u);
                    config->FreeMeetingLayoutInfo(stored, false);
                }
            }
        }
    }
}

} // namespace
