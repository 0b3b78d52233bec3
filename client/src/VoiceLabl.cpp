#include "VoiceLabl.h"

#include <QBitmap>
#include <QPainter>

VoiceLabl::VoiceLabl(const QString& pixmapPath, QWidget* parent)
    : QLabel(parent), m_Pixmap(pixmapPath)
{
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setAttribute(Qt::WA_TranslucentBackground);
}

void VoiceLabl::setShape(const QRect& rect)
{
    setGeometry(rect);
    // A pixmap that did not load has no mask to give.
    if (!m_Pixmap.isNull()) setMask(m_Pixmap.mask());
}

void VoiceLabl::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.drawPixmap(0, 0, m_Pixmap);
}
