// A synthetic camera of the loaded device library, set to a size and rate (its pictures carry the
// strip that names the device and counts the frames).
#pragma once

#include "FrameWork.h"
#include "VideoDevice.h"

namespace vyntest {

// A new reference, or null when the camera could not be made or set.
inline IVideoDevice* NewSyntheticCamera(IComponentFactory* factory, int device, int width, int height, int rate)
{
    void* object = nullptr;
    if (!factory || factory->CreateComponent(CLSID_VideoDevice, IID_IVideoDevice, nullptr, &object) < 0 || !object)
        return nullptr;
    auto* camera = static_cast<IVideoDevice*>(object);
    VideoCaptureParam param;
    param.DevIndex = device;
    param.Width = width;
    param.Height = height;
    param.FrameRate = rate;
    if (camera->SetVideoParam(&param) >= 0) return camera;
    camera->Release();
    return nullptr;
}

} // namespace vyntest
