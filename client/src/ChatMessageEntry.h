// One message of the chat history.
#pragma once

#include <QDateTime>
#include <QString>

#include <cstdint>

struct ChatMessageEntry {
    int32_t senderId = 0;
    QString senderName;  // empty for the own messages, which are headed "我"
    QString text;
    QDateTime time;      // when it was said (the SDK told it), its own lines when sent
};
