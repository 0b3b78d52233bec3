#include "VideoPanel.h"

#include "VoiceLabl.h"

#include <QGraphicsView>
#include <QLabel>

void VideoPanel::reset()
{
    inUse = false;
    userId = -1;
    channelId = 0;
    recvChannelId = 255;
    kind = -1;
    videoDump = false;
    resetView();
}

void VideoPanel::resetView()
{
    if (view) {
        view->repaint();
        view->setStyleSheet(QStringLiteral("border-image : url(:/pic/video_default)"));
    }
    if (micClosedIcon) micClosedIcon->hide();
    if (speakingIcon) speakingIcon->hide();
    if (nameLabel) nameLabel->hide();
}
