// Records the local screen and the meeting's audio into a local file: an outside screen recorder
// takes the screen, an outside audio group mixes the local capture, the played mix and the shared
// screen's sound, and the mix is written into the recorder as the played mix comes.
#pragma once

#include "AudioDevice.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

struct statvfs;
class IComponentFactory;
class IScreenRecorder;
class IAudioGroup;

namespace meetingcore {
class IMeetingApplication;
class IMeetingConfig;
class MeetingUserManager;
} // namespace meetingcore

// What the manager asks of the machine; tests replace it.
struct ScreenRecordSystem {
    // As statvfs(3): 0 when `out` was filled.
    std::function<int(const char* path, struct statvfs* out)> statFs;
    // The primary screen's size in pixels; false when it cannot be read.
    std::function<bool(int* width, int* height)> screenSize;

    static ScreenRecordSystem Default();
};

class ScreenRecordManager : public IAudioDataSink {
public:
    // StartRecord results (the local-recording status the meeting facade maps to its answers).
    static constexpr int kStarted = 0;
    static constexpr int kNothingToRecord = 1;
    static constexpr int kNoFolder = 2;
    static constexpr int kNoRecorder = 3;
    static constexpr int kRecorderRefused = 4;
    static constexpr int kNoDiskSpace = 5;
    static constexpr int kNotInitialised = 100000;
    // Free space at or below this refuses a start.
    static constexpr uint64_t kMinFreeBytes = 524288000;
    static constexpr size_t kMixBytes = 2048;

    // Formats, the first word of the local-recording settings.
    static constexpr int32_t kWordFormat = 0;
    static constexpr int32_t kFormatMp4 = 2;
    static constexpr int32_t kFormatWmv = 3;
    static constexpr int32_t kFormatWma = 4;

    // Recording states.
    static constexpr int kStopped = 0;
    static constexpr int kPaused = 1;
    static constexpr int kRecording = 2;

    ScreenRecordManager();
    ~ScreenRecordManager() override;
    ScreenRecordManager(const ScreenRecordManager&) = delete;
    ScreenRecordManager& operator=(const ScreenRecordManager&) = delete;

    // Takes the factory, the meeting's configuration and users, and the local audio device.
    void Init(meetingcore::IMeetingApplication* meeting);
    void Init(IComponentFactory* factory, meetingcore::IMeetingConfig* config, meetingcore::MeetingUserManager* users,
              IAudioDevice* audio);
    void SetSystem(ScreenRecordSystem system);

    int StartRecord(const char16_t* name);
    // False when the recorder could not complete the file: its writing failed (the file ends at
    // its last whole fragment) or its stop did.
    bool StopRecord();
    // No resume: a paused recording stays paused until it is stopped.
    void PauseRecord();
    bool CreatAudioGroupComponent();

    // Set while a local screen share carries its sound.
    void SetShareSound(bool on) { m_shareSound = on; }
    bool GetShareSound() const { return m_shareSound.load(); }
    int GetState() const { return m_state.load(); }
    std::u16string GetFilePath() const;

    // On the audio device's threads.
    int32_t OnAudioData(const uint8_t* data, uint32_t length, int32_t kind) override;

private:
    void StartAudioSources();
    bool LocalAudioOpen();

    // Host-thread operations run one at a time.
    std::recursive_mutex m_controlLock;
    ScreenRecordSystem m_system;
    IComponentFactory* m_factory = nullptr;
    IAudioDevice* m_audio = nullptr;
    meetingcore::IMeetingConfig* m_config = nullptr;
    meetingcore::MeetingUserManager* m_users = nullptr;
    std::u16string m_path;

    // What the audio callback touches; a stop takes them away under this lock, after the device
    // has stopped calling, before releasing them.
    mutable std::mutex m_audioLock;
    IAudioGroup* m_group = nullptr;
    std::vector<uint8_t> m_mix;
    int32_t m_source242 = -1;
    int32_t m_source241 = -1;
    int32_t m_source240 = -1;
    IScreenRecorder* m_recorder = nullptr;

    std::atomic<int> m_state{kStopped};
    std::atomic<bool> m_shareSound{false};
};
