// The connection component reached the way the SDK reaches it: the framework core loads
// libXvpTransport.so from its component list and hands the connection out through the framework
// object's QueryInterface.
#include "CommonUtil/FrameWorkLoader.h"
#include "TestServers.h"
#include "WBaseNotify.h"
#include "XvpConnection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <unistd.h>

using namespace avcore;

namespace {

std::atomic<int> g_signals{0};

int32_t OnNotify(uint32_t, uintptr_t, uintptr_t, uintptr_t, void*) {
    ++g_signals;
    return 1;
}

TEST(XvpThroughFramework, QueryCreateSendShutdown) {
    vyntest::TestServers servers;
    ASSERT_TRUE(servers.Started());
    char dir[] = "/tmp/xvp_fw_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::u16string config;
    for (const char* p = dir; *p; ++p) config.push_back(char16_t(*p));

    IUnknown* framework = nullptr;
    ASSERT_GE(FWInitFrameWorkFromPath(0, nullptr, config.c_str(), &framework, "libXvpTransport.so;", 0), 0);
    ASSERT_NE(framework, nullptr);
    void* object = nullptr;
    ASSERT_GE(framework->QueryInterface(CLSID_SessionManager2, &object), 0);
    auto* connection = static_cast<IXvpConnection*>(object);
    ASSERT_NE(connection, nullptr);

    WBASE_NOTIFY notify{WBASE_NOTIFY_MODE_CALLBACK, &OnNotify, 10000, nullptr};
    uint16_t s = connection->CreateSession(servers.Link("front").c_str(), 0, 1, &notify);
    ASSERT_NE(s, 0);
    const SessionPacket* created = nullptr;
    ASSERT_TRUE(vyntest::WaitUntil([&] { return (created = connection->Receive(s)) != nullptr; }));
    EXPECT_EQ(created->type, XVP_PACKET_CREATED);
    // The packet is there before the component's signal has returned.
    EXPECT_TRUE(vyntest::WaitUntil([] { return g_signals.load() >= 1; }));
    const char body[] = "\0<cmd id=\"30010\" />";
    EXPECT_EQ(connection->Send(s, body, sizeof(body) - 1), S_OK);
    EXPECT_TRUE(servers.Wait("front", "recv", 1, 30010));

    // The application's release: the shut-down operation, then Release.
    connection->Shutdown();
    EXPECT_TRUE(servers.Wait("front", "close"));
    connection->Release();
    framework->Release();
    FWUnInitFrameWork();
    // The component wrote its lines through the framework's log centre, into the configuration path.
    std::string cleanup = std::string("grep -rl XvpConnection::CreateSession ") + dir + " >/dev/null && rm -rf " + dir;
    EXPECT_EQ(std::system(cleanup.c_str()), 0);
}

}  // namespace
