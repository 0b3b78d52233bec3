// The program's font sizes follow the desktop's font: the sizes its style sheets name are those
// of a 12 px system font, and grow or shrink with the font the desktop gives the application.
#pragma once

#include <QString>

// The application font's size over that of the default desktop font (9 pt, or 12 px where the
// font is given in pixels); 1 when no application exists yet.
double systemFontScale();
// `sheet` (a style sheet or rich text) with every "font-size: N px" scaled by systemFontScale().
QString scaleFontSizes(const QString& sheet);
// The program's style sheet, its sizes scaled.
QString programStyleSheet();
