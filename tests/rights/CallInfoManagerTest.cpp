// The call information manager: records by id, the number index with its stale pairs, active
// states and the pending-call queue.
#include <gtest/gtest.h>

#include "data/CallInfoManager.h"

using namespace meetingcore;

namespace {

CallInfo Call(uint32_t id, const char16_t* number, int32_t state = 800)
{
    CallInfo call;
    call.CallID = id;
    call.CalleeNum = number;
    call.CallState = state;
    return call;
}

TEST(CallInfoManager, StalePairsAreSkipped)
{
    CCallInfoManager calls;
    EXPECT_FALSE(calls.HasCallInfo());
    calls.AddCallInfo(Call(1, u"8001", 801));
    calls.AddCallInfo(Call(1, u"8001", 802)); // replaced: a second pair for the same number and id
    EXPECT_EQ(calls.GetCallInfoMap()->size(), 1u);
    EXPECT_EQ(calls.NumberIndexSize(), 2u);
    EXPECT_EQ(calls.FindCall(1)->CallState, 802);

    // The number changes: the old pair stays in the index but is skipped.
    calls.AddCallInfo(Call(1, u"8002", 801));
    EXPECT_TRUE(calls.HasNumber(u"8001")); // the old pair still names a held id
    CallInfo found;
    ASSERT_TRUE(calls.GetCallByNumber(u"8001", found));
    EXPECT_EQ(found.CalleeNum, u"8002");

    CallInfo remove = Call(1, u"8001");
    remove.RemoveMark = 0;
    calls.RemoveCallInfo(remove); // without RemoveMark 1 nothing happens
    EXPECT_TRUE(calls.HasCallInfo());
    remove.RemoveMark = 1;
    calls.RemoveCallInfo(remove);
    EXPECT_FALSE(calls.HasCallInfo());
    EXPECT_EQ(calls.NumberIndexSize(), 2u); // one of the three pairs removed
    EXPECT_FALSE(calls.HasNumber(u"8001"));
    EXPECT_FALSE(calls.HasNumber(u"8002"));
    EXPECT_EQ(calls.FindCallByNumber(u"8001"), nullptr);
    EXPECT_FALSE(calls.IsNumberInCall(u"8001"));

    // A new call under another id for the old number: found past the stale pairs.
    calls.AddCallInfo(Call(2, u"8001", 804));
    ASSERT_NE(calls.FindCallByNumber(u"8001"), nullptr);
    EXPECT_EQ(calls.FindCallByNumber(u"8001")->CallID, 2u);
    EXPECT_TRUE(calls.IsNumberInCall(u"8001"));
}

TEST(CallInfoManager, ActiveStates)
{
    for (auto [state, active] : {std::pair<int32_t, bool>{800, false}, {801, true}, {802, true}, {803, false},
                                 {804, true}, {805, false}}) {
        CCallInfoManager calls;
        calls.AddCallInfo(Call(3, u"n", state));
        EXPECT_EQ(calls.IsNumberInCall(u"n"), active) << state;
        EXPECT_FALSE(calls.IsNumberInCall(u"N"));
    }
    CCallInfoManager calls;
    calls.AddCallInfo(Call(3, u"n"));
    uint32_t id = 3, unknown = 4;
    EXPECT_TRUE(calls.SetCallState(&id, 801));
    EXPECT_TRUE(calls.IsNumberInCall(u"n"));
    EXPECT_TRUE(calls.SetCallStateById(3, 803));
    EXPECT_FALSE(calls.IsNumberInCall(u"n"));
    EXPECT_FALSE(calls.SetCallState(&unknown, 801));
    EXPECT_FALSE(calls.SetCallStateById(4, 801));
    EXPECT_TRUE(calls.SetCallMark(&id, 0));
    EXPECT_EQ(calls.FindCall(3)->CallMark, 0);
    EXPECT_FALSE(calls.SetCallMark(&unknown, 0));
}

TEST(CallInfoManager, UpdateKeepsIdAndCalleeUserAndFindCallZero)
{
    CCallInfoManager calls;
    CallInfo stored = Call(0, u"zero");
    calls.AddCallInfo(stored);
    EXPECT_EQ(calls.FindCall(0), nullptr); // id 0 is never found by id
    EXPECT_TRUE(calls.HasCallInfo());

    CallInfo first = Call(7, u"8001");
    first.CalleeUserID = 70;
    calls.AddCallInfo(first);
    CallInfo change = Call(7, u"8009", 802);
    change.CalleeUserID = 99;
    change.CalleeNickName = u"new";
    ASSERT_TRUE(calls.UpdateCallInfo(change));
    EXPECT_EQ(change.CalleeUserID, 70u); // written back into the caller's record
    const CallInfo* now = calls.FindCall(7);
    EXPECT_EQ(now->CalleeUserID, 70u);
    EXPECT_EQ(now->CalleeNickName, u"new");
    EXPECT_EQ(now->CallState, 802);
    CallInfo missing = Call(8, u"x");
    EXPECT_FALSE(calls.UpdateCallInfo(missing));
}

TEST(CallInfoManager, PendingCallsSurviveClearing)
{
    CCallInfoManager calls;
    uint32_t id = 0;
    EXPECT_FALSE(calls.PopPendingCall(id));
    calls.AppendPendingCalls({3, 1});
    calls.AddCallId(3);
    calls.AddCallId(3);
    calls.AddCallInfo(Call(3, u"n"));
    calls.ClearCalls();
    EXPECT_FALSE(calls.HasCallInfo());
    EXPECT_EQ(calls.NumberIndexSize(), 0u);
    calls.AddCallInfo(Call(3, u"n"));
    calls.ResetCalls();
    EXPECT_FALSE(calls.HasCallInfo());
    ASSERT_TRUE(calls.PopPendingCall(id));
    EXPECT_EQ(id, 3u);
    ASSERT_TRUE(calls.PopPendingCall(id));
    EXPECT_EQ(id, 1u);
    EXPECT_FALSE(calls.PopPendingCall(id));
}

} // namespace
