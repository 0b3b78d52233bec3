#include "clientCfg.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSettings>
#include <QtDebug>

namespace {

void ReadMs(const QSettings& settings, const char* key, int* value)
{
    const QVariant raw = settings.value(QLatin1String(key));
    if (!raw.isValid()) return;
    bool ok = false;
    const int number = raw.toString().trimmed().toInt(&ok);
    if (!ok || number < 0) {
        qWarning().noquote() << "clientCfg: bad value for" << key << ":" << raw.toString() << "- keeping" << *value;
        return;
    }
    *value = number;
}

} // namespace

clientCfg& clientCfg::instance()
{
    static clientCfg* config = [] {
        auto* made = new clientCfg();
        made->load(QCoreApplication::applicationDirPath() + QStringLiteral("/clientCfg.ini"));
        return made;
    }();
    return *config;
}

bool clientCfg::load(const QString& path)
{
    if (!QFileInfo::exists(path)) return false;
    QSettings settings(path, QSettings::IniFormat);
    if (settings.status() != QSettings::NoError) {
        qWarning().noquote() << "clientCfg: cannot read" << path;
        return false;
    }
    ReadMs(settings, "Timing/VoiceMs", &voiceTimerMs);
    ReadMs(settings, "Timing/FuncMs", &funcTimerMs);
    ReadMs(settings, "Timing/ShuntMs", &shuntTimerMs);
    ReadMs(settings, "Timing/ExpertMs", &expertTimerMs);
    ReadMs(settings, "Timing/LoginRetryMs", &loginRetryMs);
    ReadMs(settings, "Timing/ParamPollMs", &paramPollMs);
    ReadMs(settings, "Timing/RtspMs", &rtspTimerMs);
    ReadMs(settings, "Timing/PauseMs", &pauseMs);
    ReadMs(settings, "Timing/CountDownTickMs", &countDownTickMs);
    ReadMs(settings, "Timing/ShareStopWaitMs", &shareStopWaitMs);
    ReadMs(settings, "Timing/ExitWaitMs", &exitWaitMs);
    ReadMs(settings, "Timing/PictureWaitMs", &pictureWaitMs);
    ReadMs(settings, "Timing/PortCheckMs", &portCheckMs);
    const QVariant policy = settings.value(QStringLiteral("Policy/AvApply"));
    if (policy.isValid()) {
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
    case ApplyPolicy::Ask:
        break;
    }
    return QStringLiteral("ask");
}
