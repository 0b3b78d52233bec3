// The meeting window's settings: an INI file "clientCfg.ini" next to the program, read once.
// Timings in milliseconds, and how other users' requests to open this user's microphone or
// camera are answered. A missing file or key keeps the default; a bad value (also a timing
// below its floor or above its ceiling) is logged and keeps the default too.
#pragma once

#include <QString>

class clientCfg {
public:
    enum class ApplyPolicy { Ask, Allow, Refuse };

    // The settings of the program's folder, read on first use.
    static clientCfg& instance();
    // Reads `path` over the defaults; whether the file existed.
    bool load(const QString& path);

    int voiceTimerMs = 3000;       // voice indicators' refresh
    int funcTimerMs = 4000;        // delay of the launcher's requested function
    int shuntTimerMs = 1000;       // delay of the shunt-recording callback
    int expertTimerMs = 180000;    // expert list refresh
    int loginRetryMs = 3000;       // automatic room entry after an account login
    int paramPollMs = 3000;        // the launcher's parameter poll
    int rtspTimerMs = 3000;        // adding the launcher's RTSP cameras
    int pauseMs = 2000;            // pause between a leave and a new login, and between callback tries
    int countDownTickMs = 1000;    // one count of a count-down box
    int shareStopWaitMs = 15000;   // leaving: wait for the own screen share to stop
    int exitWaitMs = 15000;        // leaving: wait for the SDK to report the exit
    int pictureWaitMs = 10000;     // the launcher's picture: wait for the SDK to write it
    int portCheckMs = 3000;        // the login's check that the server's port answers
    int mediaAnswerWaitMs = 5000;  // an own microphone or camera request: the SDK's state is read again after
    int noticeMs = 10000;          // a notice over the video panels stays this long
    int lossNoticeMs = 20000;      // without the SDK's time of the servers' last sign of life: own
                                   // chat lines sent this long before a reconnection's start may
                                   // not have arrived
    ApplyPolicy applyPolicy = ApplyPolicy::Ask;

    static QString policyName(ApplyPolicy policy);
};
