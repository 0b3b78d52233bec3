// The sixteen video panels: attaching streams, maximising, the filter's geometry, the voice
// icons and the context menus.
#include "MeetingWidget.h"

#include "PlainText.h"
#include "SdkErrorTexts.h"
#include "SdkEvents.h"
#include "SdkManager.h"
#include "ScreenFit.h"
#include "VoiceLabl.h"
#include "ui_MeetingWidget.h"

#include <QCursor>
#include <QGraphicsView>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QMouseEvent>
#include <QWindowStateChangeEvent>
#include <QtDebug>

#include <algorithm>

namespace {

// Screen shares are registered under this channel number, while the media id the SDK streams them
// on stays in recvChannelId. That lets findPanel locate a user's share without knowing its media
// id, and lets eventFilter tell a share panel from a camera panel.
constexpr uint8_t kShareChannel = 222;

// winId() creates the native window if the view has none yet, so the handle can be given to the
// SDK at once. A panel without a view yields 0.
intptr_t ViewHandle(const VideoPanel& panel)
{
    return panel.view ? static_cast<intptr_t>(panel.view->winId()) : 0;
}

// Returns the SDK's answer, where callers take 0 as success. A missing manager gives -1, so they
// handle it exactly like a start the SDK refused.
int StartView(const VideoPanel& panel, int userId, uint8_t mediaId, bool share)
{
    SdkManager* sdk = SdkManager::instance();
    if (share) {
        if (!sdk->m_ScreenShareManager) return -1;
        return sdk->m_ScreenShareManager->startRemoteScreenShareView(userId, mediaId, ViewHandle(panel));
    }
    if (!sdk->m_VideoManager) return -1;
    return sdk->m_VideoManager->startCheckVideoView(userId, mediaId, ViewHandle(panel));
}

// Counterpart of StartView with the same result convention. For a share, mediaId has to be the
// real media id (recvChannelId), not kShareChannel.
int StopView(int userId, uint8_t mediaId, bool share)
{
    SdkManager* sdk = SdkManager::instance();
    if (share) return sdk->m_ScreenShareManager ? sdk->m_ScreenShareManager->stopRemoteScreenShareView(userId, mediaId) : -1;
    return sdk->m_VideoManager ? sdk->m_VideoManager->stopCheckVideoView(userId, mediaId) : -1;
}

} // namespace

// Shortens the display name to what stands before the first full-width opening bracket:
// "Li（Office）" becomes "Li". A name that begins with the bracket becomes empty, as does a null
// user.
QString MeetingWidget::panelDisplayName(const XV_SDK::UserInfo* user)
{
    if (!user) return QString();
    const QString name = userDisplayName(*user);
    const int cut = name.indexOf(QStringLiteral("（"));
    return cut < 0 ? name : name.left(cut);
}

// Takes the first unused panel in array order and ignores the kept places, which is why panelFor
// turns to it last. Returns null when all panels are in use.
VideoPanel* MeetingWidget::findFreePanel()
{
    for (VideoPanel& panel : m_VideoPanels)
        if (!panel.inUse) return &panel;
    return nullptr;
}

// Picks a panel in three steps: the stream's own kept place, then a free panel not kept for
// another stream, then whichever panel is free. It marks nothing as used; the caller fills in the
// panel once the view has started. Null means that all panels are in use.
VideoPanel* MeetingWidget::panelFor(int userId, uint8_t channelId)
{
    // The place is given up only once the view has started in it (panelTaken): a failed start
    // keeps it for the stream's next try.
    const auto kept = m_KeptPanelPlaces.find({userId, channelId});
    if (kept != m_KeptPanelPlaces.end()) {
        const size_t at = kept->second;
        // The kept place may have gone to another stream through the fallback below, so it counts
        // only while its panel is still free.
        if (at < m_VideoPanels.size() && !m_VideoPanels[at].inUse) return &m_VideoPanels[at];
    }
    // Example: if panels 0 and 1 are free but kept for returning streams, a new stream gets panel
    // 2, provided it is free and not kept.
    for (size_t at = 0; at < m_VideoPanels.size(); ++at) {
        if (m_VideoPanels[at].inUse) continue;
        bool promised = false;
        for (const auto& place : m_KeptPanelPlaces) promised = promised || place.second == at;
        if (!promised) return &m_VideoPanels[at];
    }
    // Each free panel is promised to some stream by now. Showing the present stream wins over
    // holding a place for one that may not come back.
    return findFreePanel();
}

// To be called after StartView has answered 0. Erasing a pair that has no kept place does nothing,
// so callers need not check first.
void MeetingWidget::panelTaken(int userId, uint8_t channelId)
{
    m_KeptPanelPlaces.erase({userId, channelId});
}

// Records which panel index each shown stream occupies, so that panelFor can put the stream back
// there. It reads only panels in use, so it has to run before they are reset. Shares are stored
// under kShareChannel, the same key showRemoteScreenShare asks with.
void MeetingWidget::keepPanelPlaces()
{
    // A later reconnection keeps the places of its own moment; the last one's must not end them.
    if (m_PanelPlacesTimer) m_PanelPlacesTimer->stop();
    m_KeptPanelPlaces.clear();
    for (size_t at = 0; at < m_VideoPanels.size(); ++at) {
        const VideoPanel& panel = m_VideoPanels[at];
        if (panel.inUse) m_KeptPanelPlaces[{panel.userId, panel.channelId}] = at;
    }
}

// Matches on channelId, so a share is looked up with kShareChannel and a camera with its media id.
// Panels not in use are passed over whatever ids they hold.
VideoPanel* MeetingWidget::findPanel(int userId, uint8_t channelId)
{
    for (VideoPanel& panel : m_VideoPanels)
        if (panel.inUse && panel.userId == userId && panel.channelId == channelId) return &panel;
    return nullptr;
}

// The label sits on the view's top-left corner, in the window's coordinates.
static void placeLabel(QWidget* window, VideoPanel& panel)
{
    if (!panel.view || !panel.nameLabel) return;
    // mapTo climbs through the parents, so the window must be an ancestor of the view. A view at
    // (10,20) in a grid at (0,50) of the window puts its label at (10,70).
    panel.nameLabel->move(panel.view->mapTo(window, QPoint(0, 0)));
}

// Handles a change of one video stream: open 2 attaches it to a panel, 1 is merely logged, and
// other values detach it. The user's own streams come through here too, hence the button update at
// the end.
void MeetingWidget::onRemotePubVideo(RemotePubVideoEvent* event)
{
    const int user = event->userId;
    const uint8_t media = event->mediaId;
    qDebug("onRemotePubVideo 进入 user %d media %d open %d", user, media, event->open);
    qDebug("11onRemotePubVideo event MediaID: %d", media);
    if (event->open == 2) {
        const XV_SDK::UserInfo* info = SdkManager::instance()->userInfo(user);
        if (!info) {
            qWarning("未找到用户信息 %d", user);
            return;
        }
        const QString name = panelDisplayName(info);
        const XV_SDK::VideoChannelInfo* channel = nullptr;
        int valid = 0;
        // The count of valid slots serves the log line alone. The lookup is separate: it takes the
        // first slot whose id equals the media id.
        for (const XV_SDK::VideoChannelInfo& slot : info->videoChannels) {
            if (slot.valid) ++valid;
            if (!channel && slot.id == media) channel = &slot;
        }
        qDebug("可用媒体通道数量：%d", valid);
        if (!channel) {
            qWarning("onRemotePubVideo nDeviceType < 0, media %d", media);
            return;
        }
        // Stays -1 when there is nothing to attach. The code then skips the attaching but still
        // reaches the button update at the end.
        int kind = -1;
        switch (channel->type) {
        case 0:
            qDebug("视频流");
            kind = 0;
            break;
        case 1:
            // Streams of this type are shown to these two roles alone; for others the event ends
            // here without taking a panel.
            if (m_Role != 1000 && m_Role != 105) {
                qDebug("不展示画面");
                return;
            }
            qDebug("接收人角色信息: %d", m_Role);
            kind = 1;
            break;
        case 2:
            qDebug("RTSP流");
            kind = 2;
            break;
        default:
            break;
        }
        // A stream that already has its panel (a repeated 2, or 2 after an apply) keeps it.
        if (kind >= 0 && findPanel(user, media)) {
            qDebug("onRemotePubVideo: user %d media %d already shown", user, media);
            // Clearing kind instead of returning lets a repeated event still refresh the local
            // video button below.
            kind = -1;
        }
        if (kind >= 0) {
            VideoPanel* panel = panelFor(user, media);
            if (!panel) {
                qWarning("Cannot find available video panel! user %d media %d", user, media);
                return;
            }
            // The panel's fields are filled in only after the start has succeeded. A refused start
            // therefore leaves the panel free and its kept place untouched.
            if (StartView(*panel, user, media, false) != 0) {
                qWarning("StartRecvRemoteVideo failed user %d media %d", user, media);
                return;
            }
            panelTaken(user, media);
            panel->inUse = true;
            panel->userId = user;
            // For a camera both ids are the media id; they differ only for shares.
            panel->channelId = panel->recvChannelId = media;
            panel->kind = kind;
            if (panel->nameLabel) {
                panel->showName(name);
                // A network camera's panel names its owner, and the camera in its tooltip.
                if (kind == 2)
                    panel->nameLabel->setToolTip(plainToolTip(name + QStringLiteral(" · ") + recordText(channel->name)));
                placeLabel(this, *panel);
                raiseOverPanels(panel->nameLabel);
                panel->nameLabel->show();
            }
            startShuntTimer(user);
        }
    } else if (event->open == 1) {
        qDebug("video apply!");
        return;
    } else {
        VideoPanel* panel = findPanel(user, media);
        if (!panel) {
            qWarning("Cannot find video panel! user %d media %d", user, media);
            return;
        }
        // The stream is gone whatever the detach answers: a panel kept for it would show a
        // frozen picture under a stale name.
        if (StopView(user, media, false) != 0) qWarning("StopRecvRemoteVideo failed user %d media %d", user, media);
        // The reset comes before restorePanels, which looks at inUse to decide whether a panel
        // gets its label back or is shown as an empty view.
        panel->reset();
        // While a panel is maximised the other views are hidden. If its stream ends, the grid has
        // to come back, or an empty view would go on covering it.
        if (panel == m_MaximizedPanel) restorePanels();
        if (SdkManager::instance()->m_VideoManager)
            SdkManager::instance()->m_VideoManager->setVideoFrameDataObserver(user, media, false);
        // Together with the observer call above, this ends the dump that toggleVideoDump may have
        // started for the stream.
        SdkManager::instance()->setVideoDataDump(user, media, false);
    }
    if (user == SdkManager::instance()->getMyUserId()) updateLocalVideoBtnState();
    qDebug("onRemotePubVideo 退出");
}

// Shows or ends a user's screen share: open 2 attaches it, and every other value detaches it. The
// panel is filed under kShareChannel, while the SDK calls get the event's media id.
void MeetingWidget::showRemoteScreenShare(RemoteScreenShareEvent* event)
{
    const int user = event->userId;
    qDebug("MeetingWidget::showRemoteScreenShare user %d state %d", user, event->open);
    if (event->open == 2) {
        // A share reported again (a second login, a reconnection's events) keeps its panel.
        if (findPanel(user, kShareChannel)) {
            qDebug("showRemoteScreenShare: share of user %d already shown", user);
            return;
        }
        VideoPanel* panel = panelFor(user, kShareChannel);
        if (!panel) {
            qWarning("Cannot find available video panel! share of user %d", user);
            return;
        }
        if (StartView(*panel, user, event->mediaId, true) != 0) {
            qWarning("StartRecvRemoteScreentShare failed user %d", user);
            return;
        }
        panelTaken(user, kShareChannel);
        panel->inUse = true;
        panel->userId = user;
        panel->channelId = kShareChannel;
        // The real media id is kept because reattachViews needs it to stop and start the share
        // again.
        panel->recvChannelId = event->mediaId;
        panel->kind = 3;
        const XV_SDK::UserInfo* info = SdkManager::instance()->userInfo(user);
        // The view is already running and the panel taken, so an unknown user leaves the picture
        // up and merely skips the name label.
        if (!info) {
            qWarning("未找到用户信息 %d", user);
            return;
        }
        if (panel->nameLabel) {
            panel->showName(panelDisplayName(info));
            placeLabel(this, *panel);
            panel->nameLabel->show();
            raiseOverPanels(panel->nameLabel);
        }
        return;
    }
    VideoPanel* panel = findPanel(user, kShareChannel);
    if (!panel) {
        qWarning("Cannot find Screenshare panel! user %d", user);
        return;
    }
    if (StopView(user, event->mediaId, true) != 0) qWarning("StopRecvRemoteScreenShare failed user %d", user);
    panel->reset();
    // As with cameras, the reset comes first so that restorePanels sees the panel's new state.
    if (panel == m_MaximizedPanel) restorePanels();
}

// Brings the window in line with the room by replaying the current state as events. The handlers
// are called directly with events on the stack, so each has returned before the next is made.
// Without a user manager nothing happens.
void MeetingWidget::showRoomAsItIs()
{
    XV_SDK::IUserManager* users = SdkManager::instance()->m_UserManager;
    if (!users) return;
    XV_SDK::SdkArray<XV_SDK::UserInfo> list = users->getUserList();
    // A copy: the handlers below read the SDK's one record buffer.
    const std::vector<XV_SDK::UserInfo> present(list.data, list.data + (list.data && list.count > 0 ? list.count : 0));
    // Released only after the copy is made; the loops below work on the copy. A null or empty list
    // gives an empty copy, and the loops do nothing.
    list.release();
    qDebug("showRoomAsItIs: %d users in the room", static_cast<int>(present.size()));
    // All users are announced before any stream is, so the stream handlers run when the whole room
    // has been reported.
    for (const XV_SDK::UserInfo& user : present) {
        UserRefreshEvent joined(USER_REFRESH_EVENT, user.userId, 1);
        onUserState(&joined);
    }
    // Each handler skips what it shows already.
    for (const XV_SDK::UserInfo& user : present) {
        for (const XV_SDK::VideoChannelInfo& channel : user.videoChannels) {
            // State 2 corresponds to the open value 2 that onRemotePubVideo attaches on; channels
            // in other states are not replayed.
            if (!channel.valid || channel.state != 2) continue;
            RemotePubVideoEvent video(REMOTE_PUB_VIDEO_EVENT, user.userId, channel.id, 2);
            onRemotePubVideo(&video);
        }
        if (user.vncState == 2) {
            RemoteScreenShareEvent share(REMOTE_SCREEN_SHARE_EVENT, user.userId, user.vncAudioId, 2);
            onRemoteScreenShare(&share);
        }
    }
}

// Enlarges one panel over the area of the whole grid and hides the rest. It refuses while another
// panel is maximised, because there is room for one saved geometry only.
void MeetingWidget::maximizePanel(VideoPanel* panel)
{
    if (!panel || !panel->inUse || m_MaximizedPanel || !panel->view) return;
    const VideoPanel& first = m_VideoPanels.front();
    const VideoPanel& last = m_VideoPanels.back();
    if (!first.view || !last.view) return;
    m_MaximizedGeometry = panel->view->geometry();
    // Spans from the first view's top-left corner to the last view's bottom-right, so the array
    // must follow the grid order and the views share one parent. With 160x90 views in a 4x4 grid
    // without gaps, the last starts at (480,270) and the target is 640x360.
    const QRect target(first.view->geometry().topLeft(), last.view->geometry().bottomRight());
    for (VideoPanel& each : m_VideoPanels) {
        const bool chosen = &each == panel;
        if (each.view) each.view->setVisible(chosen);
        if (each.nameLabel) each.nameLabel->setVisible(chosen);
        // The icons were placed for the old geometry. OnVoiceMotivation brings them back on its
        // next pass, and only for views that are not hidden.
        if (each.micClosedIcon) each.micClosedIcon->hide();
        if (each.speakingIcon) each.speakingIcon->hide();
    }
    panel->view->setGeometry(target);
    // Follows setGeometry, since the label takes its position from where the view is now.
    placeLabel(this, *panel);
    m_MaximizedPanel = panel;
}

// Undoes maximizePanel and applies the show/hide switches again. Does nothing when no panel is
// maximised, so callers may use it freely.
void MeetingWidget::restorePanels()
{
    if (!m_MaximizedPanel) return;
    if (m_MaximizedPanel->view) m_MaximizedPanel->view->setGeometry(m_MaximizedGeometry);
    placeLabel(this, *m_MaximizedPanel);
    m_MaximizedPanel = nullptr;
    for (VideoPanel& panel : m_VideoPanels) {
        if (!panel.view) continue;
        if (panel.inUse) {
            panel.view->repaint();
            // Kinds 0, 1 and 2 each have their own switch. Kind 3, a screen share, has none and is
            // always shown again.
            const bool hidden = (panel.kind == 0 && !m_ShowLocalPanels) || (panel.kind == 1 && !m_ShowDesktopPanels) ||
                                (panel.kind == 2 && !m_ShowRtspPanels);
            panel.view->setVisible(!hidden);
            if (panel.nameLabel) panel.nameLabel->setVisible(!hidden);
        } else {
            // A free panel shows its empty view so that the grid looks complete, but has no name
            // to display.
            panel.view->show();
            if (panel.nameLabel) panel.nameLabel->hide();
        }
        if (panel.micClosedIcon) panel.micClosedIcon->hide();
        if (panel.speakingIcon) panel.speakingIcon->hide();
    }
}

bool MeetingWidget::event(QEvent* event)
{
    // True only on the change from minimised to not minimised; maximising an open window does not
    // restart the streams.
    if (event->type() == QEvent::WindowStateChange && !(windowState() & Qt::WindowMinimized) &&
        (static_cast<QWindowStateChangeEvent*>(event)->oldState() & Qt::WindowMinimized)) {
        reattachViews();
        return true;
    }
    // However it is first shown (login, launcher, meeting start, a chat line), it opens on the screen.
    if (event->type() == QEvent::Show && !m_PlacedOnScreen) {
        // Set before placing, so the placement happens once even if it leads to another show
        // event. Later shows leave the window where the user put it.
        m_PlacedOnScreen = true;
        placeOnScreen(this);
    }
    const bool handled = QWidget::event(event);
    // The router reads the visibility on the SDK's threads.
    if (event->type() == QEvent::Show || event->type() == QEvent::Hide) m_Visible.store(isVisible());
    return handled;
}

// Stops and starts the view of each panel in use, using recvChannelId so that shares are addressed
// by their real media id. Panels keep their positions; those whose user has left are freed.
void MeetingWidget::reattachViews()
{
    for (VideoPanel& panel : m_VideoPanels) {
        // A free panel has nothing to attach again.
        if (!panel.inUse) continue;
        const bool share = panel.kind == 3;
        panel.resetView();
        // The stop is tried before the user is looked up, so the view of a user who has left is
        // detached as well.
        const bool stopped = StopView(panel.userId, panel.recvChannelId, share) == 0;
        if (!SdkManager::instance()->userInfo(panel.userId)) {
            qDebug("reattach: user %d left, panel freed", panel.userId);
            panel.reset();
            continue;
        }
        // With the old view still attached no new start is tried. The panel stays in use, so a
        // later restore from minimised tries it again.
        if (!stopped) {
            qWarning("reattach: detach of user %d media %d refused", panel.userId, panel.recvChannelId);
            continue;
        }
        // While a panel is maximised, the labels of the others must stay hidden even though their
        // streams are started again.
        if (StartView(panel, panel.userId, panel.recvChannelId, share) == 0 &&
            (!m_MaximizedPanel || m_MaximizedPanel == &panel) && panel.nameLabel)
            panel.nameLabel->show();
    }
}

// Watches the views, their viewports and the grid. It always returns false, so the watched widgets
// still receive their events.
bool MeetingWidget::eventFilter(QObject* watched, QEvent* event)
{
    // A label is no child of its view (the SDK paints over the view's whole window): it follows
    // the view, and the grid holding the views, wherever a layout moves them.
    if (event->type() == QEvent::Move || event->type() == QEvent::Resize || event->type() == QEvent::Show) {
        for (VideoPanel& each : m_VideoPanels) {
            // Covers both cases: the view itself moved, or its parent did and carried the view
            // along without the view getting a move event of its own.
            if (each.view && (each.view == watched || each.view->parentWidget() == watched)) placeLabel(this, each);
        }
        placeNotice();
        return false;
    }
    if (event->type() != QEvent::MouseButtonDblClick && event->type() != QEvent::ContextMenu) return false;
    // A QGraphicsView receives mouse and context menu events on its viewport, so that is compared
    // here and not the view.
    VideoPanel* panel = nullptr;
    for (VideoPanel& each : m_VideoPanels)
        if (each.view && each.view->viewport() == watched) panel = &each;
    if (!panel) return false;
    if (event->type() == QEvent::MouseButtonDblClick) {
        // A double click on a panel returns to the grid whenever one is maximised; otherwise it
        // enlarges the clicked panel, if that is in use.
        if (m_MaximizedPanel)
            restorePanels();
        else if (panel->inUse)
            maximizePanel(panel);
    } else if (panel->inUse && panel->channelId != kShareChannel) {
        // Shares get no menu: its entries pass channelId to the SDK, and for a share that is
        // kShareChannel instead of a media id.
        showPanelMenu(panel);
    }
    return false;
}

void MeetingWidget::showPanelMenu(VideoPanel* panel)
{
    if (!m_PanelMenu) m_PanelMenu = std::make_unique<QMenu>();
    // The menu object is reused. Clearing deletes its old actions and with them their connections,
    // so an earlier panel's entries cannot fire.
    m_PanelMenu->clear();
    m_PanelMenu->setFixedWidth(120);
    // The index comes from pointer subtraction, so panel must point into m_VideoPanels; the fourth
    // element gives 3. The lambdas use it to find the panel when an entry is chosen.
    const int index = static_cast<int>(panel - m_VideoPanels.data());
    QAction* snapshot = m_PanelMenu->addAction(QStringLiteral("视频截图"));
    connect(snapshot, &QAction::triggered, this, [this, index] { takeSnapshot(m_VideoPanels[static_cast<size_t>(index)]); });
    QAction* dump = m_PanelMenu->addAction(QStringLiteral("视频旁路"));
    dump->setCheckable(true);
    // The tick shows the stored state. toggleVideoDump inverts that state itself and does not read
    // the action's check mark.
    dump->setChecked(panel->videoDump);
    connect(dump, &QAction::triggered, this, [this, index] { toggleVideoDump(m_VideoPanels[static_cast<size_t>(index)]); });
    // popup returns at once, so the menu has to outlive this call; that is why it is a member.
    m_PanelMenu->popup(QCursor::pos());
}

void MeetingWidget::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeNotice();
    for (VideoPanel& panel : m_VideoPanels) {
        placeLabel(this, panel);
        // The icons keep a fixed rectangle computed from the old size, so they are hidden until
        // OnVoiceMotivation computes a new one.
        if (panel.micClosedIcon) panel.micClosedIcon->hide();
        if (panel.speakingIcon) panel.speakingIcon->hide();
    }
}

// One pass over the visible panels that shows a closed microphone, a speaking icon or neither. The
// two icons exclude each other, and positions are recomputed each time, so moved views need no
// extra handling.
void MeetingWidget::OnVoiceMotivation()
{
    SdkManager* sdk = SdkManager::instance();
    const int myId = sdk->getMyUserId();
    for (VideoPanel& panel : m_VideoPanels) {
        if (!panel.inUse || !panel.view || panel.view->isHidden()) continue;
        const XV_SDK::UserInfo* info = SdkManager::instance()->userInfo(panel.userId);
        if (!info) continue;
        const QRect view(panel.view->mapTo(this, QPoint(0, 0)), panel.view->size());
        // The icon fills the rightmost fifth at the top of the view, at most 100 pixels each way.
        // A 640x360 view at (0,0) gives x = 512, width min(128,100) = 100 and height min(72,100) =
        // 72.
        const QRect icon(view.x() + (view.width() / 5) * 4, view.y(), std::min(view.width() / 5, 100),
                         std::min(view.height() / 5, 100));
        if (info->audioState == 0) {
            panel.speakingIcon->hide();
            panel.micClosedIcon->setShape(icon);
            panel.micClosedIcon->show();
            raiseOverPanels(panel.micClosedIcon);
            continue;
        }
        panel.micClosedIcon->hide();
        // The user's own panel can show the closed microphone but not the speaking icon.
        if (panel.userId == myId) continue;
        // Starting from 0 means that without an audio manager the user counts as silent.
        int level = 0;
        if (sdk->m_AudioManager) sdk->m_AudioManager->getUserAudioLevel(panel.userId, &level);
        if (level > 0) {
            panel.speakingIcon->setShape(icon);
            panel.speakingIcon->show();
            raiseOverPanels(panel.speakingIcon);
        } else {
            panel.speakingIcon->hide();
        }
    }
}

// Builds the menu for the selected user from scratch on each request, so entries and ticks reflect
// the rights and device states of that moment.
void MeetingWidget::on_listWidget_userList_customContextMenuRequested(QPoint)
{
    SdkManager* sdk = SdkManager::instance();
    bool found = false;
    const int target = targetUserId(&found);
    // The found flag, not a special id value, tells whether a user is selected.
    const XV_SDK::UserInfo* info = found ? SdkManager::instance()->userInfo(target) : nullptr;
    if (!info) {
        showCritical(this, QStringLiteral("userinfo null"));
        return;
    }
    if (!m_UserMenu) m_UserMenu = std::make_unique<QMenu>();
    m_UserMenu->clear();
    m_UserMenu->setFixedWidth(160);
    XV_SDK::IUserManager* users = sdk->m_UserManager;
    const int myId = sdk->getMyUserId();
    const bool own = target == myId;
    const bool iManage = users && users->isManager(myId);
    // These entries are for managers, hosts, role 1000 and users acting on themselves. Without a
    // user manager only the last two conditions can hold.
    if (iManage || (users && users->isHost(myId)) || own || m_Role == 1000) {
        if (info->audioPresent) {
            QAction* audio = m_UserMenu->addAction(QStringLiteral("解除静音"));
            audio->setCheckable(true);
            audio->setChecked(info->audioState != 0);
            // The handler is chosen from the state at building time, because a click flips the
            // check mark before triggered is emitted.
            if (audio->isChecked())
                connect(audio, &QAction::triggered, this, &MeetingWidget::stopBoardUserAudio);
            else
                connect(audio, &QAction::triggered, this, &MeetingWidget::boardUserAudio);
            QAction* dump = m_UserMenu->addAction(QStringLiteral("音频旁路"));
            dump->setCheckable(true);
            dump->setChecked(m_LocalAudioDump);
            connect(dump, &QAction::triggered, this, &MeetingWidget::toggleLocalAudioDump);
        }
        std::vector<const XV_SDK::VideoChannelInfo*> channels;
        for (const XV_SDK::VideoChannelInfo& slot : info->videoChannels)
            if (slot.valid) channels.push_back(&slot);
        // A single channel gets a direct entry, several get a submenu with one named entry each,
        // and none gives no entry.
        if (channels.size() == 1) {
            QAction* video = m_UserMenu->addAction(QStringLiteral("开启视频"));
            video->setCheckable(true);
            video->setChecked(channels.front()->state != 0);
            if (video->isChecked())
                connect(video, &QAction::triggered, this, &MeetingWidget::stopBoardUserVideo);
            else
                connect(video, &QAction::triggered, this, &MeetingWidget::boardUserVideo);
        } else if (channels.size() > 1) {
            QMenu* videos = m_UserMenu->addMenu(QStringLiteral("开启视频"));
            for (const XV_SDK::VideoChannelInfo* slot : channels) {
                QAction* video = videos->addAction(recordText(slot->name));
                video->setCheckable(true);
                const bool on = slot->state != 0;
                video->setChecked(on);
                // Id and state are copied for the lambda, because slot points into the user's
                // record and the menu stays open after this function has returned.
                const uint8_t id = slot->id;
                connect(video, &QAction::triggered, this, [this, target, id, on] { toggleUserVideo(target, id, on); });
            }
        }
        addRecordMenu(info);
        const bool manager = users && users->isManager(target);
        const bool host = users && users->isHost(target);
        if (own) {
            if (manager)
                connect(m_UserMenu->addAction(QStringLiteral("放弃管理员")), &QAction::triggered, this, &MeetingWidget::abandonManager);
            else
                connect(m_UserMenu->addAction(QStringLiteral("申请管理员")), &QAction::triggered, this, &MeetingWidget::applyManager);
            if (host)
                connect(m_UserMenu->addAction(QStringLiteral("放弃主持人")), &QAction::triggered, this, &MeetingWidget::abandonHost);
            else
                connect(m_UserMenu->addAction(QStringLiteral("申请主持人")), &QAction::triggered, this, &MeetingWidget::applyHost);
        } else {
            // Granting the manager right and removing someone from the room need a manager. The
            // host entry between them is open to everyone who reaches this branch.
            if (iManage)
                connect(m_UserMenu->addAction(manager ? QStringLiteral("取消管理员") : QStringLiteral("授予管理员")),
                        &QAction::triggered, this, &MeetingWidget::grantManager);
            connect(m_UserMenu->addAction(host ? QStringLiteral("取消主持人") : QStringLiteral("授予主持人")),
                    &QAction::triggered, this, &MeetingWidget::grantHost);
            if (iManage)
                connect(m_UserMenu->addAction(QStringLiteral("请出会议室")), &QAction::triggered, this, &MeetingWidget::kickUser);
        }
    }
    // Stands outside the rights check above, so an ordinary participant can ask for control of
    // another user's share.
    if (info->vncState != 0) {
        if (own)
            connect(m_UserMenu->addAction(QStringLiteral("收回远程控制")), &QAction::triggered, this,
                    &MeetingWidget::recoverVncControl);
        else
            connect(m_UserMenu->addAction(m_VncControlling ? QStringLiteral("释放远程控制") : QStringLiteral("请求远程控制")),
                    &QAction::triggered, this, &MeetingWidget::queryVncControl);
    }
    // For an ordinary participant and a user without a share the menu is empty, and no popup
    // appears.
    if (!m_UserMenu->actions().isEmpty()) m_UserMenu->popup(QCursor::pos());
}
