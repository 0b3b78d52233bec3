// The program's font sizes follow the desktop's font: the sizes its style sheets name are those
// of a 12 px system font, and grow or shrink with the font the desktop gives the application.
#pragma once

#include <QString>

class QFont;

// The pixels of `font` over the 12 px the sheets were drawn for: a font in points at the
// screen's logical resolution (`logicalDpi`; the X resources' Xft.dpi sets it), so a larger
// font and a denser screen both grow the sizes; a font in pixels as it is.
double fontScale(const QFont& font, double logicalDpi);
// fontScale of the application font on the primary screen; 1 when no application exists yet.
double systemFontScale();
// `sheet` (a style sheet or rich text) with every "font-size: N px" scaled by systemFontScale().
QString scaleFontSizes(const QString& sheet);
// The program's style sheet, its sizes scaled.
QString programStyleSheet();
