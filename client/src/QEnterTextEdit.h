// The chat input: Return sends, Ctrl+Return breaks the line.
#pragma once

#include <QTextEdit>

class QEnterTextEdit : public QTextEdit {
    Q_OBJECT
public:
    explicit QEnterTextEdit(QWidget* parent = nullptr);

signals:
    void chatKeyReturnMsg();

protected:
    void keyPressEvent(QKeyEvent* event) override;
};
