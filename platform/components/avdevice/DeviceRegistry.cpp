// The registry through which the AV device manager stand-in lists network cameras and plug-in
// devices among this library's synthetic devices.
#include "AVDeviceModule.h"
#include "AVDeviceRegistry.h"
#include "CommonUtil/ExitProof.h"

#include <string>

namespace {

class Registry : public IAVDeviceRegistry {
public:
    bool AddCamera(int32_t id, const char16_t* name, const char16_t* path, int32_t type) override
    {
        return name && path && avdevice::AddListedCamera(id, name, path, type);
    }
    bool RemoveCamera(int32_t id) override { return avdevice::RemoveListedCamera(id); }
    bool FeedCamera(int32_t id, const uint8_t* i420, size_t length, int width, int height) override
    {
        return avdevice::FeedListedCamera(id, i420, length, width, height);
    }
    bool AddMicrophone(const char16_t* name) override { return name && avdevice::AddListedMicrophone(name); }
    bool RemoveMicrophone(const char16_t* name) override { return name && avdevice::RemoveListedMicrophone(name); }
};

} // namespace

extern "C" __attribute__((visibility("default"))) IAVDeviceRegistry* AVDeviceRegistry()
{
    // The media library's threads list their devices through it until the process's very end.
    static commonutil::ExitProof<Registry> registry;
    return &*registry;
}
