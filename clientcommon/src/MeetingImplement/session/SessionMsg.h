// Decoded server messages. Every reader turns one `cmd` element into one message whose payload
// type is fixed per command; messages travel as std::shared_ptr<SessionMsg> and are recognised
// again by an exact dynamic cast, so a handler that names a different payload type never runs.
//
// A reader creates the message with its payload default-constructed, fills `data` in place
// (std::get<i>(data) for several values) and returns it in a std::shared_ptr<SessionMsg>.
#pragma once

#include <functional>
#include <memory>
#include <tuple>
#include <utility>

namespace meetingcore {

struct SessionMsg {
    virtual ~SessionMsg() = default;
};

template <typename T>
struct SessionMsgSingleData : SessionMsg {
    T data{};
};

template <typename... Ts>
struct SessionMsgMultiData : SessionMsg {
    static_assert(sizeof...(Ts) >= 2 && sizeof...(Ts) <= 9, "a multi-value message holds 2 to 9 values");
    std::tuple<Ts...> data{};
};

namespace detail {
// Keeps the function parameter out of deduction, so a handler names the payload types and passes
// any callable (usually a lambda).
template <typename T>
struct NonDeduced {
    using Type = T;
};
} // namespace detail

// Calls `function` with references to the payload of a SessionMsgSingleData<T>. True exactly when
// it was called: an empty message, another payload type or an empty function give false.
template <typename T>
bool DispatchSessionMsg(std::shared_ptr<SessionMsg> message,
                        typename detail::NonDeduced<std::function<void(T&)>>::Type function)
{
    if (!message) return false;
    auto* typed = dynamic_cast<SessionMsgSingleData<T>*>(message.get());
    if (!typed || !function) return false;
    function(typed->data);
    return true;
}

// The same for SessionMsgMultiData<T1, ..., Tn>, values in the order of the type list.
template <typename T1, typename T2, typename... Rest>
bool DispatchSessionMsg(std::shared_ptr<SessionMsg> message,
                        typename detail::NonDeduced<std::function<void(T1&, T2&, Rest&...)>>::Type function)
{
    if (!message) return false;
    auto* typed = dynamic_cast<SessionMsgMultiData<T1, T2, Rest...>*>(message.get());
    if (!typed || !function) return false;
    std::apply(function, typed->data);
    return true;
}

// Puts a reader into a command table whatever the exact form of its element parameter and of its
// message type: the table's function-pointer type picks `Element`.
template <auto Reader, typename Element>
std::shared_ptr<SessionMsg> Use(Element* element)
{
    return Reader(element);
}

} // namespace meetingcore
