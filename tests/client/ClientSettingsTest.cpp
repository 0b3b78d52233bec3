// The device settings dialog and the RTSP dialog: their forms, and what they send, first
// against recording managers put in the bridge (every branch, and the screenshots), then
// against the real SDK in a meeting on the local servers, over the synthetic sound card and
// cameras and the scripted RTSP camera.
#include "AddRtspWidget.h"
#include "ClientLoginServers.h"
#include "ClientStart.h"
#include "ClientTestEnv.h"
#include "FakeMeetingWindow.h"
#include "LayoutCheck.h"
#include "RtspCamera.h"
#include "SdkEvents.h"
#include "SdkManager.h"
#include "SetWidget.h"

#include "AVDeviceTestControl.h"
#include "MMDeviceApi.h"
#include "VideoDeviceTestControl.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTabWidget>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace XV_SDK;
using settingstest::FakeMeetingWindow;

// Hands the SDK's events (on its threads) to the window on the GUI thread.
class WindowReceiver : public SdkEventHandler {
public:
    explicit WindowReceiver(QObject* window) : m_window(window) {}
    // postEvent may be called from any thread and takes ownership, so the event must come from the
    // heap and must not be touched afterwards. The window's handler then runs when the GUI thread
    // turns its event loop, which is why tests wait with ProcessEventsUntil instead of checking
    // straight away.
    void onSdkEvent(QEvent* event) override { QCoreApplication::postEvent(m_window, event); }

private:
    // Not owned. It must outlive the SDK's use of this receiver; in SettingsInAMeeting it is a
    // base class member, so it is destroyed after the receiver.
    QObject* m_window;
};

// Null becomes an empty string, because building a std::u16string from a null pointer is
// undefined.
std::u16string Text(const char16_t* text) { return text ? std::u16string(text) : std::u16string(); }

// Builds the array type the SDK interface returns, one entry at a time: appendZeroed() gives the
// address of the new slot and the entry is assigned over it. An empty vector gives the untouched
// {0, 0, nullptr}.
template <typename T>
SdkArray<T> List(const std::vector<T>& entries)
{
    SdkArray<T> list{0, 0, nullptr};
    for (const T& entry : entries) *list.appendZeroed() = entry;
    return list;
}

AudioDeviceInfo Audio(int index, const char16_t* name)
{
    // The braces zero the whole struct, and the name relies on it: memcpy below copies the
    // characters without their terminator, so the zeroes behind them end the string. A name must
    // therefore be shorter than the info.name array.
    AudioDeviceInfo info{};
    info.index = index;
    std::memcpy(info.name, name, std::char_traits<char16_t>::length(name) * sizeof(char16_t));
    return info;
}

// Type 0 is a camera the dialog lists. The tests pass type 2 for the network camera that it must
// leave out. As in Audio(), the zeroed struct supplies the terminator of the name.
VideoChannelInfo Camera(int id, const char16_t* name, int type = 0)
{
    VideoChannelInfo info{};
    info.id = static_cast<uint8_t>(id);
    info.type = static_cast<uint8_t>(type);
    std::memcpy(info.name, name, std::char_traits<char16_t>::length(name) * sizeof(char16_t));
    return info;
}

// The audio manager as the dialog sees it: scripted lists and answers, every setter recorded.
class RecordingAudio : public IAudioManager {
public:
    std::vector<AudioDeviceInfo> microphones{Audio(0, u"Mic A"), Audio(1, u"Mic B")};
    std::vector<AudioDeviceInfo> speakers{Audio(0, u"Speaker A"), Audio(1, u"扬声器 B"), Audio(2, u"Speaker C")};
    // Neither current device is entry 0, so a dialog that left its lists on the first entry would
    // fail the selection checks.
    int microphone = 1;
    int speaker = 2;
    int micVolume = 60, playVolume = 40, soundTouch = -2;
    // When false, the two volume getters and getAudioParam(6) fail with 71 and leave the caller's
    // variable unwritten.
    bool answerVolumes = true;
    std::vector<std::string> calls;

    void setEventHandler(IEventHandler*) override {}
    // The array is built anew from the vector on each call, so a test changes what the dialog
    // reads next by assigning `speakers` or `microphones`.
    SdkArray<AudioDeviceInfo> getSpeakerDeviceList() override { return List(speakers); }
    SdkArray<AudioDeviceInfo> getMicrophoneDeviceList() override { return List(microphones); }
    int getSpeakerDevice() override { return speaker; }
    int getMicrophoneDevice() override { return microphone; }
    // The setters record and report success but do not change the scripted state: after
    // setSpeakerDevice(1), getSpeakerDevice() still answers `speaker`. A test that wants another
    // answer sets the field itself.
    int setSpeakerDevice(int index) override { return Record("setSpeakerDevice", index); }
    int setMicrophoneDevice(int index) override { return Record("setMicrophoneDevice", index); }
    int setEnableSpeakerDevice(bool) override { return 0; }
    int setEnableMicrophone(bool) override { return 0; }
    int getMicrophoneVolume(int* volume, uintptr_t, uintptr_t) override { return Answer(volume, micVolume); }
    int getSpeakerVolume(int* volume, uintptr_t, uintptr_t) override { return Answer(volume, playVolume); }
    int setSpeakerVolume(int volume) override { return Record("setSpeakerVolume", volume); }
    int setMicrophoneVolume(int volume) override { return Record("setMicrophoneVolume", volume); }
    // Key 6 is the value behind slider_sound_touch. Another key is refused with 5 and `value`
    // stays unwritten.
    int getAudioParam(int key, int* value) override { return key == 6 ? Answer(value, soundTouch) : 5; }
    // The key becomes part of the recorded text: key 6 with value -5 is stored as "setAudioParam 6
    // -5".
    int setAudioParam(int key, int value) override
    {
        return Record("setAudioParam " + std::to_string(key), value);
    }
    // From here on the calls answer 71 and leave no record.
    int applyBroadcastAudio(bool) override { return 71; }
    int broadcastAudio(int, bool) override { return 71; }
    int answerApplyAudio(const AvApplyInfo*) override { return 71; }
    int startRemoteAudio(int) override { return 71; }
    int stopRemoteAudio(int) override { return 71; }
    int getUserAudioLevel(int, int*) override { return 71; }
    int setLocalAudioDataObserver(bool) override { return 71; }

private:
    int Record(const std::string& call, int value)
    {
        calls.push_back(call + " " + std::to_string(value));
        return 0;
    }
    // A failed query leaves *out as it was, so the dialog has to look at the return code to know
    // that it has no value.
    int Answer(int* out, int value)
    {
        if (!answerVolumes) return 71;
        *out = value;
        return 0;
    }
};

class RecordingVideo : public IVideoManager {
public:
    // The network camera sits between the two others on purpose of the index check: once it is
    // left out, combo entry 1 is id 5, while position 1 of this list is id 9. Code that mixed up
    // list positions and ids would send the wrong channel.
    std::vector<VideoChannelInfo> cameras{Camera(3, u"Camera 3"), Camera(9, u"Network camera", 2),
                                          Camera(5, u"摄像头 5")};
    // A resolution code, not an entry number. The dialog's five sizes have the codes 1 to 5, so
    // code 2 is entry 1, "640*480".
    int resolution = 2;
    int frameRate = 15;
    std::vector<std::string> calls;
    std::vector<std::u16string> rtsp; // name, url, kind per call

    void setEventHandler(IEventHandler*) override {}
    SdkArray<VideoChannelInfo> getVideoDeviceList() override { return List(cameras); }
    int setDefaultVideoDevice(uint8_t) override { return 71; }
    // The channel is ignored, so each camera reports the same two values. Key 5 is the resolution
    // code and key 0 the frame rate; another key fails with 5.
    int getVideoParam(uint8_t, int key, int* value) override
    {
        if (key == 5) *value = resolution;
        else if (key == 0) *value = frameRate;
        else return 5;
        return 0;
    }
    // Records channel, key and value in that order: frame rate 25 for camera 5 gives
    // "setVideoParam 5 0 25". std::to_string promotes the uint8_t channel to int, so it prints as
    // a number and not as a character. The scripted resolution and frameRate stay unchanged.
    int setVideoParam(uint8_t channel, int key, int value) override
    {
        calls.push_back("setVideoParam " + std::to_string(channel) + " " + std::to_string(key) + " " +
                        std::to_string(value));
        return 0;
    }
    int startLocalVideoPreview(uint8_t, intptr_t) override { return 71; }
    int stopLocalVideoPreview(uint8_t) override { return 71; }
    int startCheckVideoView(int, uint8_t, intptr_t) override { return 71; }
    int stopCheckVideoView(int, uint8_t) override { return 71; }
    int pauseVideo(int, uint8_t, bool) override { return 71; }
    int setDisplayMode(int, uint8_t, int) override { return 71; }
    int applyBroadcastVideo(uint8_t, bool) override { return 71; }
    int broadcastVideo(int, uint8_t, bool) override { return 71; }
    int answerApplyVideo(const AvApplyInfo*) override { return 71; }
    int saveRawPicture(int, uint8_t, const char16_t*, const char16_t*) override { return 71; }
    int setVideoFrameDataObserver(int, uint8_t, bool) override { return 71; }
    int addRtspDevice(const char16_t* name, const char16_t* url, int kind) override
    {
        rtsp.push_back(Text(name));
        rtsp.push_back(Text(url));
        // The kind is stored as one digit character, so kind 2 becomes u"2". This holds for kinds
        // 0 to 9.
        rtsp.push_back(std::u16string(1, static_cast<char16_t>(u'0' + kind)));
        return 7;
    }
    int removeRtspDevice(int) override { return 71; }
    int startLocalDeviceRecord(const char16_t*, uint8_t, int, int) override { return 71; }
    int stopLocalDeviceRecord(uint8_t) override { return 71; }
    bool isLocalDeviceRecording(uint8_t) override { return false; }
};

template <typename T>
T* Child(QWidget* parent, const char* name)
{
    // findChild searches the whole tree below `parent`, so it does not matter which tab or layout
    // holds the widget. A missing child is reported by name and null is returned; the expectation
    // does not end the test.
    T* child = parent->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(child, nullptr) << name;
    return child;
}

// Moves a slider as a user does: the value arrives once the handle is let go.
void Release(QSlider* slider, int value)
{
    // The sliders have tracking off, so moving the handle while it is down changes the position
    // and not the value. Letting go then commits the position and emits valueChanged once.
    // Releasing at the value the slider already has emits nothing, so tests must pick a different
    // number.
    slider->setSliderDown(true);
    slider->setSliderPosition(value);
    slider->setSliderDown(false);
}

QStringList Items(QComboBox* combo)
{
    QStringList items;
    for (int i = 0; i < combo->count(); ++i) items << combo->itemText(i);
    return items;
}

// The data under Qt::UserRole is the device number that is sent to the SDK. An entry without data
// would read as 0, because toInt() of an empty QVariant is 0.
std::vector<int> ItemData(QComboBox* combo)
{
    std::vector<int> data;
    for (int i = 0; i < combo->count(); ++i) data.push_back(combo->itemData(i, Qt::UserRole).toInt());
    return data;
}

// rfind with start position 0 can match at the beginning alone, which makes this a prefix test.
// "setVideoParam 3 5" thus finds a resolution sent to camera 3 whatever its code, such as
// "setVideoParam 3 5 4".
bool Has(const std::vector<std::string>& calls, const std::string& prefix)
{
    return std::any_of(calls.begin(), calls.end(), [&](const std::string& c) { return c.rfind(prefix, 0) == 0; });
}

// A widget deleted on close is gone once the loop has run its deferred deletions.
template <typename T>
bool Gone(const QPointer<T>& widget)
{
    // Qt holds back deleteLater() deletions while events are processed from inside a function, so
    // turning the loop may not be enough. Sending the DeferredDelete events for all receivers runs
    // them here, and the QPointer becomes null once the object is destroyed.
    return vyntest::ProcessEventsUntil([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return widget.isNull();
    });
}

// Nothing shown in `root` is cut by its parent or too small for its text, at the program's style.
void ExpectNothingCut(QWidget* root)
{
    // The style object comes first and lives to the end of the function. The events processed
    // after it let pending layout work finish, so the measurement sees final sizes.
    vyntest::ProgramStyle style;
    QApplication::processEvents();
    const QStringList faults = vyntest::LayoutFaults(root);
    EXPECT_TRUE(faults.isEmpty()) << faults.join("\n").toStdString();
}

QPoint CentredOver(QWidget* opener, QWidget* dialog)
{
    // With the window at (100, 80) sized 900x640, a 500x400 dialog belongs at (100 + 200, 80 +
    // 120) = (300, 200). The RTSP dialog of 400x181 over that one belongs at (350, 309), as 219 /
    // 2 rounds down to 109.
    return {opener->x() + (opener->width() - dialog->width()) / 2,
            opener->y() + (opener->height() - dialog->height()) / 2};
}

// A shown meeting window and the dialog opened over it; the dialog goes with the test.
class OverAMeetingWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        window.setGeometry(100, 80, 900, 640);
        window.show();
    }
    // The dialog is a child of `window`, so it is deleted here, ahead of its parent. If the test
    // already closed it, the QPointer is null and delete does nothing.
    void TearDown() override { delete dialog.data(); }
    // Replaces the `dialog` pointer without deleting what it pointed to, so a test that opens
    // several times deletes the old dialog first. The wait also checks the pointer, since the
    // QPointer becomes null if the dialog is destroyed meanwhile.
    SetWidget* Open()
    {
        dialog = SetWidget::openFor(&window);
        EXPECT_TRUE(vyntest::ProcessEventsUntil([&] { return dialog && dialog->isVisible(); }));
        return dialog;
    }
    template <typename T>
    T* Get(const char* name)
    {
        return Child<T>(dialog, name);
    }

    FakeMeetingWindow window;
    QPointer<SetWidget> dialog;
    // In place for the whole test; the RTSP tests read from it which message boxes came up, with
    // their text and parent.
    vyntest::ModalBoxWatcher boxes;
};

// The dialog over a meeting window, with recording managers in the bridge.
class SettingsDialog : public OverAMeetingWindow {
protected:
    // The managers are set before a test calls Open(), because the dialog fills its lists and
    // sliders from them as it opens.
    void SetUp() override
    {
        OverAMeetingWindow::SetUp();
        SdkManager::instance()->m_AudioManager = &audio;
        SdkManager::instance()->m_VideoManager = &video;
    }
    // The order matters: the dialog goes first, while the managers it may call are still there.
    // The bridge is a singleton that outlives the test, so its pointers are then cleared before
    // `audio` and `video` are destroyed with the fixture.
    void TearDown() override
    {
        OverAMeetingWindow::TearDown();
        SdkManager::instance()->m_AudioManager = nullptr;
        SdkManager::instance()->m_VideoManager = nullptr;
    }

    RecordingAudio audio;
    RecordingVideo video;
};

TEST_F(SettingsDialog, FormOpensCentredModalAndFixedOverTheMeetingWindow)
{
    Open();
    EXPECT_EQ(dialog->objectName(), "SetWidget");
    EXPECT_EQ(dialog->windowTitle(), "设置");
    EXPECT_EQ(dialog->size(), QSize(500, 400));
    // Equal minimum and maximum sizes are what makes the dialog impossible to resize.
    EXPECT_EQ(dialog->minimumSize(), dialog->maximumSize());
    EXPECT_EQ(dialog->parentWidget(), &window);
    EXPECT_TRUE(dialog->isWindow());
    EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
    EXPECT_TRUE(dialog->testAttribute(Qt::WA_DeleteOnClose));
    EXPECT_FALSE(dialog->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
    // The window system may place the window some time after it is shown, so the position is
    // awaited and not read once.
    EXPECT_TRUE(vyntest::ProcessEventsUntil([&] { return dialog->pos() == CentredOver(&window, dialog); }))
        << dialog->x() << "," << dialog->y();

    EXPECT_EQ(Get<QLabel>("label_title")->text(), "设置");
    auto* tabs = Get<QTabWidget>("tabWidget");
    EXPECT_EQ(tabs->currentIndex(), 0);
    EXPECT_EQ(tabs->tabText(0), "音频设置");
    EXPECT_EQ(tabs->tabText(1), "视频设置");
    EXPECT_EQ(tabs->styleSheet(), "QTabWidget::pane{ border: 1px solid rgb(232,232,232);}");
    const std::vector<std::pair<const char*, const char*>> labels = {
        {"label_mic_device", "麦克风"},   {"label_mic_volume", "麦克风音量"}, {"label_play_device", "扬声器"},
        {"label_play_volume", "扬声器音量"}, {"label_sound_touch", "变声设置"},  {"label_cam_device", "摄像头"},
        {"label_video_size", "分辨率"}};
    for (const auto& label : labels) EXPECT_EQ(Get<QLabel>(label.first)->text(), QString::fromUtf8(label.second));
    EXPECT_EQ(Get<QPushButton>("btn_rtsp_set")->text(), "设置RTSP");
    struct SliderRow {
        const char* name;
        int minimum, maximum;
    } sliders[] = {{"slider_mic_volume", 0, 100},
                   {"slider_play_volume", 0, 100},
                   {"slider_sound_touch", -5, 5},
                   {"slider_video_framerate", 1, 30}};
    for (const SliderRow& row : sliders) {
        SCOPED_TRACE(row.name);
        auto* slider = Get<QSlider>(row.name);
        EXPECT_EQ(slider->minimum(), row.minimum);
        EXPECT_EQ(slider->maximum(), row.maximum);
        EXPECT_EQ(slider->pageStep(), 1);
        // Without tracking a drag gives one value at its end, not one for each step. Release()
        // depends on this.
        EXPECT_FALSE(slider->hasTracking());
        EXPECT_EQ(slider->orientation(), Qt::Horizontal);
    }

    ExpectNothingCut(dialog);
    vyntest::SaveWidgetScreenshot(dialog, "settings_audio_tab");
    // The second page gets its final layout when it is shown, so it is selected and events are
    // processed before it is measured.
    tabs->setCurrentIndex(1);
    QApplication::processEvents();
    ExpectNothingCut(dialog);
    vyntest::SaveWidgetScreenshot(dialog, "settings_video_tab");

    // Closing deletes it, and its connections go with it.
    dialog->close();
    // The signal emitted after this would reach a deleted object if a connection to the dialog had
    // survived it.
    EXPECT_TRUE(Gone(dialog));
    emit window.audioCapDeviceChange();
}

TEST_F(SettingsDialog, OpeningSelectsTheSdksDevicesAndSendsNoDeviceChange)
{
    Open();
    auto* mics = Get<QComboBox>("com_mic_device");
    auto* speakers = Get<QComboBox>("com_play_device");
    EXPECT_EQ(Items(mics), QStringList({"Mic A", "Mic B"}));
    EXPECT_EQ(ItemData(mics), (std::vector<int>{0, 1}));
    EXPECT_EQ(mics->currentIndex(), 1);
    EXPECT_EQ(Items(speakers), QStringList({"Speaker A", "扬声器 B", "Speaker C"}));
    EXPECT_EQ(speakers->currentIndex(), 2);
    EXPECT_EQ(Get<QSlider>("slider_mic_volume")->value(), 60);
    EXPECT_EQ(Get<QSlider>("slider_play_volume")->value(), 40);
    EXPECT_EQ(Get<QSlider>("slider_sound_touch")->value(), -2);
    // A combo box makes its first entry current when it is filled, and that is an index change
    // like a user's. These two checks show that filling and selecting did not send it on as a
    // choice.
    EXPECT_FALSE(Has(audio.calls, "setMicrophoneDevice")) << audio.calls.size();
    EXPECT_FALSE(Has(audio.calls, "setSpeakerDevice"));

    // Cameras only (the network camera of type 2 is left out), their ids as data.
    auto* cameras = Get<QComboBox>("com_cam_device");
    EXPECT_EQ(Items(cameras), QStringList({"Camera 3", "摄像头 5"}));
    EXPECT_EQ(ItemData(cameras), (std::vector<int>{3, 5}));
    EXPECT_EQ(cameras->currentIndex(), 0);
    auto* sizes = Get<QComboBox>("com_video_size");
    EXPECT_EQ(Items(sizes), QStringList({"352*288", "640*480", "720*576", "1280*720", "1920*1080"}));
    // The scripted code 2 shows as entry 1, one below the code.
    EXPECT_EQ(sizes->currentIndex(), 1);
    EXPECT_EQ(Get<QSlider>("slider_video_framerate")->value(), 15);
    EXPECT_EQ(Get<QLabel>("label_video_framerate")->text(), "帧率 (15F)");
    // Key 5 on camera 3 is the resolution, so showing the stored size must not write it back.
    EXPECT_FALSE(Has(video.calls, "setVideoParam 3 5"));

    // The user's choices go out with the item's device number.
    mics->setCurrentIndex(0);
    speakers->setCurrentIndex(1);
    // The speaker was changed last, so its call is the last one recorded. The microphone's call
    // lies further back and is searched for by prefix.
    EXPECT_EQ(audio.calls.back(), "setSpeakerDevice 1");
    EXPECT_TRUE(Has(audio.calls, "setMicrophoneDevice 0"));
}

TEST_F(SettingsDialog, ADeviceChangeRebuildsThatListAndReselectsWithoutSending)
{
    Open();
    // Drops what opening recorded, so the checks below see the effect of the change signals alone.
    audio.calls.clear();
    video.calls.clear();
    // A microphone plugged in at the front: the SDK's current one moved to position 2.
    audio.microphones = {Audio(0, u"USB Mic"), Audio(1, u"Mic A"), Audio(2, u"Mic B")};
    audio.microphone = 2;
    // The list is checked right after this line without turning the event loop, so the dialog must
    // rebuild it before the emit returns.
    emit window.audioCapDeviceChange();
    auto* mics = Get<QComboBox>("com_mic_device");
    EXPECT_EQ(Items(mics), QStringList({"USB Mic", "Mic A", "Mic B"}));
    EXPECT_EQ(mics->currentIndex(), 2);
    EXPECT_FALSE(Has(audio.calls, "setMicrophoneDevice")) << audio.calls.front();

    audio.speakers = {Audio(0, u"Speaker A")};
    audio.speaker = -1; // a negative answer counts as the first
    emit window.audioPlayDeviceChage();
    EXPECT_EQ(Items(Get<QComboBox>("com_play_device")), QStringList({"Speaker A"}));
    EXPECT_EQ(Get<QComboBox>("com_play_device")->currentIndex(), 0);
    EXPECT_FALSE(Has(audio.calls, "setSpeakerDevice"));

    video.cameras = {Camera(4, u"Camera 4")};
    emit window.videoCapDeviceChange();
    EXPECT_EQ(Items(Get<QComboBox>("com_cam_device")), QStringList({"Camera 4"}));

    // A volume query that fails leaves the slider: nothing is muted on a guess.
    audio.answerVolumes = false;
    // The list is rebuilt again, this time with failing volume and sound queries. The sliders must
    // keep 60 and -2, and no setter may have been called since the calls were cleared at the top.
    emit window.audioCapDeviceChange();
    EXPECT_EQ(Get<QSlider>("slider_mic_volume")->value(), 60);
    EXPECT_EQ(Get<QSlider>("slider_sound_touch")->value(), -2);
    EXPECT_FALSE(Has(audio.calls, "setMicrophoneVolume"));
    EXPECT_FALSE(Has(audio.calls, "setAudioParam"));
}

TEST_F(SettingsDialog, ResolutionAndFrameRateOfTheChosenCamera)
{
    struct Row {
        const char* what;
        int stored;     // the SDK's resolution code
        int current;    // the entry shown
    } rows[] = {{"352*288", 1, 0}, {"1920*1080", 5, 4}, {"3840*2160 has no entry", 6, -1}, {"unanswered", 0, -1}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        video.resolution = row.stored;
        // Each row needs a newly opened dialog, since the stored code is read while it opens. The
        // dialog is deleted at the end of the row so that the next Open() starts without it.
        Open();
        EXPECT_EQ(Get<QComboBox>("com_video_size")->currentIndex(), row.current);
        delete dialog.data();
    }

    // Code 6 has no entry, so the list opens with none current and the choice below is certain to
    // be a change. "1280*720" is entry 3 and must go out as code 4.
    video.resolution = 6;
    Open();
    video.calls.clear();
    auto* sizes = Get<QComboBox>("com_video_size");
    sizes->setCurrentIndex(sizes->findText("1280*720"));
    EXPECT_EQ(video.calls, (std::vector<std::string>{"setVideoParam 3 5 4"}));

    // The second camera's number goes with its choice.
    Get<QComboBox>("com_cam_device")->setCurrentIndex(1);
    // Cleared after the camera is chosen, so that anything recorded by the choice itself stays out
    // of the exact comparison below.
    video.calls.clear();
    Release(Get<QSlider>("slider_video_framerate"), 25);
    EXPECT_EQ(video.calls, (std::vector<std::string>{"setVideoParam 5 0 25"}));
    EXPECT_EQ(Get<QLabel>("label_video_framerate")->text(), "帧率 (25F)");

    // Shown again: refilled, and the emptied and refilled list sends nothing of its own.
    video.resolution = 3;
    video.calls.clear();
    dialog->hide();
    dialog->show();
    // Code 3 is entry 2. It is checked without processing events, so the refill has to happen
    // while the dialog is being shown.
    EXPECT_EQ(sizes->currentIndex(), 2);
    EXPECT_FALSE(Has(video.calls, "setVideoParam 3 5")) << video.calls.front();
}

TEST_F(SettingsDialog, WithoutACameraTheResolutionsAreListedAndNothingIsSent)
{
    // The one device is of type 2, which the dialog leaves out, so the camera list ends up empty
    // although the SDK's list is not.
    video.cameras = {Camera(9, u"Network camera", 2)};
    Open();
    auto* sizes = Get<QComboBox>("com_video_size");
    EXPECT_EQ(sizes->count(), 5);
    EXPECT_EQ(Get<QComboBox>("com_cam_device")->count(), 0);
    // Both actions would send a value if a camera were chosen. With no camera there is no channel
    // to send it to, and the label keeps its plain text without a number in brackets.
    sizes->setCurrentIndex(3);
    Release(Get<QSlider>("slider_video_framerate"), 20);
    EXPECT_TRUE(video.calls.empty()) << video.calls.front();
    EXPECT_EQ(Get<QLabel>("label_video_framerate")->text(), "帧率");
}

TEST_F(SettingsDialog, SlidersReachTheSdkWhenLetGo)
{
    Open();
    audio.calls.clear();
    Release(Get<QSlider>("slider_mic_volume"), 75);
    Release(Get<QSlider>("slider_play_volume"), 10);
    // Both ends of the range, starting from -2. Each release differs from the value before it, so
    // each one must produce a call.
    Release(Get<QSlider>("slider_sound_touch"), 5);
    Release(Get<QSlider>("slider_sound_touch"), -5);
    // The whole list is compared, so an extra call, such as one sent while the handle is still
    // held, would fail as well as a missing one.
    EXPECT_EQ(audio.calls, (std::vector<std::string>{"setMicrophoneVolume 75", "setSpeakerVolume 10",
                                                     "setAudioParam 6 5", "setAudioParam 6 -5"}));
}

TEST_F(SettingsDialog, WithoutManagersTheListsStayEmptyAndNothingBreaks)
{
    // SetUp has already put the recording managers in place; they are taken out again before the
    // dialog opens.
    SdkManager::instance()->m_AudioManager = nullptr;
    SdkManager::instance()->m_VideoManager = nullptr;
    Open();
    for (const char* combo : {"com_mic_device", "com_play_device", "com_cam_device"})
        EXPECT_EQ(Get<QComboBox>(combo)->count(), 0) << combo;
    EXPECT_EQ(Get<QComboBox>("com_video_size")->count(), 5);
    Release(Get<QSlider>("slider_mic_volume"), 30);
    Release(Get<QSlider>("slider_video_framerate"), 30);
    emit window.audioCapDeviceChange();
    emit window.videoCapDeviceChange();
    // The fakes are no longer in the bridge, so a recorded call would mean that the dialog reached
    // them by some other way.
    EXPECT_TRUE(audio.calls.empty());
    EXPECT_TRUE(video.calls.empty());
}

// The RTSP dialog, opened from the settings dialog.
class RtspDialog : public SettingsDialog {
protected:
    AddRtspWidget* OpenRtsp()
    {
        Open();
        QTest::mouseClick(Get<QPushButton>("btn_rtsp_set"), Qt::LeftButton);
        // Looked up right after the click, so the button's handler must create the dialog as a
        // child of the settings dialog and return without waiting for it to close. Null is
        // returned if it was not created, which is why the tests assert on the result.
        AddRtspWidget* rtsp = dialog->findChild<AddRtspWidget*>();
        EXPECT_NE(rtsp, nullptr);
        if (rtsp) {
            EXPECT_TRUE(vyntest::ProcessEventsUntil([&] { return rtsp->isVisible(); }));
        }
        return rtsp;
    }
};

TEST_F(RtspDialog, FormAndPlaceOverTheSettingsDialog)
{
    // A QPointer, since the dialog deletes itself on close and a plain pointer would not show
    // that.
    QPointer<AddRtspWidget> rtsp = OpenRtsp();
    ASSERT_TRUE(rtsp);
    EXPECT_EQ(rtsp->objectName(), "AddRtspWidget");
    EXPECT_EQ(rtsp->windowTitle(), "RTSP设置");
    EXPECT_EQ(rtsp->size(), QSize(400, 181));
    EXPECT_EQ(rtsp->minimumSize(), rtsp->maximumSize());
    EXPECT_EQ(rtsp->windowModality(), Qt::WindowModal);
    EXPECT_TRUE(rtsp->testAttribute(Qt::WA_DeleteOnClose));
    EXPECT_FALSE(rtsp->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
    EXPECT_TRUE(vyntest::ProcessEventsUntil([&] { return rtsp->pos() == CentredOver(dialog, rtsp); }));
    EXPECT_EQ(Child<QLabel>(rtsp, "label_url")->text(), "地址");
    EXPECT_EQ(Child<QLabel>(rtsp, "label_name")->text(), "名称");
    EXPECT_EQ(Child<QLineEdit>(rtsp, "lineEdit_url")->placeholderText(), "RTSP地址");
    EXPECT_EQ(Child<QLineEdit>(rtsp, "lineEdit_name")->placeholderText(), "RTSP名称");
    EXPECT_EQ(Child<QPushButton>(rtsp, "btn_set_ok")->text(), "确定");
    ExpectNothingCut(rtsp);
    // Filled in for the screenshot; the OK button is not pressed, so nothing is sent.
    Child<QLineEdit>(rtsp, "lineEdit_url")->setText("rtsp://127.0.0.1:8554/live");
    Child<QLineEdit>(rtsp, "lineEdit_name")->setText("门口摄像头");
    vyntest::SaveWidgetScreenshot(rtsp, "settings_rtsp_dialog");
}

TEST_F(RtspDialog, EmptyAddressShowsItsBoxAndKeepsBothFields)
{
    QPointer<AddRtspWidget> rtsp = OpenRtsp();
    ASSERT_TRUE(rtsp);
    Child<QLineEdit>(rtsp, "lineEdit_name")->setText("door");
    QTest::mouseClick(Child<QPushButton>(rtsp, "btn_set_ok"), Qt::LeftButton);
    // The size is asserted first because the next lines index into the list.
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].text, "Param 为空");
    EXPECT_EQ(boxes.Boxes()[0].parent, "AddRtspWidget");
    // The dialog is deleted on close, so a pointer that is still set, together with the visible
    // check, shows that it stayed open for correction.
    ASSERT_TRUE(rtsp);
    EXPECT_TRUE(rtsp->isVisible());
    EXPECT_EQ(Child<QLineEdit>(rtsp, "lineEdit_name")->text(), "door");
    EXPECT_EQ(Child<QLineEdit>(rtsp, "lineEdit_url")->text(), "");
    EXPECT_TRUE(video.rtsp.empty());
}

TEST_F(RtspDialog, TextsGoToTheSdkAsTypedAndTheDialogCloses)
{
    // The first row shows that a name is optional. The second shows that nothing is trimmed: " cam
    // " keeps its blanks, and an address of three blanks does not count as empty, so it is sent
    // and not stopped by the message box.
    struct Row {
        const char16_t* name;
        const char16_t* url;
    } rows[] = {{u"", u"rtsp://127.0.0.1:8554/live"}, {u" cam ", u"   "}};
    for (const Row& row : rows) {
        video.rtsp.clear();
        QPointer<AddRtspWidget> rtsp = OpenRtsp();
        ASSERT_TRUE(rtsp);
        Child<QLineEdit>(rtsp, "lineEdit_name")->setText(QString::fromUtf16(row.name));
        Child<QLineEdit>(rtsp, "lineEdit_url")->setText(QString::fromUtf16(row.url));
        QTest::mouseClick(Child<QPushButton>(rtsp, "btn_set_ok"), Qt::LeftButton);
        // One call with exactly these three texts. The dialog passes kind 2.
        EXPECT_EQ(video.rtsp, (std::vector<std::u16string>{row.name, row.url, u"2"}));
        EXPECT_TRUE(Gone(rtsp));
        EXPECT_TRUE(boxes.Boxes().empty());
        delete dialog.data();
    }
}

// The real SDK in a meeting on the local servers, with the receiver posting its events to the
// fake meeting window, as the meeting window's own handling does.
class SettingsInAMeeting : public OverAMeetingWindow {
protected:
    // Runs also when Enter() stopped halfway, hence the null checks. The dialog goes first, while
    // the SDK it uses is still running; then the meeting is left, the test controls are reset and
    // the SDK is released. The library handle is closed after the release, and the environment
    // variable is removed so that later tests in the process do not inherit it.
    void TearDown() override
    {
        OverAMeetingWindow::TearDown();
        SdkManager* sdk = SdkManager::instance();
        if (sdk->m_MeetingApi) sdk->exitMeeting();
        if (avd) avd->Reset();
        if (cameras) cameras->Reset();
        sdk->release();
        // Events posted before the release reach the window still alive.
        QApplication::processEvents();
        if (machine) dlclose(machine);
        unsetenv("VYN_WEBREQUEST_CA_BUNDLE");
    }
    // In the demo room as "bob", with the machine's sound card devices and cameras set before the
    // SDK starts, as a real machine has them: the SDK reads them as it starts.
    void Enter(const std::vector<std::u16string>& microphones,
               const std::vector<SyntheticCamera>& synthetic = {{0, 0, u"synthetic-camera-0", u"Synthetic Camera 0", 0}})
    {
        // A failed ASSERT in here returns from Enter() alone, so callers wrap it in
        // ASSERT_NO_FATAL_FAILURE to stop the test too.
        servers = std::make_unique<vyntest::ClientLoginServers>();
        ASSERT_TRUE(servers->Ok());
        // The room's first user (the chairman) may have its devices broadcast: only then does the
        // SDK report their changes.
        ASSERT_TRUE(servers->Servers().SetScript("meeting", R"({"room": {)" + roomConfig + R"("roles": [{"code": "chairman", "tree": [
            ["Audio", 1, [["AudioCanBeBroadcasted", 1, []], ["BroadcastOwnAudio", 1, []]]],
            ["Video", 1, [["VideoCanBeBroadcasted", 1, []], ["BroadcastOwnVideo", 1, []]]]]}]}})"));
        // CaSetting() has the form NAME=value, while setenv wants the two apart, so the part up to
        // and including the equals sign is cut off. It has to be set before the SDK makes its
        // requests to the local servers.
        setenv("VYN_WEBREQUEST_CA_BUNDLE", servers->CaSetting().substr(strlen("VYN_WEBREQUEST_CA_BUNDLE=")).c_str(), 1);
        QDir().mkpath(getWorkDir());
        // Loaded ahead of the SDK, which then finds the same library already in the process.
        const QByteArray library = (QCoreApplication::applicationDirPath() + "/libAVDevice.so").toUtf8();
        // RTLD_NOW resolves the library's symbols at once, so a missing one fails here with the
        // dlerror() text and not later in the middle of a test.
        machine = dlopen(library.constData(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(machine, nullptr) << dlerror();
        avd = GetAVDeviceTestControl();
        cameras = GetVideoDeviceTestControl();
        ASSERT_TRUE(avd && cameras);
        avd->SetCapNames(microphones, false);
        avd->SetPlayNames({u"Speaker A", u"Speaker B"}, false);
        cameras->SetCameras(synthetic, false);
        SdkInitParam param{};
        param.workDir = toSdkString(getWorkDir());
        param.autoOpenRemoteAudio = false;
        SdkManager* sdk = SdkManager::instance();
        ASSERT_TRUE(sdk->init(&receiver, &param));
        ASSERT_TRUE(sdk->setServerInfo(vyntest::ClientLoginServers::kClientId, vyntest::ClientLoginServers::kClientSecret,
                                       "127.0.0.1", servers->EntrancePort()));
        ASSERT_EQ(sdk->loginRoom("bob", vyntest::ClientLoginServers::kRoomId, vyntest::ClientLoginServers::kRoomPassword),
                  0);
        // onEnterRoom(0) comes on the way in; only a failed entry ends the wait early.
        const bool ended = vyntest::ProcessEventsUntil([&] {
            // Completion of the initialisation is the success case. A nonzero ENTER_ROOM_EVENT
            // also ends the wait, so a refused entry fails at once and not after the timeout; the
            // assertion below then tells the two apart and lists the event types that arrived.
            if (!window.Of(INIT_COMPLETED_EVENT).empty()) return true;
            for (const auto& enter : window.Of(ENTER_ROOM_EVENT))
                if (enter.value != 0) return true;
            return false;
        });
        std::string seen;
        for (const auto& event : window.received) seen += std::to_string(event.type) + " ";
        ASSERT_TRUE(ended && !window.Of(INIT_COMPLETED_EVENT).empty()) << "events: " << seen;
    }
    // Inside this fixture and its tests the name hides the free function Audio(index, name), so
    // here it means the real SDK's manager.
    IAudioManager* Audio() { return SdkManager::instance()->m_AudioManager; }
    IVideoManager* Video() { return SdkManager::instance()->m_VideoManager; }
    // True if the log shows that capture or playback was started.
    static bool Started(const std::vector<std::string>& calls)
    {
        return Has(calls, "StartCapture") || Has(calls, "StartPlay");
    }

    WindowReceiver receiver{&window};
    // Extra keys of the room's script, each followed by a comma.
    std::string roomConfig;
    vyntest::ClientTestFolder folder{"client_settings"};
    // Destroyed with the fixture, that is after TearDown(), so the servers are still up while the
    // SDK leaves the meeting.
    std::unique_ptr<vyntest::ClientLoginServers> servers;
    // This and the next pointer are null until Enter() has fetched them; the fixture does not own
    // what they point to.
    IAVDeviceTestControl* avd = nullptr;
    IVideoDeviceTestControl* cameras = nullptr;
    void* machine = nullptr;
};

TEST_F(SettingsInAMeeting, AudioTabFollowsTheSdkAndAPluggedMicrophone)
{
    ASSERT_NO_FATAL_FAILURE(Enter({u"Mic A", u"Mic B"}));
    ASSERT_EQ(Audio()->setMicrophoneDevice(1), 0);
    ASSERT_EQ(Audio()->setSpeakerDevice(1), 0);
    // Waits for the notices caused by the two device choices, then takes the log and drops it.
    // What the log holds after Open() is then the dialog's doing, and it must not contain a start
    // of capture or playback.
    ASSERT_TRUE(avd->WaitEventsDelivered(vyntest::kWaitSeconds * 1000));
    avd->TakeCallLog();

    Open();
    auto* mics = Get<QComboBox>("com_mic_device");
    EXPECT_EQ(Items(mics), QStringList({"Mic A", "Mic B"}));
    EXPECT_EQ(mics->currentIndex(), 1);
    EXPECT_EQ(Items(Get<QComboBox>("com_play_device")), QStringList({"Speaker A", "Speaker B"}));
    EXPECT_EQ(Get<QComboBox>("com_play_device")->currentIndex(), 1);
    EXPECT_FALSE(Started(avd->TakeCallLog()));
    EXPECT_EQ(Audio()->getMicrophoneDevice(), 1);

    // Plugged in at the front; the endpoint notice makes the SDK re-read the sound card.
    avd->SetCapNames({u"USB Mic", u"Mic A", u"Mic B"}, true);
    IMMDeviceTestControl* endpoints = GetMMDeviceTestControl();
    ASSERT_NE(endpoints, nullptr);
    endpoints->RaiseDefaultDeviceChanged(1);
    // The notice travels through the SDK's threads and is posted to the window, so the list grows
    // to three entries only after the event loop has turned.
    ASSERT_TRUE(vyntest::ProcessEventsUntil([&] { return mics->count() == 3; })) << mics->count();
    EXPECT_FALSE(window.Of(MEETING_AUDIO_CAP_DEVICE_CHANGE).empty());
    EXPECT_EQ(Items(mics), QStringList({"USB Mic", "Mic A", "Mic B"}));
    // The new device shifts the numbers of the old ones, so the selection is compared with what
    // the SDK now answers and not with a fixed position.
    EXPECT_EQ(mics->currentIndex(), Audio()->getMicrophoneDevice());

    // The sliders reach the SDK: read back through it.
    Release(Get<QSlider>("slider_mic_volume"), 35);
    Release(Get<QSlider>("slider_play_volume"), 80);
    Release(Get<QSlider>("slider_sound_touch"), 3);
    // -1 lies outside the volume range, so a getter that did not write its result could not pass
    // the first check by chance.
    int value = -1;
    EXPECT_EQ(Audio()->getMicrophoneVolume(&value, 0, 0), 0);
    EXPECT_EQ(value, 35);
    EXPECT_EQ(Audio()->getSpeakerVolume(&value, 0, 0), 0);
    EXPECT_EQ(value, 80);
    EXPECT_EQ(Audio()->getAudioParam(6, &value), 0);
    EXPECT_EQ(value, 3);
}

TEST_F(SettingsInAMeeting, RtspAddressOfBlanksIsRefusedWith68)
{
    ASSERT_NO_FATAL_FAILURE(Enter({u"Mic A"}));
    Open();
    QTest::mouseClick(Get<QPushButton>("btn_rtsp_set"), Qt::LeftButton);
    QPointer<AddRtspWidget> rtsp = dialog->findChild<AddRtspWidget*>();
    ASSERT_TRUE(rtsp);
    Child<QLineEdit>(rtsp, "lineEdit_url")->setText("   ");
    // Three blanks are not empty to the dialog, so it closes and leaves the decision to the SDK,
    // whose refusal comes back as an event with value 68 and no device.
    QTest::mouseClick(Child<QPushButton>(rtsp, "btn_set_ok"), Qt::LeftButton);
    ASSERT_TRUE(vyntest::ProcessEventsUntil([&] { return !window.Of(ADD_RTSP_EVENT).empty(); }));
    EXPECT_EQ(window.Of(ADD_RTSP_EVENT)[0].value, 68);
    EXPECT_EQ(window.Of(ADD_RTSP_EVENT)[0].deviceId, -1);
    EXPECT_TRUE(Gone(rtsp));
}

TEST_F(SettingsInAMeeting, RtspCameraWithoutANameIsAdded)
{
    // Local to the test body, so it is gone before TearDown() runs. That is why the device is
    // removed from the SDK at the end of the test, while the camera still exists.
    vyntest::RtspCamera camera;
    ASSERT_NO_FATAL_FAILURE(Enter({u"Mic A"}));
    Open();
    QTest::mouseClick(Get<QPushButton>("btn_rtsp_set"), Qt::LeftButton);
    QPointer<AddRtspWidget> rtsp = dialog->findChild<AddRtspWidget*>();
    ASSERT_TRUE(rtsp);
    Child<QLineEdit>(rtsp, "lineEdit_url")->setText(QString::fromStdString(camera.Url("/camera")));
    QTest::mouseClick(Child<QPushButton>(rtsp, "btn_set_ok"), Qt::LeftButton);
    EXPECT_TRUE(Gone(rtsp));
    ASSERT_TRUE(vyntest::ProcessEventsUntil([&] { return !window.Of(ADD_RTSP_EVENT).empty(); }));
    EXPECT_EQ(window.Of(ADD_RTSP_EVENT)[0].value, 0);
    EXPECT_GE(window.Of(ADD_RTSP_EVENT)[0].deviceId, 0);
    // Shows that the SDK really asked the camera for its description and did not just accept the
    // address.
    EXPECT_FALSE(camera.Described().empty());
    Video()->removeRtspDevice(window.Of(ADD_RTSP_EVENT)[0].deviceId);
}

TEST_F(SettingsInAMeeting, VideoTabAgainstTheSyntheticCameras)
{
    // The room's limits must allow the larger sizes: without them capture is capped at 720*576.
    roomConfig = R"("config": {"VideoWidth": 3840, "VideoHeight": 2160}, )";
    // The two cameras become channels 0 and 1. Channel 0 is first in the list and so the one whose
    // settings are changed and read back below.
    ASSERT_NO_FATAL_FAILURE(Enter({u"Mic A"}, {{0, 0, u"cam0", u"Camera 0", 0}, {1, 0, u"cam1", u"Camera 1", 0}}));
    // Resolution code 6 (3840*2160) makes none current.
    ASSERT_EQ(Video()->setVideoParam(0, 5, 6), 0);
    (void)cameras->TakeCallLog();
    Open();
    auto* list = Get<QComboBox>("com_cam_device");
    EXPECT_EQ(Items(list), QStringList({"Camera 0", "Camera 1"}));
    auto* sizes = Get<QComboBox>("com_video_size");
    EXPECT_EQ(sizes->count(), 5);
    EXPECT_EQ(sizes->currentIndex(), -1);
    // "1280*720" sends 4 and reads back.
    sizes->setCurrentIndex(sizes->findText("1280*720"));
    int value = 0;
    // Entry 3 was chosen and code 4 is read back through the SDK, which confirms the step of one
    // between entry and code on the real side too.
    EXPECT_EQ(Video()->getVideoParam(0, 5, &value), 0);
    EXPECT_EQ(value, 4);
    // Frame rate 25 reaches the SDK and the label.
    Release(Get<QSlider>("slider_video_framerate"), 25);
    EXPECT_EQ(Video()->getVideoParam(0, 0, &value), 0);
    EXPECT_EQ(value, 25);
    EXPECT_EQ(Get<QLabel>("label_video_framerate")->text(), "帧率 (25F)");
    EXPECT_TRUE(Has(cameras->TakeCallLog(), "SetVideoParam 0"));
}

TEST_F(SettingsInAMeeting, WithoutACameraTheResolutionsAreListedAndNothingIsSent)
{
    // The explicit {} is an empty camera list; leaving the argument out would give the default of
    // one synthetic camera.
    ASSERT_NO_FATAL_FAILURE(Enter({u"Mic A"}, {}));
    (void)cameras->TakeCallLog();
    Open();
    EXPECT_EQ(Get<QComboBox>("com_cam_device")->count(), 0);
    auto* sizes = Get<QComboBox>("com_video_size");
    EXPECT_EQ(sizes->count(), 5);
    sizes->setCurrentIndex(4);
    Release(Get<QSlider>("slider_video_framerate"), 10);
    // The log was emptied before the dialog opened, so this covers the opening as well as the two
    // changes above.
    EXPECT_FALSE(Has(cameras->TakeCallLog(), "SetVideoParam"));
}

} // namespace
