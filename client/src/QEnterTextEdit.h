// The chat input: Return sends, Ctrl+Return breaks the line. It holds no more than one chat
// line can carry.
#pragma once

#include <QTextEdit>

class QEnterTextEdit : public QTextEdit {
    Q_OBJECT
public:
    explicit QEnterTextEdit(QWidget* parent = nullptr);

    // A meeting command carries at most 65535 bytes of text, the line written into it as UTF-8
    // with markup characters escaped; the command's other keys take less than the rest.
    static constexpr int kMaxLineBytes = 60000;
    // The bytes `text` takes in the command.
    static int lineBytes(const QString& text);
    static bool fitsOneLine(const QString& text) { return lineBytes(text) <= kMaxLineBytes; }

signals:
    void chatKeyReturnMsg();

protected:
    void keyPressEvent(QKeyEvent* event) override;
};
