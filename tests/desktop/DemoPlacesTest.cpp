// The demo keeps its settings and its "test.bin" apart from the real tool's.

#include "app/DemoFirmware.h"
#include "settings/IniSettingsStore.h"
#include "simulator/SimulatedBus.h"
#include "support/FastPacer.h"
#include "support/QtPrinters.h"
#include "support/RecordingDialogs.h"
#include "ui/TForm1.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace qxt::test {
namespace {

using ::testing::ElementsAre;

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

// The window as the demo makes it. Each folder that appears in the two XDG
// homes counts: an installed tool would make its own data folder, and the
// demo must not make it for the tool, installed or not.
TEST_F(DemoPlaces, TheWindowDumpsIntoTheDemosFolderAndMakesNoFolderOfTheTools)
{
    sim::SimulatedBus bus;
    FastPacer pacer;
    RecordingDialogs dialogs;
    IniSettingsStore settings(demo::settingsFilePath());
    TForm1 window({bus, pacer, dialogs, settings, demo::dumpFolder()});

    const QString current = QFileInfo(QDir::currentPath()).canonicalFilePath();
    EXPECT_EQ(current,
              QFileInfo(home.filePath(QStringLiteral("data/QXT_BT_ISP_demo"))).canonicalFilePath());
    // Not the tool's program folder either.
    EXPECT_NE(current, QFileInfo(QCoreApplication::applicationDirPath()).canonicalFilePath());

    const auto folders = [&](const char* under) {
        return QDir(home.filePath(QString::fromLatin1(under)))
            .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    };
    EXPECT_THAT(folders("data"), ElementsAre(QStringLiteral("QXT_BT_ISP_demo")));
    EXPECT_THAT(folders("config"), ElementsAre(QStringLiteral("QXT_BT_ISP_demo")));
}

} // namespace
} // namespace qxt::test
