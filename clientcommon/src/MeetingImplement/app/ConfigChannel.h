// The SDK's channel to the framework's configuration centre: feature rules in, client hardware
// properties out. Outside media components receive it as their configuration interface.
#pragma once

#include "CommonUtil/WLock.h"
#include "ConfigCenter.h"
#include "FrameWork.h"

#include <map>
#include <string>

namespace meetingcore {

class IAppConfig;
struct EnableDeviceParam;

class IConfigChannel {
public:
    // 1: a local rule; conditions are {property name, expected value} pairs.
    virtual int LocalSet(const char* key, const ConfigCondition* conditions, int count, const char* value) = 0;
    // 2: the centre's network-rule text of `key` (IConfigCenter::GetNetString).
    virtual int GetNetString(const char* key, char* buffer, int size) = 0;
    // 3: a network rule (HRESULT-style).
    virtual int Set(const char* key, const char* value) = 0;
    // 4: the centre's local-rule text of `key` (IConfigCenter::GetLocalString).
    virtual int GetLocalString(const char* key, char* buffer, int size) = 0;

protected:
    virtual ~IConfigChannel() = default;
};

class ConfigChannel : public IConfigChannel, public IGetClientProperty {
public:
    // `config` is the client configuration store whose live record the hardware-terminal rule
    // reads; null means no record (the rule then never applies).
    explicit ConfigChannel(IAppConfig* config = nullptr);
    ~ConfigChannel() override;
    ConfigChannel(const ConfigChannel&) = delete;
    ConfigChannel& operator=(const ConfigChannel&) = delete;

    int Init(IComponentFactory* framework);
    void LoadLocalFeature(const char16_t* text);
    void LoadNetFeature(const char16_t* text);
    int Clear(bool local, bool net);
    void SetClientProperties(const EnableDeviceParam& record);

    // IConfigChannel
    int LocalSet(const char* key, const ConfigCondition* conditions, int count, const char* value) override;
    int GetNetString(const char* key, char* buffer, int size) override;
    int Set(const char* key, const char* value) override;
    int GetLocalString(const char* key, char* buffer, int size) override;

    // IGetClientProperty. On success the value and a terminator are copied, *length becomes the
    // value's length in bytes and the result is 1. When the buffer cannot hold the value with its
    // terminator, nothing is copied, *length becomes the size needed (terminator included) and
    // the result is 0. Unknown property: 0, buffer and length untouched.
    int GetPropertyValue(const char* name, char* buffer, int* length) override;

    // The framework's configuration centre, no new reference; null before Init.
    IConfigCenter* GetConfigCenter() const { return m_center; }

private:
    IAppConfig* m_config;
    WBASELIB::WLock m_lock;
    std::map<std::string, std::string> m_properties;
    IConfigCenter* m_center = nullptr;
};

} // namespace meetingcore
