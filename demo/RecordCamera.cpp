#include "RecordCamera.h"

#include "av/LocalVideoDevice.h"
#include "CommonUtil/TextConvert.h"
#include "RecorderTestControl.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

// The frame count a finished container carries in its header; -1 for anything else.
long FrameCount(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    char header[kRecordingHeaderSize] = {};
    if (!in.read(header, sizeof header) || std::memcmp(header, kRecordingMagic, sizeof kRecordingMagic) != 0) return -1;
    const auto* count = reinterpret_cast<const unsigned char*>(header + kRecordingFrameCountOffset);
    return static_cast<long>(count[0] | count[1] << 8 | count[2] << 16 | static_cast<unsigned long>(count[3]) << 24);
}

} // namespace

int RecordCamera(IComponentFactory* factory, meetingcore::IAppConfig* config, const std::string& folder, int seconds)
{
    meetingcore::LocalVideoDevice video(config);
    if (!factory || video.Init(factory) < 0 || video.GetRecords().empty()) {
        std::printf("[camera] no camera to record\n");
        return 1;
    }
    int32_t id = video.GetRecords().front().id;
    std::string path = folder + "/camera/cam.mp4";
    std::printf("[camera] recording camera %d into %s for %d s (1-minute segments)\n", id, path.c_str(), seconds);
    if (!video.StartDeviceRecord(commonutil::ToUtf16(path), id, -1, 1, [](int32_t camera) {
            std::printf("[camera] recording of camera %d failed\n", camera);
        })) {
        std::printf("[camera] the recording did not start\n");
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    video.StopDeviceRecord(id);
    int result = 1;
    for (int segment = 1;; ++segment) {
        std::filesystem::path file = folder + "/camera/cam_" + std::to_string(segment) + ".mp4";
        if (!std::filesystem::exists(file)) break;
        long frames = FrameCount(file);
        std::printf("[camera] segment %s: %ld frames (a frame-index container, not playable MP4)\n",
                    file.filename().c_str(), frames);
        if (frames > 0) result = 0;
    }
    return result;
}
