// Clients of the test meeting server's room, for end-to-end tests of the room's command families:
// a session opened on the meeting server and logged into the room with just a user id.
#pragma once

#include "CommonUtil/XmlUtil.h"
#include "session/SessionEventProcess.h"
#include "session/SessionMsg.h"
#include "SessionTestEnv.h"
#include "TestServers.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace sessiontest {

// Room login as far as the test room needs it: the session's user id.
inline bool WriteTestRoomLogin(TiXmlElement* cmd, uint32_t user)
{
    XmlSetCmdId(cmd, 6501);
    XmlSetCmdVer(cmd, "4.0");
    XmlAddValChildInt(cmd, "UserID", static_cast<int32_t>(user));
    return true;
}

// Opens a meeting session delivering to `handler`, waits for it to be created, and logs `user`
// into the room; `nth` is how many room logins the server has recorded once this one arrived.
inline std::unique_ptr<meetingcore::ServerMsgProcessor> JoinTestRoom(SessionEnv& env, vyntest::TestServers& servers,
                                                                     uint32_t user, meetingcore::SessionHandler handler,
                                                                     const std::function<bool()>& waitCreated, int nth)
{
    auto processor = std::make_unique<meetingcore::ServerMsgProcessor>(new meetingcore::MeetingServerEventProcess);
    EXPECT_TRUE(processor->Init(&env.owner, env.connection, env.pumps));
    EXPECT_NE(processor->Create2(servers.Link("meeting").c_str(), 1, std::move(handler)), 0);
    EXPECT_TRUE(waitCreated());
    EXPECT_TRUE(processor->SendCmd(WriteTestRoomLogin, user));
    EXPECT_TRUE(servers.Wait("meeting", "recv", nth, 6501));
    return processor;
}

// The one value of a single-value message.
template <typename T>
T SingleOf(const std::shared_ptr<meetingcore::SessionMsg>& message)
{
    T value{};
    EXPECT_TRUE(meetingcore::DispatchSessionMsg<T>(message, [&](T& v) { value = v; }));
    return value;
}

} // namespace sessiontest
