// The chat input: Return sends, Ctrl+Return breaks the line. It holds no more than one chat
// line can carry.
#pragma once

#include <QTextEdit>

#include "SdkInterface.h"

class QEnterTextEdit : public QTextEdit {
    Q_OBJECT
public:
    explicit QEnterTextEdit(QWidget* parent = nullptr);

    // The SDK's longest chat line, in UTF-16 units: what it refuses is never typed.
    static constexpr int kMaxLineLength = XV_SDK::IChatManager::kMaxChatMessageLength;
    static bool fitsOneLine(const QString& text) { return text.size() <= kMaxLineLength; }

signals:
    void chatKeyReturnMsg();
    // Text beyond the limit was removed; `kept` characters stay.
    void cutToLimit(int kept);

protected:
    void keyPressEvent(QKeyEvent* event) override;
};
