/*
 * Shows the audio and video device settings and sends the user's changes to the SDK. On each
 * showing, showEvent reads the devices and their values into the controls; from then on, the slots
 * write each change straight back. Two things keep the filling from being taken for a choice:
 * signal blockers around combo refills, and the ready flag, which stays false until the first
 * filling is done. The sliders have neither, so a value loaded into them also passes through their
 * slots.
 */
#include "SetWidget.h"

#include "AddRtspWidget.h"
#include "ChildDialog.h"
#include "SdkManager.h"
#include "ui_SetWidget.h"

#include <QSignalBlocker>
#include <QtDebug>

// The order matters: an entry's position plus one is the resolution code exchanged with the SDK,
// so 1280*720 at index 3 is code 4. Moving or inserting an entry changes what is sent.
const QStringList kVideoSizeTexts = {QStringLiteral("352*288"), QStringLiteral("640*480"), QStringLiteral("720*576"),
                                     QStringLiteral("1280*720"), QStringLiteral("1920*1080")};

namespace {

// Qt::UserRole is where addItem stores its data argument, so lookups with this role find the
// device ids put in by the fill functions.
constexpr int kDeviceRole = Qt::UserRole;
constexpr int kSoundTouchKey = 6;
constexpr int kFrameRateKey = 0;
constexpr int kResolutionKey = 5;

// Fetched afresh for each use and not kept, because SdkManager::release sets the pointer to null;
// callers check for that.
XV_SDK::IAudioManager* audioManager() { return SdkManager::instance()->m_AudioManager; }
XV_SDK::IVideoManager* videoManager() { return SdkManager::instance()->m_VideoManager; }

// Refills an audio combo and selects `current` (a negative answer counts as the first). The
// combo is quiet meanwhile: the SDK already uses that device, nothing is to be sent.
void fillAudioCombo(QComboBox* combo, XV_SDK::SdkArray<XV_SDK::AudioDeviceInfo> list, int current)
{
    const QSignalBlocker quiet(combo);
    combo->clear();
    for (int32_t i = 0; list.data && i < list.count; ++i) combo->addItem(recordText(list.data[i].name), list.data[i].index);
    // Released only after the loop, which still reads names from list.data; the combo holds its
    // own copies by then.
    list.release();
    combo->setCurrentIndex(current < 0 ? 0 : current);
}

} // namespace

SetWidget::SetWidget(QWidget* parent) : QWidget(parent), ui(new Ui::SetWidget)
{
    // setupUi also connects the on_..._ slots by object and signal name, so renaming a widget or a
    // slot breaks its connection without a compile error.
    ui->setupUi(this);
}

SetWidget::~SetWidget() = default;

void SetWidget::open() { showChildDialog(this, QStringLiteral("设置")); }

// The cameras are refreshed before currentCamera is asked, as it reads their combo. From the
// second showing on, ready is already true, so only the blockers keep the refills quiet.
void SetWidget::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    refreshMicrophones();
    refreshSpeakers();
    refreshCameras();
    {
        // Filled quietly: an emptied or refilled list is no choice of the user's.
        const QSignalBlocker quiet(ui->com_video_size);
        ui->com_video_size->clear();
        ui->com_video_size->addItems(kVideoSizeTexts);
        ui->com_video_size->setCurrentIndex(-1);
    }
    const int camera = currentCamera();
    XV_SDK::IVideoManager* video = videoManager();
    if (camera >= 0 && video) {
        const uint8_t device = static_cast<uint8_t>(camera);
        int resolution = 0;
        // A failed query counts as code 0, which lies outside 1 to 5 and leaves the size combo
        // without a selection.
        if (video->getVideoParam(device, kResolutionKey, &resolution) != 0) resolution = 0;
        {
            const QSignalBlocker quiet(ui->com_video_size);
            // A code outside 1-5 (3840*2160 among them) has no entry: none is current.
            ui->com_video_size->setCurrentIndex(resolution >= 1 && resolution <= kVideoSizeTexts.size() ? resolution - 1
                                                                                                         : -1);
        }
        int frameRate = 0;
        // Left as it is when unanswered: a made-up rate would be sent back to the camera.
        if (video->getVideoParam(device, kFrameRateKey, &frameRate) == 0) {
            ui->slider_video_framerate->setValue(frameRate);
            // Reads the slider, not frameRate, because setValue limits the number to the slider's
            // range. The call is needed since an unchanged value emits no signal and would leave
            // the label as it was.
            showFrameRate(ui->slider_video_framerate->value());
        }
    }
    ready = true;
}

void SetWidget::refreshMicrophones()
{
    XV_SDK::IAudioManager* audio = audioManager();
    if (!audio) {
        // This clear is not blocked, but the slot ignores it: the index is -1 and there is no
        // audio manager.
        ui->com_mic_device->clear();
        return;
    }
    fillAudioCombo(ui->com_mic_device, audio->getMicrophoneDeviceList(), audio->getMicrophoneDevice());
    // Unanswered queries leave the sliders: moving one sends its value to the SDK.
    int volume = 0;
    if (audio->getMicrophoneVolume(&volume, 0, 0) == 0) ui->slider_mic_volume->setValue(volume);
    int soundTouch = 0;
    if (audio->getAudioParam(kSoundTouchKey, &soundTouch) == 0) ui->slider_sound_touch->setValue(soundTouch);
}

void SetWidget::refreshSpeakers()
{
    XV_SDK::IAudioManager* audio = audioManager();
    if (!audio) {
        ui->com_play_device->clear();
        return;
    }
    fillAudioCombo(ui->com_play_device, audio->getSpeakerDeviceList(), audio->getSpeakerDevice());
    int volume = 0;
    if (audio->getSpeakerVolume(&volume, 0, 0) == 0) ui->slider_play_volume->setValue(volume);
}

void SetWidget::refreshCameras()
{
    // Cleared before the manager check, so without a video manager the list is empty and
    // currentCamera gives -1.
    ui->com_cam_device->clear();
    XV_SDK::IVideoManager* video = videoManager();
    if (!video) return;
    XV_SDK::SdkArray<XV_SDK::VideoChannelInfo> list = video->getVideoDeviceList();
    for (int32_t i = 0; list.data && i < list.count; ++i) {
        // Cameras only: network cameras and screens are other types.
        if (list.data[i].type == 0) ui->com_cam_device->addItem(recordText(list.data[i].name), list.data[i].id);
    }
    list.release();
}

// Returns the SDK's id of the selected camera, or -1 for none. Callers must test for the negative
// value before casting to uint8_t, which would turn -1 into 255.
int SetWidget::currentCamera() const
{
    if (ui->com_cam_device->count() == 0 || ui->com_cam_device->currentIndex() < 0) return -1;
    return ui->com_cam_device->currentData(kDeviceRole).toInt();
}

void SetWidget::showFrameRate(int value)
{
    ui->label_video_framerate->setText(QStringLiteral("帧率 (%1F)").arg(value));
}

// Sends the device index stored with the entry, not its row. An index below 0 means the selection
// has gone and is not sent.
void SetWidget::on_com_mic_device_currentIndexChanged(int index)
{
    XV_SDK::IAudioManager* audio = audioManager();
    if (!ready || index < 0 || !audio) return;
    audio->setMicrophoneDevice(ui->com_mic_device->itemData(index, kDeviceRole).toInt());
}

void SetWidget::on_com_play_device_currentIndexChanged(int index)
{
    XV_SDK::IAudioManager* audio = audioManager();
    if (!ready || index < 0 || !audio) return;
    audio->setSpeakerDevice(ui->com_play_device->itemData(index, kDeviceRole).toInt());
}

// Has no ready check, so a value loaded by refreshMicrophones that moves the slider is sent back
// to the SDK as well.
void SetWidget::on_slider_sound_touch_valueChanged(int value)
{
    if (XV_SDK::IAudioManager* audio = audioManager()) audio->setAudioParam(kSoundTouchKey, value);
}

void SetWidget::on_slider_mic_volume_valueChanged(int value)
{
    if (XV_SDK::IAudioManager* audio = audioManager()) audio->setMicrophoneVolume(value);
}

void SetWidget::on_slider_play_volume_valueChanged(int value)
{
    if (XV_SDK::IAudioManager* audio = audioManager()) audio->setSpeakerVolume(value);
}

void SetWidget::on_com_video_size_currentIndexChanged(int index)
{
    const int camera = currentCamera();
    XV_SDK::IVideoManager* video = videoManager();
    if (!ready || index < 0 || camera < 0 || !video) return;
    // The reverse of the mapping in showEvent: index 4, 1920*1080, is sent as 5.
    video->setVideoParam(static_cast<uint8_t>(camera), kResolutionKey, index + 1);
}

// Without a camera or a video manager it returns early, and the label keeps the last rate shown.
void SetWidget::on_slider_video_framerate_valueChanged(int value)
{
    const int camera = currentCamera();
    XV_SDK::IVideoManager* video = videoManager();
    if (camera < 0 || !video) return;
    video->setVideoParam(static_cast<uint8_t>(camera), kFrameRateKey, value);
    showFrameRate(value);
}

void SetWidget::on_btn_rtsp_set_clicked()
{
    showChildDialog(new AddRtspWidget(this), QStringLiteral("RTSP设置"));
}
