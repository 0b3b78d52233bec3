/*
 * Runs three writer and four reader threads against one shared AppConfig to show that records are
 * stored and copied whole. Writers go through the setters, removal and clearing, while readers
 * fetch private copies, compare their fields and free them. Threads only count mismatches in
 * atomics, and the expectations are checked on the main thread after the joins. The client
 * document has to be loaded before the first thread starts, because the readers' exceptions for
 * unstamped records depend on its values.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "config/AppConfig.h"

using namespace meetingcore;

namespace {

// Writers store whole records whose fields all carry one stamp; readers take copies and check
// that no copy mixes two stamps. Run under the sanitizer build this also catches data races on
// the tables and strings.
TEST(AppConfigConcurrencyTest, ReadersAndWritersAtOnce)
{
    AppConfig config;
    ASSERT_TRUE(config.LoadClientConfig(DefaultClientConfigDocument()));

    constexpr int kWriters = 3;
    constexpr int kReaders = 4;
    constexpr int kRounds = 2000;
    std::atomic<int> torn{0};
    std::atomic<int> copies{0};
    std::vector<std::thread> threads;

    for (int w = 0; w < kWriters; ++w) {
        threads.emplace_back([&config, w] {
            for (int i = 0; i < kRounds; ++i) {
                // Unique for each writer and round: writer 2 in round 5 gets 4005, and the highest
                // is 5999.
                const int stamp = w * kRounds + i;
                AudioParam audio;
                audio.CapVolume = stamp;
                audio.PlayVolume = stamp;
                // Lengths run from 1 to 50, so the strings keep changing size and often need new
                // storage.
                audio.CapDeviceName = std::u16string(static_cast<size_t>(stamp % 50 + 1), u'a');
                audio.PlayDeviceName = audio.CapDeviceName;
                config.SetAudioParam(&audio);

                VideoParam video = config.GetDefaultVideoParam(static_cast<uint8_t>(stamp % 64));
                video.Bitrate = stamp;
                video.FrameRate = stamp;
                // Loading fills channels 0 to 63; going up to 79 also inserts new keys while
                // readers look them up.
                config.SetVideoParam(static_cast<uint8_t>(stamp % 80), &video);
                if (i % 7 == 0)
                    config.RemoveVideoParam(static_cast<uint8_t>((stamp + 1) % 80));
                if (i % 500 == 0)
                    config.ClearPTZCameraParam();
                PTZCameraParam camera;
                camera.BaudRate = stamp;
                camera.AddrCode = stamp;
                config.SetPTZCameraParam(static_cast<uint8_t>(stamp % 4), &camera);

                AppConfigParam* app = nullptr;
                // Copy, change and store are separate steps, so another writer can come in between
                // and the last store wins. Both stamped fields still come from one writer.
                if (config.GetAppConfigParamCopy(&app)) {
                    app->DownloadBitrate = stamp;
                    app->CurTerminalType = stamp;
                    config.SetAppConfigParam(app);
                    config.FreeAppConfigParam(app, false);
                }
                const std::u16string value = std::u16string(u"v") + static_cast<char16_t>(u'0' + stamp % 10);
                config.SetFeatureParam(u"avcore.enable.screen.vstream", value.c_str());
            }
        });
    }
    for (int r = 0; r < kReaders; ++r) {
        threads.emplace_back([&config, &torn, &copies, r] {
            for (int i = 0; i < kRounds; ++i) {
                AudioParam* audio = nullptr;
                if (config.GetAudioParamCopy(&audio)) {
                    if (audio->CapVolume != audio->PlayVolume || audio->CapDeviceName != audio->PlayDeviceName)
                        ++torn;
                    config.FreeAudioParam(audio, false);
                    ++copies;
                }
                VideoParam* video = nullptr;
                if (config.GetVideoParamCopy(static_cast<uint8_t>((i + r) % 80), &video)) {
                    // A channel not yet stamped holds bitrate 280000 and frame rate 15, which
                    // differ without being torn.
                    if (video->Bitrate != video->FrameRate && video->FrameRate != 15)
                        ++torn;
                    config.FreeVideoParam(video, false);
                }
                PTZCameraParam* camera = nullptr;
                if (config.GetPTZCameraParamCopy(static_cast<uint8_t>(i % 4), &camera)) {
                    if (camera->BaudRate != camera->AddrCode)
                        ++torn;
                    config.FreePTZCameraParam(camera, false);
                }
                AppConfigParam* app = nullptr;
                if (config.GetAppConfigParamCopy(&app)) {
                    // The loaded bitrate 1000000 stands beside terminal type 21. Stamps end at
                    // 5999, so none can be taken for it.
                    if (app->DownloadBitrate != 1000000 && app->DownloadBitrate != app->CurTerminalType)
                        ++torn;
                    config.FreeAppConfigParam(app, false);
                }
                const VideoParam def = config.GetDefaultVideoParam(static_cast<uint8_t>(r));
                // A record shared between callers could show another reader's channel here.
                if (def.CapDevId != r)
                    ++torn;
                // The results are not compared; the calls are there to run alongside
                // SetFeatureParam.
                config.GetFeatureParam(u"avcore.enable.screen.vstream");
                config.GetAppCustomParam(u"UserDataDirName");
            }
        });
    }
    for (std::thread& t : threads)
        t.join();

    EXPECT_EQ(torn.load(), 0);
    // The audio copy has to succeed in every round: 4 * 2000 = 8000.
    EXPECT_EQ(copies.load(), kReaders * kRounds);
}

} // namespace
