// The meeting window's right-hand chat column: user list, chat history, input and send button.
// For now an empty panel the meeting window's form can hold; its lists come with the chat work.
#pragma once

#include <QWidget>

class QChatWidget : public QWidget {
    Q_OBJECT
public:
    explicit QChatWidget(QWidget* parent = nullptr);
};
