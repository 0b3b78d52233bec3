// The host's event-handler interfaces. The host implements them and registers them with the SDK;
// every operation is called on the thread that raised the event and must return quickly.
// Families not declared here are added with the facade that registers them.
#pragma once

namespace XV_SDK {

class IEventHandler {
public:
    virtual ~IEventHandler() = default;
};

// Registered on the SDK's root object.
class ISdkManagerEventHandler : public IEventHandler {
public:
    virtual void onServerError() = 0;
    virtual void onReconnectStart() = 0;
    virtual void onReconnectSuccess() = 0;
};

// Registered on the login manager. Results are 0 or an SdkErrorCode.
class ILoginEventHandler : public IEventHandler {
public:
    virtual void onLoginAccount(int result) = 0;
    virtual void onOffline(int code) = 0;
    virtual void onLoginRoom(int result) = 0;
    virtual void onEnterRoom(int result) = 0;
    virtual void onLoginPaas(int result) = 0;
    virtual void onInitCompleted() = 0;
    virtual void onExitRoom() = 0;
};

} // namespace XV_SDK
