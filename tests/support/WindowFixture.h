#pragma once

#include "settings/IniSettingsStore.h"
#include "simulator/SimulatedBus.h"
#include "support/EventWait.h"
#include "support/FastPacer.h"
#include "support/QtPrinters.h"
#include "support/RecordingDialogs.h"
#include "ui/TForm1.h"

// The control types of the windows' forms, which tests reach by object name.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>

namespace qxt::test {

// The real main window on the simulated bus, with recorded dialogs and pauses
// that take no time. The current directory is a temporary one, so "test.bin"
// and loaded files stay out of the build tree.
class WindowFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        previousFolder = QDir::currentPath();
    }
    void TearDown() override
    {
        window.reset();
        QDir::setCurrent(previousFolder);
    }

    // Creates the window and lets its first rescan run.
    TForm1& createWindow()
    {
        window = std::make_unique<TForm1>(TForm1::Services{bus, pacer, dialogs, settings});
        // The window makes its own folder current; tests want the temporary one.
        QDir::setCurrent(folder.path());
        settle(50);
        return *window;
    }

    static HidDeviceInfo controllerInfo(std::uint16_t vendor = 0x054C,
                                        std::uint16_t product = 0x1234, std::string path = {})
    {
        HidDeviceInfo info;
        info.path = std::move(path);
        info.vendorId = vendor;
        info.productId = product;
        info.usagePage = 0xFF00;
        return info;
    }

    template <class T> T* child(const char* name) const
    {
        return window->findChild<T*>(QString::fromLatin1(name));
    }
    QString text(const char* name) const { return child<QLabel>(name)->text(); }
    QColor color(const char* name) const
    {
        return child<QWidget>(name)->palette().color(QPalette::WindowText);
    }

    sim::SimulatedBus bus;
    FastPacer pacer;
    RecordingDialogs dialogs;
    QTemporaryDir folder;
    // A real settings file, in its own folder beside the current one.
    IniSettingsStore settings{folder.filePath(QStringLiteral("config/settings.ini"))};
    QString previousFolder;
    std::unique_ptr<TForm1> window;
};

} // namespace qxt::test
