// The demo keeps its settings and its "test.bin" apart from the real tool's.

#include "app/DemoFirmware.h"
#include "settings/IniSettingsStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace qxt::test {
namespace {

class DemoPlaces : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        previousFolder = QDir::currentPath();
        qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());
        qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toUtf8());
        // As the programs name themselves.
        QCoreApplication::setApplicationName(QStringLiteral("QXT_BT_ISP"));
    }
    void TearDown() override
    {
        QDir::setCurrent(previousFolder);
        qunsetenv("XDG_CONFIG_HOME");
        qunsetenv("XDG_DATA_HOME");
    }

    QTemporaryDir home;
    QString previousFolder;
};

TEST_F(DemoPlaces, SettingsFileIsTheDemosOwn)
{
    EXPECT_EQ(demo::settingsFilePath(),
              home.filePath(QStringLiteral("config/QXT_BT_ISP_demo/settings.ini")));
    EXPECT_EQ(IniSettingsStore::defaultFilePath(),
              home.filePath(QStringLiteral("config/QXT_BT_ISP/settings.ini")));
}

TEST_F(DemoPlaces, DumpGoesIntoAFolderNeitherTheToolNorItsProgramFolderUses)
{
    ASSERT_TRUE(demo::enterDumpFolder());
    const QString current = QFileInfo(QDir::currentPath()).canonicalFilePath();
    EXPECT_EQ(current,
              QFileInfo(home.filePath(QStringLiteral("data/QXT_BT_ISP_demo"))).canonicalFilePath());
    // The tool's own: its per-user data folder and the program folder.
    EXPECT_NE(current, QFileInfo(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation))
                           .canonicalFilePath());
    EXPECT_NE(current, QFileInfo(QCoreApplication::applicationDirPath()).canonicalFilePath());
}

} // namespace
} // namespace qxt::test
