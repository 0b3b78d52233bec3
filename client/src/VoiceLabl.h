// A voice-activity icon drawn over a video panel: its pixmap unscaled, shaped by the pixmap's mask.
#pragma once

#include <QLabel>
#include <QPixmap>

class VoiceLabl : public QLabel {
    Q_OBJECT
public:
    VoiceLabl(const QString& pixmapPath, QWidget* parent);

    void setShape(const QRect& rect);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap m_Pixmap;
};
