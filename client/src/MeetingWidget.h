// The meeting window: sixteen video panels, the toolbar, the chat column, the tray icon, the
// timers of the launcher side, and the handling of every SDK event of a running meeting.
// Split by concern: MeetingWidget.cpp (frame, tray, filter), MeetingWidgetEvents.cpp (SDK
// events), MeetingWidgetActions.cpp (host and exit actions), MeetingWidgetLauncher.cpp,
// MeetingWidgetPanels.cpp, MeetingWidgetChat.cpp, MeetingWidgetButtons.cpp and
// MeetingWidgetRecord.cpp.
#pragma once

#include "ChatMessageEntry.h"
#include "LaunchParams.h"
#include "LauncherFrame.h"
#include "SdkTypes.h"
#include "VideoPanel.h"

#include <QAbstractNativeEventFilter>
#include <QElapsedTimer>
#include <QRect>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

class QLabel;
class QMenu;
class QMessageBox;
class QListView;
class ThreadVoidceCheck;
class RemotePubVideoEvent;
class RemoteScreenShareEvent;
class UserRefreshEvent;
class ChatMsgEvent;
class UserApplyAvEvent;
class SdkCommonEvent;
class RemotePubMediaEvent;
class UserStateUpdateEvent;
class AddRtspEvent;
class ReconnectStartEvent;
class LocalDeviceRecordEvent;

namespace Ui {
class MeetingWidget;
}

class MeetingWidget : public QWidget, public QAbstractNativeEventFilter {
    Q_OBJECT
    friend class MeetingWidgetProbe; // the GUI tests' look inside
    friend struct MeetingWidgetEventRoutes; // customEvent's table of the SDK events' handlers
public:
    MeetingWidget();
    ~MeetingWidget() override;

    void initTray();
    void initMeeting();
    bool startLogin(const QString& json);
    bool DealwithQuest(int code, const QString& payload);
    void StartFuncTimer();
    void ExitVynMeeting();
    void Admin_Close_room_clicked();
    void SendToWebUrl();
    bool CallShuntRecodeUrl();
    bool needAddRtsp(const QString& name);
    // The own camera's picture for the launcher; answers it with 0x12CE.
    void capturePicture();
    void notifyLauncherRoom(bool inRoom);
    void notifyLauncherPicture(bool written);
    // One window message from the launcher, on the GUI thread; the ack to send back.
    LauncherAck handleLauncherFrame(const LauncherFrame& frame);
    // A modal information box whose one button counts the seconds down and then closes it.
    void showCountDownBox(QWidget* parent, const QString& text, int seconds);
    void Stop_scr_clicked();
    void stopScreenRecord();
    void addRecordMenu(const XV_SDK::UserInfo* user);

    bool nativeEventFilter(const QByteArray& eventType, void* message, long* result) override;

    // Leaves the meeting; returns once the SDK reported the exit or the wait timed out.
    // roomOpen false: the room is gone (closed, or this user put offline), so nothing of it will
    // confirm the end of the own screen share.
    void UnInitMeeting(bool roomOpen = true);

signals:
    void audioCapDeviceChange();
    void audioPlayDeviceChage();
    void videoCapDeviceChange();
    void closeApplyVncCtrl(int userId);
    void exitMeetingFinish();
    void stopPubVideo();
    void onStopRemoteScreenShare();
    void onStopDesktopBroadcast();
    void OpenRtspPanel(int nChannelID);

private slots:
    void on_pushButton_mic_clicked(bool checked);
    void on_pushButton_cam_clicked(bool checked);
    void on_pushButton_scr_clicked(bool checked);
    void on_pushButton_screen_record_clicked(bool checked);
    void on_pushButton_maximize_panel_clicked();
    void on_pushButton_close_room_clicked();
    void on_listWidget_userList_customContextMenuRequested(QPoint pos);
    void on_pushButton_send_clicked();
    void on_pushButton_set_clicked();
    void boardUserAudio();
    void stopBoardUserAudio();
    void boardUserVideo();
    void stopBoardUserVideo();
    void applyManager();
    void abandonManager();
    void grantManager();
    void applyHost();
    void abandonHost();
    void grantHost();
    void kickUser();
    void on_pushButton_gb_screen_clicked(bool checked);
    void onActivated(QSystemTrayIcon::ActivationReason reason);
    void onExitMeeting();
    void quitMeeting();
    void CloseVynMeeting();
    void ExcuteFunc();
    void onStartRtspDevice(int nChannelID);
    void onComboBoxIndexChanged(int nIndex);
    void OnVoiceMotivation();
    void startThread();
    void updateUserList();

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void customEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void initUi();
    void initButtonFaces();
    // Event handling: one handler per SDK event (MeetingWidgetEvents.cpp lists them).
    void onAccountLogin(SdkCommonEvent* event);
    void onOffline(SdkCommonEvent* event);
    void onAnonymousLogin(SdkCommonEvent* event);
    void onEnterRoom(SdkCommonEvent* event);
    void onInitCompleted();
    void onExitRoom();
    void onPaasLogin(SdkCommonEvent* event);
    void onRemotePubAudio(RemotePubMediaEvent* audio);
    void onRemoteScreenShare(RemoteScreenShareEvent* share);
    void onRemoteVncControl(RemotePubMediaEvent* vnc);
    void onUserRefresh(UserRefreshEvent* event);
    void onVideoDeviceChange();
    void onManagerState(UserStateUpdateEvent* state);
    void onHostState(UserStateUpdateEvent* state);
    void onUserKicked(UserStateUpdateEvent* event);
    void onApplyManagerFailed(SdkCommonEvent* event);
    void onScreenShareFailed(SdkCommonEvent* event);
    void onVncControlState(SdkCommonEvent* event);
    void onUserInfoUpdate(UserStateUpdateEvent* event);
    void onAddRtsp(AddRtspEvent* rtsp);
    void onReconnectSuccess();
    void onLocalDeviceRecord(LocalDeviceRecordEvent* event);
    void retryEnterRoom();
    void meetingClosed();
    // Leaves the meeting and closes the window, as after the host's close; the login window
    // comes back with the exit's report.
    void leaveAndClose(bool roomOpen = true);
    // The close of the window in login mode, or in launcher mode without a tray: asks, then leaves.
    void leaveOnClose();
    // "是否退出会议？": false when the user keeps the meeting or the window went meanwhile.
    bool confirmLeave();
    void userInfoUpdated(int userId);
    void reconnectStarted(ReconnectStartEvent* event);
    // A launcher start whose login failed before the meeting started ends the program with -1.
    void endLauncherWithoutMeeting();
    void answerApplyAv(UserApplyAvEvent* event);
    bool queueVideoApply(const XV_SDK::AvApplyInfo& info);
    void answerQueuedVideoApplies(int type, int result);
    // A Yes ("同意") / No ("拒绝") question about a request of `askingUserId`, withdrawn (No) when
    // that user leaves; QMessageBox::Yes or No, -1 when the window went meanwhile.
    int askUser(const QString& text, int askingUserId);
    // The user's answer to another user's request to open a device: 0 grant, 1 refuse.
    int askApplyAv(int srcUserId, int kind);
    void answerVncControlRequest(int userId, bool asks);
    void applyVncControlState(int state);
    void updateLocalVideoBtnState();
    void updateMicButton();
    void updateShareButton();
    // The own microphone and camera opened or closed as asked (a click asks the opposite of what
    // the SDK holds); after a refusal, and a while after an accepted request, the buttons are set
    // from the SDK's own record again, as its answer may never come.
    void setMicrophoneOpen(bool on);
    void setCameraOpen(bool on);
    // The camera asked for at entry: opened once the room lists the user's own camera, which may
    // come after the start; said missing only when none is listed within the media answer's wait.
    void openCameraWhenListed();
    void followOwnMedia();
    void followOwnMediaLater();
    // The own share, if one ran when the connection was lost, ended with it: said once.
    void checkShareAfterDrop();
    // A short message over the top of the video panels, gone after a while; no box, nothing waits.
    void showNotice(const QString& text);
    void placeNotice();
    // Raises a panel's label or icon over its view, and the notice (when there is one) over it.
    void raiseOverPanels(QWidget* widget);
    void updateCloseRoomButton();
    void startShuntTimer(int userId);
    void closeMessageBoxes();
    // Runs `start`, then a local loop until `signal` of this window fires or `timeoutMs` passes;
    // whether it fired.
    template <typename Signal>
    bool runAndWait(Signal signal, const std::function<void()>& start, int timeoutMs);
    // Actions.
    int targetUserId(bool* found) const;
    // The user's audio, and each of his published video channels, taken off the meeting; a
    // failure shows its box.
    void stopUserAudio(int user);
    void stopUserVideo(int user);
    QListView* userListView() const;
    void toggleUserVideo(int userId, uint8_t channel, bool broadcasting);
    void queryVncControl();
    void recoverVncControl();
    // Launcher side.
    void pollLauncherParam();
    void clearLauncherParam();
    void StartRtspUrlTimer();
    // A while after a network camera was added: one still not among the own channels is asked
    // for once more, and a refusal is said with its reason.
    void checkRtspPublished();
    // 0 when `id` is among the user's channels, else the answer of a broadcast asked for it.
    int publishUnlistedCamera(const XV_SDK::UserInfo& user, int id);
    void startExpertList();
    // Panels and chat.
    void onRemotePubVideo(RemotePubVideoEvent* event);
    void showRemoteScreenShare(RemoteScreenShareEvent* event);
    // The room's users, cameras and shares as the SDK knows them now: the events of whatever came
    // before this window followed the room are not repeated.
    void showRoomAsItIs();
    void onUserState(UserRefreshEvent* event);
    void showChatMessage(ChatMsgEvent* event);
    void showChatBeforeStart();
    VideoPanel* findFreePanel();
    VideoPanel* findPanel(int userId, uint8_t channelId);
    // A free panel for the stream: the one it had when the connection went, while free;
    // otherwise the first free one that no such stream may come back to, else the first free one.
    VideoPanel* panelFor(int userId, uint8_t channelId);
    // The connection went: each stream shown takes its panel back once it comes again.
    void keepPanelPlaces();
    // The stream's view has started: its kept place is given up.
    void panelTaken(int userId, uint8_t channelId);
    // After the reconnection's success: the places not taken back by the time the room's
    // records are in again are forgotten.
    void forgetPanelPlacesLater();
    void maximizePanel(VideoPanel* panel);
    void restorePanels();
    // Detaches and attaches every panel's view again (the window came back from minimised).
    void reattachViews();
    void showPanelMenu(VideoPanel* panel);
    static QString panelDisplayName(const XV_SDK::UserInfo* user);
    // Recording, snapshots and dumps.
    bool recordAllowed() const;
    void toggleDeviceRecord(const XV_SDK::VideoChannelInfo& channel, bool recording);
    // After a camera recording's stop: the box naming its files, as the screen recording's does.
    void showDeviceRecordFiles(uint8_t deviceId);
    void takeSnapshot(const VideoPanel& panel);
    void toggleVideoDump(VideoPanel& panel);
    void toggleLocalAudioDump();
    // Re-arming: the timer (made once, this window its parent) stopped and running only `slot`;
    // it may be the one whose timeout runs now, so it is kept, not deleted.
    template <typename Slot>
    QTimer* freshTimer(QTimer* old, Slot slot, bool singleShot, Qt::ConnectionType type = Qt::AutoConnection)
    {
        QTimer* timer = old ? old : new QTimer(this);
        timer->stop();
        disconnect(timer, &QTimer::timeout, nullptr, nullptr);
        timer->setSingleShot(singleShot);
        connect(timer, &QTimer::timeout, this, slot, type);
        return timer;
    }

public:
    const std::unique_ptr<Ui::MeetingWidget> ui;
    std::vector<VideoPanel> m_VideoPanels;
    // (user, channel) -> the index of the panel the stream had when the connection went.
    std::map<std::pair<int, int>, size_t> m_KeptPanelPlaces;
    QTimer* m_PanelPlacesTimer = nullptr;
    VideoPanel* m_MaximizedPanel = nullptr;
    QRect m_MaximizedGeometry;
    bool m_NoExitConfirm = false;
    bool m_MeetingStarted = false;
    bool m_PlacedOnScreen = false;
    // Popups of their own (no parent): the window's style sheet does not reach them.
    std::unique_ptr<QMenu> m_UserMenu;
    std::unique_ptr<QMenu> m_PanelMenu;
    std::unique_ptr<QMenu> m_MaximizeMenu;
    bool m_ApplyPromptIdle = true;
    std::vector<XV_SDK::AvApplyInfo> m_VideoApplies;
    std::vector<XV_SDK::AvApplyInfo> m_VideoOpenApplies;
    std::vector<int> m_RtspDeviceIds;
    bool m_VncControlling = false;
    QMessageBox* m_ReconnectBox = nullptr;
    bool m_LocalAudioDump = false;
    LaunchParams m_LaunchParams;
    int m_Role = 105;
    QTimer* m_VoiceTimer = nullptr;
    QTimer* m_FuncTimer = nullptr;
    QTimer* m_ExpertTimer = nullptr;
    QTimer* m_RtspTimer = nullptr;
    QTimer* m_RtspCheckTimer = nullptr;
    QTimer* m_CameraListTimer = nullptr;
    QElapsedTimer m_CameraListWait;  // since the entry's camera waits for its listing
    int m_RtspNext = 0; // the next of the launcher's RTSP cameras to add
    QTimer* m_ParamPollTimer = nullptr;
    QTimer* m_ShuntTimer = nullptr;
    QTimer* m_LoginTimer = nullptr;
    bool m_HideOnClose = true;
    // Whether the desktop shows tray icons (a hidden window comes back only through one); read
    // when the tray icon is made, settable by tests.
    bool m_TrayAvailable = false;
    // Read by the router on the SDK's threads.
    std::atomic<bool> m_LauncherMode{false};
    std::atomic<bool> m_Visible{false};
    QString m_RecordPathText;
    // Each recording camera's file as asked for, by device id.
    std::map<uint8_t, QString> m_DeviceRecordPaths;
    bool m_ScreenRecording = false;
    bool m_ShowLocalPanels = true;
    bool m_ShowDesktopPanels = true;
    bool m_ShowRtspPanels = true;
    bool m_CamPublishing = false;
    // Chat lines (sender, text) that came before the meeting started, shown at its start.
    std::deque<ChatMessageEntry> m_ChatBeforeStart;  // sender, text and when it was said
    // The own screen was shared when the connection was lost; cleared once its fate is told.
    bool m_ShareBeforeDrop = false;
    // The user stopped the own share (until the next start): a drop before the room's answer
    // to the stop did not end it, and says nothing of it.
    bool m_ShareStoppedByUser = false;
    QTimer* m_OwnMediaTimer = nullptr;
    QLabel* m_Notice = nullptr;
    QTimer* m_NoticeTimer = nullptr;
    QString m_ExpertServerAddr;
    bool m_HandlingLauncherRequest = false;
    // Asked to end and waited for when the window goes; never killed.
    std::unique_ptr<ThreadVoidceCheck> m_VoiceThread;
    QSystemTrayIcon* m_TrayIcon = nullptr;
};
