// The device settings dialog: microphone, speaker, their volumes and the voice change on one
// tab; camera, resolution and frame rate on the other. Every change goes to the SDK at once;
// the device lists follow the SDK's device-change events while the dialog is open.
#pragma once

#include <QObject>
#include <QStringList>
#include <QWidget>

#include <memory>

class QComboBox;
class QShowEvent;

namespace Ui {
class SetWidget;
}

// The resolution choices; the entry at i stands for the SDK's resolution code i + 1.
extern const QStringList kVideoSizeTexts;

class SetWidget : public QWidget {
    Q_OBJECT
public:
    explicit SetWidget(QWidget* parent = nullptr);
    ~SetWidget() override;

    // Opens the dialog over the meeting window, its lists following the window's three
    // device-change signals.
    template <typename MeetingWindow>
    static SetWidget* openFor(MeetingWindow* window)
    {
        auto* dialog = new SetWidget(window);
        connect(window, &MeetingWindow::audioCapDeviceChange, dialog, &SetWidget::refreshMicrophones);
        connect(window, &MeetingWindow::audioPlayDeviceChage, dialog, &SetWidget::refreshSpeakers);
        connect(window, &MeetingWindow::videoCapDeviceChange, dialog, &SetWidget::refreshCameras);
        dialog->open();
        return dialog;
    }

public slots:
    void refreshMicrophones();
    void refreshSpeakers();
    void refreshCameras();

protected:
    void showEvent(QShowEvent* event) override;

private slots:
    void on_com_mic_device_currentIndexChanged(int index);
    void on_com_play_device_currentIndexChanged(int index);
    void on_slider_sound_touch_valueChanged(int value);
    void on_slider_mic_volume_valueChanged(int value);
    void on_slider_play_volume_valueChanged(int value);
    void on_com_video_size_currentIndexChanged(int index);
    void on_slider_video_framerate_valueChanged(int value);
    void on_btn_rtsp_set_clicked();

private:
    // Title, flags, modality and place over the parent; then shown.
    void open();
    void showFrameRate(int value);
    // The camera chosen, or -1 without one.
    int currentCamera() const;

    std::unique_ptr<Ui::SetWidget> ui;
    bool ready = false;
};
