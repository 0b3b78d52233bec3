/*
 * Loads the client's timings and its policy for AvApply from an ini file beside the program.
 * instance() does this once, on first use, and hands the same object to later callers. Each
 * setting is checked by itself, so a missing or bad entry leaves that field at its earlier value
 * while the others are still read.
 */
#include "clientCfg.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSettings>
#include <QtDebug>

namespace {

// A value outside [floor, ceiling] is as bad as one that is no number: a zero poll floods the
// servers and the log, a wait of weeks holds the window for good.
void ReadMs(const QSettings& settings, const char* key, int* value, int floor, int ceiling)
{
    // Read as text and trimmed before conversion: " 250 " gives 250, while "2.5" or "250ms" is
    // refused with a warning.
    const QVariant raw = settings.value(QLatin1String(key));
    if (!raw.isValid()) return;
    bool ok = false;
    const int number = raw.toString().trimmed().toInt(&ok);
    if (!ok || number < floor || number > ceiling) {
        qWarning().noquote() << "clientCfg: bad value for" << key << ":" << raw.toString() << "- keeping" << *value;
        return;
    }
    *value = number;
}

} // namespace

clientCfg& clientCfg::instance()
{
    // The object is never deleted, so the reference stays valid until the process ends. load()'s
    // result is not used: without a file the defaults apply.
    static clientCfg* config = [] {
        auto* made = new clientCfg();
        made->load(QCoreApplication::applicationDirPath() + QStringLiteral("/clientCfg.ini"));
        return made;
    }();
    return *config;
}

// False means that the file is missing or unreadable and no field was touched. True says only that
// it was read; single values may still have been refused.
bool clientCfg::load(const QString& path)
{
    if (!QFileInfo::exists(path)) return false;
    QSettings settings(path, QSettings::IniFormat);
    if (settings.status() != QSettings::NoError) {
        qWarning().noquote() << "clientCfg: cannot read" << path;
        return false;
    }
    constexpr int kMinute = 60 * 1000;
    // Both bounds are allowed: here 100 and 600000 are accepted, 99 and 600001 are not.
    ReadMs(settings, "Timing/VoiceMs", &voiceTimerMs, 100, 10 * kMinute);
    ReadMs(settings, "Timing/FuncMs", &funcTimerMs, 10, 10 * kMinute);
    ReadMs(settings, "Timing/ShuntMs", &shuntTimerMs, 10, 10 * kMinute);
    // The widest range, up to a day: 24 * 60 * 60000 = 86400000 ms, which still fits an int.
    ReadMs(settings, "Timing/ExpertMs", &expertTimerMs, 1000, 24 * 60 * kMinute);
    ReadMs(settings, "Timing/LoginRetryMs", &loginRetryMs, 100, 10 * kMinute);
    ReadMs(settings, "Timing/ParamPollMs", &paramPollMs, 100, 10 * kMinute);
    ReadMs(settings, "Timing/RtspMs", &rtspTimerMs, 10, 10 * kMinute);
    ReadMs(settings, "Timing/PauseMs", &pauseMs, 10, kMinute);
    ReadMs(settings, "Timing/CountDownTickMs", &countDownTickMs, 10, kMinute);
    ReadMs(settings, "Timing/ShareStopWaitMs", &shareStopWaitMs, 100, 10 * kMinute);
    ReadMs(settings, "Timing/ExitWaitMs", &exitWaitMs, 100, 10 * kMinute);
    ReadMs(settings, "Timing/PictureWaitMs", &pictureWaitMs, 100, 10 * kMinute);
    ReadMs(settings, "Timing/PortCheckMs", &portCheckMs, 100, kMinute);
    ReadMs(settings, "Timing/MediaAnswerWaitMs", &mediaAnswerWaitMs, 100, kMinute);
    ReadMs(settings, "Timing/NoticeMs", &noticeMs, 100, 10 * kMinute);
    ReadMs(settings, "Timing/LossNoticeMs", &lossNoticeMs, 100, 10 * kMinute);
    const QVariant policy = settings.value(QStringLiteral("Policy/AvApply"));
    if (policy.isValid()) {
        // Case and surrounding blanks do not matter: " Allow " is taken as "allow".
        const QString name = policy.toString().trimmed().toLower();
        if (name == QLatin1String("ask"))
            applyPolicy = ApplyPolicy::Ask;
        else if (name == QLatin1String("allow"))
            applyPolicy = ApplyPolicy::Allow;
        else if (name == QLatin1String("refuse"))
            applyPolicy = ApplyPolicy::Refuse;
        else
            qWarning().noquote() << "clientCfg: unknown Policy/AvApply" << policy.toString() << "- keeping"
                                 << policyName(applyPolicy);
    }
    qDebug().noquote() << "clientCfg read from" << path << "policy" << policyName(applyPolicy);
    return true;
}

QString clientCfg::policyName(ApplyPolicy policy)
{
    switch (policy) {
    case ApplyPolicy::Allow:
        return QStringLiteral("allow");
    case ApplyPolicy::Refuse:
        return QStringLiteral("refuse");
    // Leaves the switch for the shared return below, which also gives "ask" for a value outside
    // the enumerators.
    case ApplyPolicy::Ask:
        break;
    }
    return QStringLiteral("ask");
}
