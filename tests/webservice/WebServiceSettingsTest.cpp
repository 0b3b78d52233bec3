// The web service's keys of the client settings file.
#include "LogCapture.h"
#include "WebServiceSettings.h"

#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class WebServiceSettingsTest : public ::testing::Test {
protected:
    // Writes the values to an ini file and reads them back through a second QSettings object, the
    // way a settings file would be read.
    WebServiceSettings Read(const QVariantMap& values)
    {
        QSettings settings(m_dir.filePath("clientCfg.ini"), QSettings::IniFormat);
        // A test may call Read several times on the same file, so keys from the call before are
        // removed first.
        settings.clear();
        for (auto it = values.begin(); it != values.end(); ++it) settings.setValue(it.key(), it.value());
        // Writes the pending changes to the file before it is opened again.
        settings.sync();
        QSettings reread(m_dir.filePath("clientCfg.ini"), QSettings::IniFormat);
        return WebServiceSettings::read(reread);
    }
    QTemporaryDir m_dir;
};

TEST_F(WebServiceSettingsTest, MissingKeysKeepTheDefaults)
{
    WebServiceSettings s = Read({});
    EXPECT_EQ(s.timeoutMs, 30000);
    EXPECT_EQ(s.soapNamespace, "http://tempuri.org/");
    EXPECT_TRUE(s.caBundleFile.isEmpty());
}

TEST_F(WebServiceSettingsTest, ReadsEveryKey)
{
    WebServiceSettings s = Read({{WebServiceSettings::kTimeoutKey, 1500},
                                 {WebServiceSettings::kSoapNamespaceKey, "https://service.example/"},
                                 {WebServiceSettings::kCaBundleKey, "/etc/vyn/ca.pem"}});
    EXPECT_EQ(s.timeoutMs, 1500);
    EXPECT_EQ(s.soapNamespace, "https://service.example/");
    EXPECT_EQ(s.caBundleFile, "/etc/vyn/ca.pem");
}

TEST_F(WebServiceSettingsTest, AnUnusableTimeoutKeepsTheDefault)
{
    // "0" and "-5" are numbers but not positive; "soon" and the empty text are not numbers. Each
    // must give 30000 and a log line.
    for (const char* value : {"0", "-5", "soon", ""}) {
        SCOPED_TRACE(value);
        // Made anew for each value, so an earlier value's warning cannot satisfy the check.
        LogCapture log;
        EXPECT_EQ(Read({{WebServiceSettings::kTimeoutKey, value}}).timeoutMs, 30000);
        EXPECT_TRUE(log.Has("ignoring time-out"));
    }
}

}  // namespace
