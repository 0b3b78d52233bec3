/*
 * Returns a grid cell to its unused state and fits a user's name into its label, skipping widgets
 * that are not set.
 */
#include "VideoPanel.h"

#include "PlainText.h"
#include "VoiceLabl.h"

#include <QGraphicsView>
#include <QLabel>

#include <algorithm>

void VideoPanel::reset()
{
    inUse = false;
    userId = -1;
    channelId = 0;
    recvChannelId = 255;
    kind = -1;
    videoDump = false;
    resetView();
    if (nameLabel) {
        nameLabel->clear();
        nameLabel->setToolTip(QString());
    }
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

void VideoPanel::showName(const QString& name)
{
    if (!nameLabel) return;
    nameLabel->setTextFormat(Qt::PlainText);
    // The narrower of the two widths counts, less the margin on both sides: maximum 80, width 100
    // and margin 2 leave 76 pixels.
    const int room = std::min(nameLabel->maximumWidth(), nameLabel->width()) - 2 * nameLabel->margin();
    nameLabel->setText(nameLabel->fontMetrics().elidedText(name, Qt::ElideRight, room));
    nameLabel->setToolTip(plainToolTip(name));
}
