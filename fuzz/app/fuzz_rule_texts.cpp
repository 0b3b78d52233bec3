// Feature rule texts (JSON; the network rules come from a server) through the configuration
// channel into a recording configuration centre. Nothing may crash, and every rule that reaches
// the centre has a key and a value, and conditions that are all texts.
// The first byte picks local or network rules and how the text arrives; the rest is the text.
#include "app/ConfigChannel.h"
#include "CommonUtil/TextConvert.h"
#include "config/LoginRecords.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void Check(bool condition)
{
    if (!condition) std::abort();
}

bool Text(const char* text) { return text && *text; }

class RecordingCenter : public IConfigCenter {
public:
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    uint32_t AddRef() override { return 1; }
    uint32_t Release() override { return 1; }
    HRESULT Set(const char* key, const char* value) override
    {
        Check(Text(key) && value);
        ++rules;
        return S_OK;
    }
    HRESULT GetNetString(const char*, char*, int) override { return E_FAIL; }
    HRESULT ClearNet() override { return S_OK; }
    HRESULT ClearLocal() override { return S_OK; }
    HRESULT LocalSet(const char* key, const ConfigCondition* conditions, int count, const char* value) override
    {
        Check(Text(key) && Text(value) && count >= 0);
        Check((count == 0) == (conditions == nullptr));
        for (int i = 0; i < count; ++i) Check(conditions[i].name && conditions[i].value);
        ++rules;
        return S_OK;
    }
    HRESULT GetLocalString(const char*, char*, int) override { return E_FAIL; }
    HRESULT SetPropertyProvider(IGetClientProperty*) override { return S_OK; }
    HRESULT GetInt(const char*, int*) override { return E_FAIL; }
    HRESULT Refresh(const char*) override { return E_FAIL; }

    size_t rules = 0;
};

// The framework as the channel asks it: only for its configuration centre.
class CenterFactory : public IComponentFactory {
public:
    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        if (!object || !(iid == IID_IConfigCenter)) return E_NOINTERFACE;
        *object = static_cast<IConfigCenter*>(&center);
        return S_OK;
    }
    uint32_t AddRef() override { return 1; }
    uint32_t Release() override { return 1; }
    HRESULT CreateComponent(REFCLSID, REFIID, IUnknown*, void**) override { return E_NOINTERFACE; }

    RecordingCenter center;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static CenterFactory factory;
    static meetingcore::ConfigChannel channel(nullptr);
    static const bool ready = channel.Init(&factory) >= 0;
    if (!ready || size < 1) return 0;
    const uint8_t mode = data[0];
    ++data;
    --size;

    // Local rules match some conditions against these, and narrow them.
    meetingcore::EnableDeviceParam record;
    record.DeviceName = u"Desk PC";
    record.CPUModel = u"x86";
    record.MicrophoneNames = u"Mic A;Mic B;";
    channel.SetClientProperties(record);

    std::u16string text;
    if (mode & 2) {
        // Raw UTF-16 units, unpaired surrogates included.
        for (size_t i = 0; i + 1 < size; i += 2) text.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
    } else {
        commonutil::Utf8ToUtf16(reinterpret_cast<const char*>(data), size, text);
    }
    // The channel takes zero-terminated texts.
    text = text.c_str();
    if (mode & 1)
        channel.LoadNetFeature(text.c_str());
    else
        channel.LoadLocalFeature(text.c_str());
    channel.Clear(true, true);
    return 0;
}
