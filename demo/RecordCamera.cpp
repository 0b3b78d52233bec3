/*
 * Records the camera that the device list names first, sleeps on the calling thread while frames
 * are written, then stops and judges the run by the files on disk. The stop has to come before the
 * check, because the frame count is read from a text file that goes with a finished segment.
 */
#include "RecordCamera.h"

#include "av/LocalVideoDevice.h"
#include "CommonUtil/TextConvert.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace {

// The frame count the recorder wrote beside a finished MP4 file; -1 when there is none.
long FrameCount(const std::filesystem::path& file)
{
    // The suffix follows the whole name: cam_1.mp4 is looked up as cam_1.mp4.txt. A file that does
    // not open gives no lines, so the result is -1.
    std::ifstream in(file.string() + ".txt");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("frames=", 0) == 0) return std::strtol(line.c_str() + 7, nullptr, 10);
    return -1;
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
    // One segment with frames is enough for 0; a later empty one does not turn it back.
    int result = 1;
    for (int segment = 1;; ++segment) {
        std::filesystem::path file = folder + "/camera/cam_" + std::to_string(segment) + ".mp4";
        if (!std::filesystem::exists(file)) break;
        long frames = FrameCount(file);
        std::printf("[camera] segment %s: %ld frames of H.264 in MP4\n",
                    file.filename().c_str(), frames);
        if (frames > 0) result = 0;
    }
    return result;
}
