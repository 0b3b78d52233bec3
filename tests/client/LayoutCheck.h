// What a user would see cut: a visible widget reaching outside its parent (scrolled contents
// aside), or smaller than its text and picture need. Also the program's own style sheet, which
// decides those sizes, applied for a check (optionally with a larger font) and taken back after.
#pragma once

#include "FontScale.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QComboBox>
#include <QFont>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QStringList>
#include <QWidget>

#include <string>
#include <vector>

// The program's pictures and style sheet: its static library's resources are registered only
// when asked for.
inline void InitProgramResources()
{
    Q_INIT_RESOURCE(QtVynMeeting);
}

namespace vyntest {

// Inside a scroll area's viewport: scrolled, so being cut there is how it works. The parts of a
// line edit or combo box are laid out by their owner, not by a form: they count as its own.
inline bool IsOutsideTheCheck(const QWidget* widget, const QWidget* window)
{
    const QWidget* parent = widget->parentWidget();
    if (qobject_cast<const QLineEdit*>(parent) || qobject_cast<const QComboBox*>(parent)) return true;
    for (const QWidget* w = widget->parentWidget(); w && w != window; w = w->parentWidget()) {
        const auto* area = qobject_cast<const QAbstractScrollArea*>(w->parentWidget());
        if (area && area->viewport() == w) return true;
    }
    return false;
}

inline QString WidgetName(const QWidget* widget)
{
    QString name = widget->objectName();
    if (name.isEmpty() || name.startsWith(QLatin1String("qt_"))) name = QString::fromLatin1(widget->metaObject()->className());
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) name += " \"" + button->text() + "\"";
    if (const auto* label = qobject_cast<const QLabel*>(widget)) name += " \"" + label->text().left(20) + "\"";
    return name;
}

// One line per fault; empty when nothing visible is cut or too small.
inline QStringList LayoutFaults(QWidget* window)
{
    QStringList faults;
    for (QWidget* widget : window->findChildren<QWidget*>()) {
        if (widget->isWindow() || !widget->isVisibleTo(window) || IsOutsideTheCheck(widget, window)) continue;
        const QWidget* parent = widget->parentWidget();
        if (!parent->rect().contains(widget->geometry())) {
            const QRect g = widget->geometry();
            faults << QStringLiteral("%1 at (%2,%3) %4x%5 is cut by %6 of %7x%8")
                          .arg(WidgetName(widget))
                          .arg(g.x())
                          .arg(g.y())
                          .arg(g.width())
                          .arg(g.height())
                          .arg(WidgetName(parent))
                          .arg(parent->width())
                          .arg(parent->height());
        }
        const auto* label = qobject_cast<const QLabel*>(widget);
        const bool hasContent = (label && !label->text().isEmpty()) || qobject_cast<QAbstractButton*>(widget) ||
                                qobject_cast<QLineEdit*>(widget) || qobject_cast<QComboBox*>(widget);
        if (!hasContent) continue;
        const QSize need = widget->minimumSizeHint();
        if (need.isValid() && (widget->width() < need.width() || widget->height() < need.height()))
            faults << QStringLiteral("%1 is %2x%3, its text needs %4x%5")
                          .arg(WidgetName(widget))
                          .arg(widget->width())
                          .arg(widget->height())
                          .arg(need.width())
                          .arg(need.height());
    }
    return faults;
}

// The program's style sheet on the application while it lives, with `fontPx` as the font size
// when given; the former sheet comes back after.
class ProgramStyle {
public:
    // `fontPx`: the system font's size, as a desktop sets it; the program's sheet follows it.
    explicit ProgramStyle(int fontPx = 0) : m_saved(qApp->styleSheet()), m_savedFont(QApplication::font())
    {
        InitProgramResources();
        if (fontPx > 0) {
            QFont font = QApplication::font();
            font.setPixelSize(fontPx);
            QApplication::setFont(font);
        }
        qApp->setStyleSheet(programStyleSheet());
    }
    ~ProgramStyle()
    {
        qApp->setStyleSheet(m_saved);
        QApplication::setFont(m_savedFont);
    }
    ProgramStyle(const ProgramStyle&) = delete;
    ProgramStyle& operator=(const ProgramStyle&) = delete;

    // The program's font size, and half again as large.
    static constexpr int kFontPx = 12;
    static constexpr int kLargeFontPx = 18;

private:
    QString m_saved;
    QFont m_savedFont;
};

// The visible siblings stacked over `widget` (Qt paints a parent's children in their order) that
// lie over a part of it: what covers it on the screen. `beneath` counts the visible siblings under
// it that lie over it, so that a test can tell it had something to cover it.
inline std::vector<std::string> CoveredBy(const QWidget* widget, int* beneath = nullptr)
{
    std::vector<std::string> over;
    if (beneath) *beneath = 0;
    const QWidget* parent = widget ? widget->parentWidget() : nullptr;
    if (!parent) return over;
    bool above = false;
    for (const QObject* child : parent->children()) {
        if (child == widget) {
            above = true;
            continue;
        }
        const auto* other = qobject_cast<const QWidget*>(child);
        if (!other || !other->isVisible() || other->isWindow() || !other->geometry().intersects(widget->geometry()))
            continue;
        if (above)
            over.push_back(std::string(other->metaObject()->className()) + " at " + std::to_string(other->x()) + "," +
                           std::to_string(other->y()));
        else if (beneath)
            ++*beneath;
    }
    return over;
}

} // namespace vyntest
