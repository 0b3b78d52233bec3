// Starts the local entrance, front and meeting servers (testservers/, Python) for one test,
// on 127.0.0.1 with ports chosen at start, and talks to their control channel: scripts, pushed
// actions and the record of what they received.
#pragma once

#include "TestWait.h"

#include <rapidjson/document.h>

#include <cstdint>
#include <string>
#include <vector>
#include <sys/types.h>

namespace vyntest {

// The rights of a meeting server's role tree that let members publish their own microphone and
// camera (the room keeps a member's channels only with them): two entries of a "tree" list.
constexpr const char* kPublishRights =
    R"(["Audio", 1, [["AudioCanBeBroadcasted", 1, []], ["BroadcastOwnAudio", 1, []]]],)"
    R"(["Video", 1, [["VideoCanBeBroadcasted", 1, []], ["BroadcastOwnVideo", 1, []]]])";

class TestServers {
public:
    // `script` is a JSON object {server name: script} (see testservers/vyntest/server.py).
    explicit TestServers(const std::string& script = "{}");
    ~TestServers();
    TestServers(const TestServers&) = delete;
    TestServers& operator=(const TestServers&) = delete;

    bool Started() const { return m_control > 0; }
    // Port of "entrance", "front" or "meeting"; 0 when unknown.
    uint16_t Port(const std::string& server) const;
    // "tcp:127.0.0.1:<port>;" of a server.
    std::string Link(const std::string& server) const;

    // One control request (a JSON object) and its parsed answer; an answer with "ok": false
    // and "error" when the channel fails.
    rapidjson::Document Control(const std::string& request);
    // Waits until the server recorded `count` events of that kind (and command id when >= 0);
    // returns whether it did within the time-out. The matching records land in `records`.
    bool Wait(const std::string& server, const std::string& event, int count = 1, int cmdId = -1,
              double timeoutSeconds = kWaitSeconds, rapidjson::Document* records = nullptr);
    // Runs actions (a JSON array) on the server's latest open connection.
    bool Push(const std::string& server, const std::string& actions);
    bool SetScript(const std::string& server, const std::string& script);
    // The number of records of that kind so far.
    int Count(const std::string& server, const std::string& event, int cmdId = -1);
    // The command ids the server received so far, in order.
    std::vector<int> ReceivedIds(const std::string& server);
    // What the servers received, in order of arrival: "entrance 1000", "front 30000", ... and
    // the requests of the HTTPS server's record `httpsRecord` (its /_control/requests answer)
    // as "https GET /serveraddress", merged by their arrival times.
    std::vector<std::string> ArrivalOrder(const std::string& httpsRecord);
    // The XML of every command `cmdId` the server received, once there are `count` of them
    // (empty when they did not come within the time-out).
    std::vector<std::string> ReceivedXml(const std::string& server, int cmdId, int count);
    // Sends `signal` to the process of the servers: SIGSTOP freezes every server of the run at once,
    // as a network that stops carrying would, and SIGCONT lets them go on.
    bool Signal(int signal);

private:
    bool Start(const std::string& script);
    void Stop();

    pid_t m_pid = -1;
    int m_stdin = -1;
    int m_stdout = -1;
    int m_sock = -1;
    uint16_t m_control = 0;
    uint16_t m_ports[3] = {};
};

// The record of the HTTPS server (testservers/http/meetingserver.py) on `port`, read through
// `caFile`; empty when it cannot be read.
std::string ReadHttpsRecord(uint16_t port, const std::string& caFile);

// The order with each run of consecutive HTTPS requests folded into one "https".
std::vector<std::string> FoldHttps(const std::vector<std::string>& order);

}  // namespace vyntest
