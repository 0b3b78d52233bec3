// One cell of the meeting window's 4 x 4 video grid: which stream it shows and the widgets over it.
#pragma once

#include <cstdint>

class QGraphicsView;
class QLabel;
class QString;
class VoiceLabl;

struct VideoPanel {
    bool inUse = false;
    int userId = -1;
    uint8_t channelId = 0;
    uint8_t recvChannelId = 255;
    QGraphicsView* view = nullptr;
    VoiceLabl* micClosedIcon = nullptr;
    VoiceLabl* speakingIcon = nullptr;
    QLabel* nameLabel = nullptr;
    bool videoDump = false;
    int kind = -1; // 0 camera, 1 desktop broadcast, 2 RTSP, 3 screen share

    // Frees the panel: no stream, the default picture, icons and name hidden.
    void reset();
    void resetView();
    // The user's name on the label, as plain text, cut with "…" to the label's width; the
    // whole name is its tooltip.
    void showName(const QString& name);
};
