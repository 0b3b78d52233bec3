#include "QChatWidget.h"

QChatWidget::QChatWidget(QWidget* parent) : QWidget(parent) {}
