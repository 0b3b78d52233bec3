// The media engine's statistics texts, pushed by the AV environment stand-in on its own thread
// into the application's collector, and read back as copies.
#include "LocalAVDeviceFixture.h"

#include "av/AVMonitorData.h"
#include "CommonUtil/JsonUtil.h"
#include "NestedJson.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace {

class AVMonitorDataTest : public avtest::LocalAVDeviceFixture {
protected:
    void SetUp() override
    {
        avtest::LocalAVDeviceFixture::SetUp();
        m_data = dynamic_cast<meetingcore::AVMonitorData*>(m_component.GetAVMonitorData());
        ASSERT_NE(m_data, nullptr);
        m_data->Start();
    }
    void Push(const char* text)
    {
        m_env->EmitMonitorData(text);
        ASSERT_TRUE(m_env->WaitDelivered(vyntest::kWaitSeconds * 1000));
    }
    meetingcore::AVMonitorData* m_data = nullptr;
};

TEST_F(AVMonitorDataTest, RecordsAreKeptPerKey)
{
    EXPECT_NE(m_data->GetMonitorState(), 0);
    Push(R"({"title":"vei","duid":"u1","frmr":15,"br":300,"svc":1})");
    Push(R"({"title":"vei","duid":"u1","frmr":25,"vw":640})");
    EXPECT_EQ(m_data->VideoEncodeCount(), 1u);
    meetingcore::VideoEncodeInfo vei;
    ASSERT_TRUE(m_data->GetVideoEncodeInfo("u1", &vei));
    EXPECT_EQ(vei.frmr, 25);
    EXPECT_EQ(vei.br, -1);  // the second record replaced the first whole
    EXPECT_EQ(vei.vw, 640);
    EXPECT_FALSE(vei.svc);  // 1 is not true
    Push(R"({"title":"vei","duid":"u1","svc":true})");
    ASSERT_TRUE(m_data->GetVideoEncodeInfo("u1", &vei));
    EXPECT_TRUE(vei.svc);

    Push(R"({"title":"sqos","duid":"u1","mt":1,"rtt":20})");
    Push(R"({"title":"sqos","duid":"u1","mt":2,"rtt":30})");
    Push(R"({"title":"sqos","duid":"u1","mt":2,"rtt":40})");
    EXPECT_EQ(m_data->SendQosCount(), 2u);
    meetingcore::SendQos sqos;
    ASSERT_TRUE(m_data->GetSendQos(2, "u1", &sqos));
    EXPECT_EQ(sqos.rtt, 40);
    EXPECT_FALSE(m_data->GetSendQos(3, "u1", &sqos));

    Push(R"({"title":"rqos","duid":"u1","mt":2,"suid":"s9","br":"high","jitter":4})");
    meetingcore::RecvQos rqos;
    ASSERT_TRUE(m_data->GetRecvQos("u1", 2, "s9", &rqos));
    EXPECT_EQ(rqos.br, -1);  // a text where a number belongs changes nothing
    EXPECT_EQ(rqos.jitter, 4);

    Push(R"({"title":"nbr","usb":1.5e3,"totrb":99999999999})");
    meetingcore::NetBitRate nbr;
    ASSERT_TRUE(m_data->GetNetBitRate(&nbr));
    EXPECT_EQ(nbr.usb, 1500);
    EXPECT_EQ(nbr.totrb, INT32_MAX);

    Push(R"({"title":"acrst","duid":"me"})");
    meetingcore::CaptureRestart restart;
    ASSERT_TRUE(m_data->GetAudioCaptureRestart(&restart));
    EXPECT_EQ(restart.duid, "me");
    EXPECT_EQ(restart.mt, 1);
}

TEST_F(AVMonitorDataTest, UnknownTitlesAndNonJsonAreIgnored)
{
    Push(R"({"title":"aci","srs":48000,"srr":47990})");
    for (const char* text : {R"({"title":"Aci","srs":1})", "not json", "[1,2]", R"({"srs":2})", ""}) Push(text);
    meetingcore::AudioCaptureInfo aci;
    ASSERT_TRUE(m_data->GetAudioCaptureInfo(&aci));
    EXPECT_EQ(aci.srs, 48000);
    EXPECT_EQ(aci.srr, 47990);
    EXPECT_EQ(aci.mt, 1);
}

TEST_F(AVMonitorDataTest, CopiesOutliveReplacements)
{
    // Readers hold copies: a record replaced on the engine's thread meanwhile never goes away
    // under them.
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        meetingcore::VideoEncodeInfo vei;
        while (!stop)
            if (m_data->GetVideoEncodeInfo("u1", &vei)) (void)vei.duid.size();
    });
    for (int i = 0; i < 200; ++i) {
        std::string text = R"({"title":"vei","duid":"u1","gid":"group-)" + std::to_string(i) + R"("})";
        m_env->EmitMonitorData(text.c_str());
    }
    ASSERT_TRUE(m_env->WaitDelivered(vyntest::kWaitSeconds * 1000));
    stop = true;
    reader.join();
    meetingcore::VideoEncodeInfo vei;
    ASSERT_TRUE(m_data->GetVideoEncodeInfo("u1", &vei));
    EXPECT_EQ(vei.gid, "group-199");
}

// A statistics text nested too deep is ignored as text that is not JSON, without exhausting the
// stack of the thread it arrives on.
TEST(AVMonitorDataDepth, DeepTextsAreIgnored)
{
    // The record's own object is one level; the extra member carries the rest.
    vyntest::RunOnDefaultStack([&] {
        for (const vyntest::JsonDepthCase& c : vyntest::JsonDepthCases(1)) {
            meetingcore::AVMonitorData collector(nullptr);
            const std::string text =
                R"({"title":"vei","duid":"u1","frmr":15,"x":)" + vyntest::NestedJsonArrays(c.depth) + "}";
            EXPECT_EQ(collector.OnMonitorData(text.c_str(), 0, 0), 1) << c.name;
            EXPECT_EQ(collector.VideoEncodeCount(), c.accepted ? 1u : 0u) << c.name;
        }
    });
}

} // namespace
