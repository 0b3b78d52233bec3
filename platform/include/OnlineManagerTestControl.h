// Test control of the online manager stand-in (libOnlineManager.so): what the simulated PaaS
// presence answers, lost connections and their reconnection, and the tunnels' join outcome.
// Reached through the export "OnlineManagerTestControl" of the loaded library, never by linking.
//
// Its setting, read from the framework's configuration centre when a lost connection starts
// being polled: "OnlineManager.ReconnectPollMs", how often the reconnection strategy is asked
// (1000).
#pragma once

#include <cstdint>
#include <dlfcn.h>
#include <string>

constexpr const char* kOnlineReconnectPollKey = "OnlineManager.ReconnectPollMs";

class IOnlineManagerTestControl {
public:
    // QueryPaasAccess answers failure while on.
    virtual void RefuseAccess(bool on) = 0;
    // LoginPaas answers failure (and reports nothing) while on.
    virtual void RefuseLogin(bool on) = 0;
    // The next logins end with OnOffline(code) instead of OnOnline; 0 restores OnOnline.
    virtual void SetOfflineCode(int32_t code) = 0;
    // OnOnline comes from inside LoginPaas, before it returns, while on.
    virtual void SetOnlineInsideLogin(bool on) = 0;
    // The text of state kind 1.
    virtual void SetStateText(const std::u16string& text) = 0;
    // Drops the connection of every online PaaS object: OnReadyReconnect(type), then the
    // strategy is polled until it answers 1, then OnReconnectStart and the outcome.
    virtual void DropConnection(int32_t disconnectType) = 0;
    // The next `count` reconnections fail with OnReconnectFailed(type, reason).
    virtual void FailReconnects(int count, int32_t reason) = 0;
    // The error the next joins report through OnJoinMeeting (0 = joined).
    virtual void SetJoinError(int32_t error) = 0;
    // What GetXvpConnectionForAVMP answers instead of the connection (0 = the connection).
    virtual void SetAvmpConnectionError(int32_t error) = 0;
    // Counters over every live manager.
    virtual int LiveComponents() = 0;
    virtual int AcknowledgeCount() = 0;
    virtual int StrategyPolls() = 0;
    // The presence text the service shows of the first live manager's user: empty after a
    // drop until the text is set again.
    virtual std::u16string PublishedStateText() = 0;

protected:
    virtual ~IOnlineManagerTestControl() = default;
};

using OnlineManagerTestControlFunc = IOnlineManagerTestControl* (*)();

// The control of the library loaded in this process, or null when none is loaded.
inline IOnlineManagerTestControl* GetOnlineManagerTestControl()
{
    void* library = dlopen("libOnlineManager.so", RTLD_NOW | RTLD_NOLOAD);
    if (!library) return nullptr;
    auto entry = reinterpret_cast<OnlineManagerTestControlFunc>(dlsym(library, "OnlineManagerTestControl"));
    dlclose(library); // drops only the reference NOLOAD took
    return entry ? entry() : nullptr;
}
