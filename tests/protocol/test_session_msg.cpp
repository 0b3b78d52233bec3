// Typed session messages and their dispatch by exact payload type; the set difference of sorted
// wide lists.
#include <gtest/gtest.h>
#include <tinyxml.h>

#include <list>
#include <map>
#include <memory>
#include <string>

#include "protocol/MeetingImplementUtil.h"
#include "PlatformTypes.h"
#include "session/SessionMsg.h"

using namespace meetingcore;

namespace {

// The payload type is exactly the list of argument types, so callers spell it out: Multi(6, 7)
// would deduce int, int, and a dispatch for uint32_t, uint32_t would not match that message.
template <typename... Ts>
std::shared_ptr<SessionMsg> Multi(Ts... values)
{
    auto* message = new SessionMsgMultiData<Ts...>();
    message->data = std::make_tuple(values...);
    return std::shared_ptr<SessionMsg>(message);
}

// Builds the other message shape: one value stored directly in data, not in a one-element tuple. A
// dispatch on a single type looks for this shape.
template <typename T>
std::shared_ptr<SessionMsg> Single(T value)
{
    auto* message = new SessionMsgSingleData<T>();
    message->data = std::move(value);
    return std::shared_ptr<SessionMsg>(message);
}

// Adds one to the caller's counter on destruction, which makes the end of a shared message
// observable. The counter is borrowed and has to outlive the object.
struct Counted : SessionMsg {
    explicit Counted(int* destroyed) : destroyed(destroyed) {}
    ~Counted() override { ++*destroyed; }
    int* destroyed;
};

} // namespace

TEST(DispatchSessionMsg, CallsOnlyForTheExactPayloadType)
{
    auto pair = Multi<uint32_t, uint32_t>(6, 7);
    int calls = 0;

    // The extra parentheses keep the commas of the template argument list from splitting the
    // macro's argument.
    EXPECT_TRUE((DispatchSessionMsg<uint32_t, uint32_t>(pair, [&](uint32_t& a, uint32_t& b) {
        EXPECT_EQ(a, 6u);
        EXPECT_EQ(b, 7u);
        ++calls;
    })));
    EXPECT_EQ(calls, 1);

    // Other count, other widths, other order, same contents in another shape: never called.
    EXPECT_FALSE((DispatchSessionMsg<uint32_t, uint32_t, uint32_t>(pair, [&](uint32_t&, uint32_t&, uint32_t&) { ++calls; })));
    // int32_t and uint32_t have the same width, yet the different signedness is enough to refuse
    // the call.
    EXPECT_FALSE((DispatchSessionMsg<int32_t, uint32_t>(pair, [&](int32_t&, uint32_t&) { ++calls; })));
    EXPECT_FALSE((DispatchSessionMsg<uint32_t, uint8_t>(pair, [&](uint32_t&, uint8_t&) { ++calls; })));
    EXPECT_FALSE(DispatchSessionMsg<uint32_t>(pair, [&](uint32_t&) { ++calls; }));
    auto single = Single<uint32_t>(6);
    EXPECT_FALSE((DispatchSessionMsg<uint32_t, uint32_t>(single, [&](uint32_t&, uint32_t&) { ++calls; })));
    EXPECT_FALSE(DispatchSessionMsg<int32_t>(single, [&](int32_t&) { ++calls; }));
    EXPECT_EQ(calls, 1);

    // Empty message and empty function: false, no exception.
    EXPECT_FALSE(DispatchSessionMsg<uint32_t>(nullptr, [&](uint32_t&) { ++calls; }));
    // The payload type matches here, so the empty function is what gives false; invoking it would
    // throw std::bad_function_call.
    EXPECT_FALSE(DispatchSessionMsg<uint32_t>(single, std::function<void(uint32_t&)>()));
    EXPECT_FALSE((DispatchSessionMsg<uint32_t, uint32_t>(pair, std::function<void(uint32_t&, uint32_t&)>())));
    EXPECT_EQ(calls, 0 + 1);
}

TEST(DispatchSessionMsg, HandsOutReferencesToThePayload)
{
    auto users = Single<std::list<std::u16string>>({u"a", u"b"});
    const std::list<std::u16string>* seen = nullptr;
    EXPECT_TRUE(DispatchSessionMsg<std::list<std::u16string>>(users, [&](std::list<std::u16string>& list) {
        seen = &list;
        // Appending through the reference changes the message itself: the list grows from two
        // names to three.
        list.push_back(u"c");
    }));
    auto* typed = dynamic_cast<SessionMsgSingleData<std::list<std::u16string>>*>(users.get());
    ASSERT_NE(typed, nullptr);
    EXPECT_EQ(seen, &typed->data);
    EXPECT_EQ(typed->data.size(), 3u);

    // Nine values, each default-constructed first.
    SessionMsgMultiData<int32_t, std::list<int>, GUID, std::u16string, std::string, bool, uint8_t, uint32_t,
                        std::map<uint32_t, int>>
        nine;
    // std::tuple value-initializes its elements, so the integer is 0 and the flag false rather
    // than indeterminate.
    EXPECT_EQ(std::get<0>(nine.data), 0);
    EXPECT_FALSE(std::get<5>(nine.data));
    EXPECT_EQ(std::get<2>(nine.data), GUID{});
}

TEST(DispatchSessionMsg, RelayWithAnUnreadInnerMessage)
{
    using Relay = SessionMsgMultiData<uint32_t, uint32_t, uint32_t, std::shared_ptr<SessionMsg>>;
    auto relay = Multi<uint32_t, uint32_t, uint32_t, std::shared_ptr<SessionMsg>>(6799, 1001, 1002, nullptr);
    // Starts out non-null and is replaced by the null inner pointer in the handler, so the last
    // dispatch runs on an empty message.
    std::shared_ptr<SessionMsg> inner = Single<int>(1);
    bool called = false;
    // A null inner message is still a payload value of the right type, so the relay matches and
    // the handler receives a null pointer.
    EXPECT_TRUE((DispatchSessionMsg<uint32_t, uint32_t, uint32_t, std::shared_ptr<SessionMsg>>(
        relay, [&](uint32_t& id, uint32_t&, uint32_t&, std::shared_ptr<SessionMsg>& message) {
            EXPECT_EQ(id, 6799u);
            inner = message;
            called = true;
        })));
    EXPECT_TRUE(called);
    EXPECT_FALSE(DispatchSessionMsg<uint8_t>(inner, [&](uint8_t&) { FAIL(); }));
    static_assert(std::is_base_of_v<SessionMsg, Relay>);
}

TEST(SessionMsg, DestroyedWithTheLastHolderThroughTheBase)
{
    int destroyed = 0;
    std::shared_ptr<SessionMsg> outer;
    {
        std::shared_ptr<SessionMsg> inner(new Counted(&destroyed));
        // The tuple stores its own copy of the pointer. When the local one goes at the end of the
        // block, the use count falls from two to one and the object lives on.
        outer = Multi<uint32_t, std::shared_ptr<SessionMsg>>(6750, inner);
    }
    EXPECT_EQ(destroyed, 0);
    outer.reset();
    EXPECT_EQ(destroyed, 1);
}

// The result is what remains of the second list after each element of the first cancels one equal
// element: {a} against {a, a, a} leaves two, while surplus elements of the first list have no
// effect.
TEST(WStringSetDifference, MultisetDifferenceOfSortedLists)
{
    using List = std::vector<std::u16string>;
    struct {
        List a, b, expected;
    } cases[] = {
        {{u"a", u"c"}, {u"a", u"b", u"c", u"d"}, {u"b", u"d"}},
        {{u"a", u"c"}, {}, {}},
        {{}, {u"x", u"y"}, {u"x", u"y"}},
        {{u"a"}, {u"a", u"a", u"a"}, {u"a", u"a"}},
        {{u"a", u"a", u"a"}, {u"a"}, {}},
        {{u"ab"}, {u"a", u"ab", u"abc"}, {u"a", u"abc"}},
        // Ordinal order by UTF-16 units: upper case before lower case.
        {{u"B"}, {u"B", u"a", u"\u4F1A"}, {u"a", u"\u4F1A"}},
    };
    for (const auto& c : cases) {
        // Filled beforehand to show that the output is replaced, not appended to.
        List out = {u"stale"};
        EXPECT_EQ(WStringSetDifference(c.a, c.b, out), c.expected.size());
        EXPECT_EQ(out, c.expected);
    }
}

