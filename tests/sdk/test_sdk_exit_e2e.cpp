// A host process that ends while the SDK is up, and a release asked from inside a handler, with
// host programs of their own (sdk_exit_host) against the local servers: the process ends with
// the host's own exit status (no crash at exit, no report of the sanitizers), and a release asked
// in a handler is carried out once the handler has returned.
#include "SdkMeetingFixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

using namespace sdktest;

namespace {

class SdkExitE2E : public SdkMeetingFixture {
protected:
    // `threadsAtExit`: the host ends with the SDK's threads running, as it means to; a thread
    // sanitizer is not to call them leaked.
    std::unique_ptr<HostProcess> StartExitHost(const std::string& name, const std::vector<std::string>& end,
                                               bool threadsAtExit = false)
    {
        std::map<std::string, std::string> env{{"VYN_WEBREQUEST_CA_BUNDLE", certs->Path("ca.pem")},
                                               {"VYN_CLIENT_SECRET", kClientSecret}};
        if (threadsAtExit) {
            const char* tsan = std::getenv("TSAN_OPTIONS");
            env["TSAN_OPTIONS"] = std::string(tsan ? tsan : "") + ":report_thread_leaks=0";
        }
        std::vector<std::string> args{"--server",    "127.0.0.1:" + std::to_string(servers->Port("entrance")),
                                      "--room",      std::to_string(kRoomId),
                                      "--name",      name,
                                      "--client-id", kClientId,
                                      "--work",      Work("exit_" + name)};
        args.insert(args.end(), end.begin(), end.end());
        return std::make_unique<HostProcess>(args, env, "sdk_exit_host");
    }
};

// How the host ends its process with the SDK up.
struct EndRow {
    const char* name;
    const char* end;
    bool peer; // another participant sends camera and voice meanwhile
};

std::ostream& operator<<(std::ostream& out, const EndRow& row) { return out << row.name; }

class SdkEndsWithTheSdkUp : public SdkExitE2E, public ::testing::WithParamInterface<EndRow> {};

// Static destructors run while the SDK's threads still work: the exit status is the host's own.
TEST_P(SdkEndsWithTheSdkUp, WithItsOwnExitStatus)
{
    const EndRow& row = GetParam();
    StartServers();
    std::unique_ptr<HostProcess> peer;
    if (row.peer) {
        peer = StartPeer("dave", {"--camera", "--mic"});
        ASSERT_TRUE(peer->WaitForPrefix("event onInitCompleted")) << peer->Text();
    }
    std::unique_ptr<HostProcess> host = StartExitHost("bob", {"--end", row.end, "--code", "7"}, true);
    ASSERT_TRUE(host->Finish()) << host->Text();
    EXPECT_EQ(host->Status(), 7) << host->Text();
    EXPECT_TRUE(host->HasLine("initialised")) << host->Text();
    if (peer) {
        EXPECT_TRUE(peer->Leave()) << peer->Text();
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, SdkEndsWithTheSdkUp,
                         ::testing::Values(EndRow{"AfterInitSdkAlone", "init", false},
                                           EndRow{"DuringTheEntry", "entering", false},
                                           EndRow{"InAMeetingWithMedia", "meeting", true},
                                           EndRow{"AfterALogout", "logout", false},
                                           EndRow{"ByExitOnAThreadOfItsOwn", "thread-exit", true},
                                           EndRow{"WhileAThreadOfItsOwnCallsTheSdk", "calling-thread", true}),
                         [](const ::testing::TestParamInfo<EndRow>& info) { return std::string(info.param.name); });

// A handler of each family asks for releaseSdk; what raises the event is brought by the test.
enum class Cause { kNone, kPeer, kPeerChat, kServerCloses };

struct ReleaseRow {
    const char* event;
    Cause cause;
    bool initAgain; // the host starts the SDK again at once
};

std::ostream& operator<<(std::ostream& out, const ReleaseRow& row) { return out << row.event; }

class SdkReleaseInAHandler : public SdkExitE2E, public ::testing::WithParamInterface<ReleaseRow> {};

// The release follows the handler: the host sees the managers answer 2 and the SDK's threads
// gone, then quits with 0.
TEST_P(SdkReleaseInAHandler, IsCarriedOutOnceTheHandlerHasReturned)
{
    const ReleaseRow& row = GetParam();
    StartServers();
    std::vector<std::string> end{"--end", "release-in", row.event, "--code", "0"};
    if (row.initAgain) end.push_back("--init-again");
    std::unique_ptr<HostProcess> host = StartExitHost("bob", end);
    std::unique_ptr<HostProcess> peer;
    if (row.cause != Cause::kNone) {
        ASSERT_TRUE(host->WaitForLine("entered")) << host->Text();
        if (row.cause == Cause::kServerCloses)
            ASSERT_TRUE(servers->Push("meeting", R"([{"close": true}])"));
        else
            peer = StartPeer("dave", row.cause == Cause::kPeerChat ? std::vector<std::string>{"--chat", "hello"}
                                                                   : std::vector<std::string>{"--camera", "--mic"});
    }
    ASSERT_TRUE(host->Finish()) << host->Text();
    EXPECT_EQ(host->Status(), 0) << host->Text();
    EXPECT_TRUE(host->HasLine(std::string("releaseSdk in ") + row.event)) << host->Text();
    EXPECT_TRUE(host->HasLine("released")) << host->Text();
    if (row.initAgain) {
        EXPECT_TRUE(host->HasLine("initialised again")) << host->Text();
    }
    if (peer) {
        EXPECT_TRUE(peer->Leave()) << peer->Text();
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, SdkReleaseInAHandler,
                         ::testing::Values(ReleaseRow{"onLoginRoom", Cause::kNone, false},
                                           ReleaseRow{"onInitCompleted", Cause::kNone, false},
                                           ReleaseRow{"onExitRoom", Cause::kNone, false},
                                           ReleaseRow{"onExitRoom", Cause::kNone, true},
                                           ReleaseRow{"onReconnectStart", Cause::kServerCloses, false},
                                           ReleaseRow{"onUserEnter", Cause::kPeer, false},
                                           ReleaseRow{"onRemotePubAudio", Cause::kPeer, false},
                                           ReleaseRow{"onAddRtspDevice", Cause::kNone, false},
                                           ReleaseRow{"onApplyManagerFailed", Cause::kNone, false},
                                           ReleaseRow{"onChatMessage", Cause::kPeerChat, false}),
                         [](const ::testing::TestParamInfo<ReleaseRow>& info) {
                             return std::string(info.param.event) + (info.param.initAgain ? "ThenInitSdk" : "");
                         });

} // namespace
