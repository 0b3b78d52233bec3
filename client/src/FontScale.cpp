/*
 * Derives one factor from the desktop font and applies it to the pixel sizes in style sheets.
 * programStyleSheet loads the sheet from the resources and passes it to scaleFontSizes, which asks
 * systemFontScale for the factor. An unreadable resource yields an empty sheet.
 */
#include "FontScale.h"

#include <QApplication>
#include <QFile>
#include <QFont>
#include <QRegularExpression>
#include <QScreen>

#include <cmath>

namespace {
// The sheets were drawn for Qt's default desktop font: 9 points, 12 pixels at 96 dots per inch.
constexpr double kDesignFontPx = 12.0;
constexpr double kDefaultDpi = 96.0;
constexpr double kPointsPerInch = 72.0;
}

double fontScale(const QFont& font, double logicalDpi)
{
    // A font set in pixels reports a point size of -1, so a positive value tells the two kinds
    // apart. 12 points at 96 dpi are 16 px, and 16 / 12 gives about 1.33; 9 points give exactly 1.
    if (font.pointSizeF() > 0) {
        const double dpi = logicalDpi > 0 ? logicalDpi : kDefaultDpi;
        return font.pointSizeF() * dpi / kPointsPerInch / kDesignFontPx;
    }
    return font.pixelSize() > 0 ? font.pixelSize() / kDesignFontPx : 1.0;
}

double systemFontScale()
{
    if (!qApp) return 1.0;
    const QScreen* screen = QGuiApplication::primaryScreen();
    return fontScale(QApplication::font(), screen ? screen->logicalDotsPerInchY() : kDefaultDpi);
}

QString scaleFontSizes(const QString& sheet)
{
    const double scale = systemFontScale();
    // Within one percent of 1 the text goes back untouched, which spares the search.
    if (std::abs(scale - 1.0) < 0.01) return sheet;
    static const QRegularExpression size(QStringLiteral("(font-size\\s*:\\s*)(\\d+)px"));
    QString out;
    int last = 0;
    auto matches = size.globalMatch(sheet);
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        out += sheet.midRef(last, match.capturedStart() - last);
        // Rounded to the nearest whole pixel: 14px at a factor of 1.33 is 18.6 and becomes 19px.
        const int scaled = static_cast<int>(std::lround(match.captured(2).toInt() * scale));
        out += match.captured(1) + QString::number(scaled) + QStringLiteral("px");
        // Marks where the uncopied text begins, so the next gap, or the tail after the loop, is
        // taken over unchanged.
        last = match.capturedEnd();
    }
    out += sheet.midRef(last);
    return out;
}

QString programStyleSheet()
{
    QFile file(QStringLiteral(":/qss/StyleSheet"));
    if (!file.open(QIODevice::ReadOnly)) return QString();
    return scaleFontSizes(QString::fromUtf8(file.readAll()));
}
