// The launcher's parameter object: read from its JSON text, key by key, each missing or
// mistyped key leaving its default.
#pragma once

#include <QString>
#include <QStringList>

// The role code the launcher starts the program with (the default role).
constexpr int kLauncherRole = 105;

struct LaunchParams {
    QString ServerAddr;
    int Port = 0;
    int LoginType = 0;
    QString Username;
    QString NickName;
    QString UserPwd;
    QString MeetPwd;
    QString MeetID = QStringLiteral("0");
    QString ClientID;
    QString Secret;
    QString ProjectName;
    int ExpertModuleType = -1; // until a parse
    QString CloseMeetCallBack;
    QString RtspName;
    QStringList RtspNameList;
    QString RtspUrl;
    QStringList RtspUrlList;
    QString AdminPwd;
    bool bShowInterface = true; // until a parse
    bool bChangeNickName = false;
    QString ShuntRecordUrl;
    bool openCamera = false;
    bool openMicrophone = false;

    // Fills the record from a JSON object text; an empty or broken text (also one that is not an
    // object) shows a critical box and gives false.
    bool parse(const QString& json);

    // The text for the log: a JSON object with its passwords and secret as "******", or only the
    // length of a text that is not one.
    static QString maskedForLog(const QString& json);
};
