// Readable entries for the SDK's result codes, and the one box through which the client shows
// its failures.
#pragma once

#include <QString>

class QWidget;

constexpr int kSdkErrorTextCount = 73;
// Indexed by result code; codes without a name hold the empty text.
extern const QString kSdkErrorTexts[kSdkErrorTextCount];

// The entry of a code; the empty text for any code outside the table.
QString sdkErrorText(int code);
// "<code> (<entry>)", as the failure boxes show a result.
QString sdkFailureText(int code);

// Logs the text and shows it in a modal critical box titled with the application name; returns
// when the user has closed it.
void showCritical(QWidget* parent, const QString& text);
// Logs the text and shows it in the same box without waiting for it: the box closes itself when
// answered. For warnings that must not hold up what follows.
void showCriticalLater(QWidget* parent, const QString& text);
