// JSON from outside the program (the launcher's parameters, the web services' answers) read
// through the base library's depth-limited RapidJSON parse, then handed to Qt as its objects and
// arrays. Qt's own parser leaks when a key repeats with an array or object value, and a server
// may answer that on every request.
#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QString>

// The document of `bytes`: an object or an array. Null for a parse error, a document nested too
// deep or a single value at the top; `error` (when given) then holds a short reason for the log.
// A repeated key keeps its last value.
QJsonDocument parseOutsideJsonDocument(const QByteArray& bytes, QString* error = nullptr);
