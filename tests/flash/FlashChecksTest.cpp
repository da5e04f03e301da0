// What the window loads, what it checks before a flash, and which file and
// which identity a flash uses.

#include "FlashFixture.h"

#include <QTest>
#include <gmock/gmock.h>

namespace qxt::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST_F(FlashFixture, ChecksumOfALoadWrapsAt16Bits)
{
    openWithController();
    load(writeFile(QStringLiteral("ff.bin"), QByteArray(300, '\xFF')));
    EXPECT_EQ(text("lchecksum"), QStringLiteral("2AD4"));
}

// Steps 5 to 8 of a load read ImageBuffer, not the file: identity bytes past a
// short file's end are what the buffer held there.
TEST_F(FlashFixture, IdentityPastAShortFilesEndComesFromTheBuffer)
{
    openWithController();
    const QString shortFile = writeFile(QStringLiteral("short.bin"), patternFile(100, 9));

    // After a longer load: that file's identity block.
    load(writeFile(QStringLiteral("long.bin"), firmwareFile(0x2000)));
    load(shortFile);
    EXPECT_EQ(text("lVID_ISP"), QStringLiteral("054C"));
    EXPECT_EQ(text("lPID_ISP"), QStringLiteral("5210"));
    EXPECT_EQ(text("lVerISP"), QStringLiteral("2107"));

    // After a flash: the flashed file sits at index 256 + k, so index 0x1700
    // holds its offset 0x1600.
    QByteArray flashed = firmwareFile(0x2000);
    const char marks[] = {'\x12', '\x34', '\x56', '\x78', '\x9A', '\xBC'};
    flashed.replace(0x1600, 6, QByteArray(marks, 6));
    load(writeFile(QStringLiteral("flashed.bin"), flashed));
    pressFlash();
    ASSERT_TRUE(waitForFlashEnd());
    ASSERT_THAT(messages(), ElementsAre(QStringLiteral("写入完成")));
    load(shortFile);
    EXPECT_EQ(text("lVID_ISP"), QStringLiteral("1234"));
    EXPECT_EQ(text("lPID_ISP"), QStringLiteral("5678"));
    EXPECT_EQ(text("lVerISP"), QStringLiteral("9ABC"));
    EXPECT_EQ(text("Label24"), QStringLiteral("错误"));
}

// A load that fails, and a flash of a file that cannot be read, change
// nothing of the load before: buffer, identity, labels, verdict.
TEST_F(FlashFixture, FailedLoadsAndUnreadableFlashFilesChangeNothing)
{
    openWithController();
    const QString good = writeFile(QStringLiteral("good.bin"), firmwareFile(0x2000));
    load(good);
    EXPECT_EQ(dialogs.fileFilters,
              (QStringList{QStringLiteral("Bin File (*.bin)"), QStringLiteral("All File (*)")}));
    const auto shown = [&] {
        return QStringList{text("lchecksum"), text("lVID_ISP"), text("lPID_ISP"), text("lVerISP"),
                           text("Label24")};
    };
    const QStringList before = shown();
    const Bytes buffer(window->ImageBuffer().bytes().begin(), window->ImageBuffer().bytes().end());

    const QString missing = folder.filePath(QStringLiteral("missing.bin"));
    const QString tooLong = writeFile(QStringLiteral("long.bin"), patternFile(65537));
    struct Case
    {
        const char* what;
        QString chosen; // empty: the dialog is cancelled
        QString error;
        QString message;
        QString edit1; // Edit1 afterwards
    };
    std::vector<Case> cases{
        {"cancelled", QString(), QString(), QString(), good},
        {"missing", missing, QStringLiteral("Cannot open file ") + missing, QString(), missing},
        {"longer than the buffer", tooLong, QString(), QStringLiteral("加载的文件过大"), good},
    };
    if (QFile(QStringLiteral("/proc/self/mem")).open(QIODevice::ReadOnly)) {
        // The kernel refuses reads of its unmapped first page.
        cases.push_back({"failing part-way", QStringLiteral("/proc/self/mem"),
                         QStringLiteral("Stream read error"), QString(),
                         QStringLiteral("/proc/self/mem")});
    }
    for (const Case& refused : cases) {
        SCOPED_TRACE(refused.what);
        window->Edit1->setText(good);
        dialogs.errors.clear();
        dialogs.messages.clear();
        if (!refused.chosen.isEmpty())
            dialogs.chosenFiles.push_back(refused.chosen);
        window->Button4->click();

        EXPECT_EQ(dialogs.errors, refused.error.isEmpty() ? std::vector<QString>{}
                                                          : std::vector<QString>{refused.error});
        EXPECT_EQ(messages(), refused.message.isEmpty() ? std::vector<QString>{}
                                                        : std::vector<QString>{refused.message});
        EXPECT_EQ(window->Edit1->text(), refused.edit1);
        EXPECT_EQ(shown(), before);
        EXPECT_TRUE(
            std::equal(buffer.begin(), buffer.end(), window->ImageBuffer().bytes().begin()));
    }

    // The flash reads the file named in Edit1 again, before sending anything.
    dialogs.errors.clear();
    dialogs.messages.clear();
    window->Edit1->setText(missing);
    pressFlash();
    EXPECT_EQ(dialogs.errors, std::vector<QString>{QStringLiteral("Cannot open file ") + missing});
    EXPECT_THAT(messages(), IsEmpty());
    EXPECT_THAT(commandsOnWire(*controller), IsEmpty());
    EXPECT_FALSE(window->flash().isRunning());
    EXPECT_TRUE(allEnabled(true));
}

struct CheckCase
{
    const char* what;
    bool plugged;
    bool loaded;
    std::uint16_t fileVendor;
    std::uint16_t fileProduct;
    std::uint16_t fileVersion;
    QString message; // empty: the flash goes ahead
};

void PrintTo(const CheckCase& checkCase, std::ostream* out)
{
    *out << checkCase.what;
}

class FlashChecks : public FlashFixture, public ::testing::WithParamInterface<CheckCase>
{
};

// Each refusal sends nothing and leaves the receive state alone.
TEST_P(FlashChecks, RefuseInTheirOrderBeforeSendingAnything)
{
    const CheckCase& check = GetParam();
    if (check.plugged)
        openWithController();
    else
        openWindow();
    const QString path =
        writeFile(QStringLiteral("image.bin"),
                  firmwareFile(0x2000, check.fileVendor, check.fileProduct, check.fileVersion));
    if (check.loaded)
        load(path);
    pressFlash();
    ASSERT_TRUE(waitForFlashEnd());

    if (check.message.isEmpty()) {
        EXPECT_THAT(messages(), ElementsAre(QStringLiteral("写入完成")));
        return;
    }
    EXPECT_THAT(messages(), ElementsAre(check.message));
    EXPECT_FALSE(window->flash().ReceiveEnabled());
    EXPECT_EQ(window->flash().ReadBackCount(), 0);
    EXPECT_NE(text("Label17"), QStringLiteral("写入......"));
    if (controller) {
        EXPECT_THAT(commandsOnWire(*controller), IsEmpty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Preconditions, FlashChecks,
    ::testing::Values(CheckCase{"no path, no controller: the path comes first", false, false,
                                kVendor, kProduct, kNewVersion, QStringLiteral("请加载文件")},
                      CheckCase{"a path, no controller", false, true, kVendor, kProduct,
                                kNewVersion, QStringLiteral("没有找到正确的设备")},
                      CheckCase{"product and hardware differ: vendor and product come first", true,
                                true, kVendor, 0x5211, 0x3107,
                                QStringLiteral("升级文件和手柄不匹配")},
                      CheckCase{"vendor differs", true, true, 0x054D, kProduct, kNewVersion,
                                QStringLiteral("升级文件和手柄不匹配")},
                      CheckCase{"only the hardware revision differs", true, true, kVendor, kProduct,
                                0x1107, QStringLiteral("升级文件和手柄硬件不匹配")},
                      CheckCase{"only the rest of the version differs", true, true, kVendor,
                                kProduct, 0x2F99, QString()}));

TEST_F(FlashFixture, ForcedUpgradeWritesAMismatchingFile)
{
    openWithController();
    ASSERT_FALSE(window->CheckBox2->isVisible());
    load(writeFile(QStringLiteral("other.bin"), firmwareFile(0x2000, kVendor, 0x7777, 0x3001)));
    ASSERT_EQ(text("Label24"), QStringLiteral("错误"));
    window->CheckBox2->setChecked(true);
    pressFlash();
    ASSERT_TRUE(waitForFlashEnd());

    EXPECT_THAT(messages(), ElementsAre(QStringLiteral("写入完成")));
    EXPECT_THAT(commandsOnWire(*controller),
                ElementsAre(writeCommand(0x100, 0x2000, 256), readCommand(0x100, 0x2000, 256),
                            identityRead()));
    EXPECT_EQ(text("lPID_FW"), QStringLiteral("7777"));
    EXPECT_EQ(text("lVerFW"), QStringLiteral("3001"));
}

// The identity test uses the file loaded last; the file written is the one
// whose path Edit1 holds now.
TEST_F(FlashFixture, TypedPathIsWrittenButTheLoadedIdentityIsChecked)
{
    openWithController();
    load(writeFile(QStringLiteral("loaded.bin"), firmwareFile(0x2000)));
    // Its own identity would be refused.
    const QByteArray typed = firmwareFile(0x1800, kVendor, 0x6666, 0x2201, 41);
    const QString typedPath = writeFile(QStringLiteral("typed.bin"), typed);
    window->Edit1->clear();
    QTest::keyClicks(window->Edit1, typedPath);
    ASSERT_EQ(window->Edit1->text(), typedPath);
    pressFlash();
    ASSERT_TRUE(waitForFlashEnd());

    EXPECT_THAT(messages(), ElementsAre(QStringLiteral("写入完成")));
    EXPECT_EQ(dataOnWire(*controller), toBytes(typed));
    EXPECT_EQ(dump().mid(256), typed);
    EXPECT_EQ(text("lPID_FW"), QStringLiteral("6666"));
    // The load's identity stays that of the loaded file.
    EXPECT_EQ(text("lPID_ISP"), QStringLiteral("5210"));
}

// The comparison covers every byte received: the tail of the last chunk past
// the image as well (sent from ImageBuffer), but nothing beyond it.
TEST_F(FlashFixture, ComparisonCoversTheLastChunksTailAndNothingBeyond)
{
    for (const bool corruptTail : {false, true}) {
        SCOPED_TRACE(corruptTail ? "tail corrupted" : "intact");
        dialogs.messages.clear();
        openWithController();
        // Loaded at index 0, this fills ImageBuffer far past the typed file's
        // chunks, while ReadBackBuffer stays zero there.
        const QByteArray loaded = firmwareFile(65280);
        load(writeFile(QStringLiteral("loaded.bin"), loaded));
        const QByteArray typed = patternFile(4097, 77);
        window->Edit1->setText(writeFile(QStringLiteral("typed.bin"), typed));
        if (corruptTail) {
            // Byte 2 of the 129th reply: device address 0x100 + 4097, past the image.
            controller->setMisbehaviour({.corruptReadReply = sim::ReplyCorruption{128, 2, 0x01}});
        }
        pressFlash();
        ASSERT_TRUE(waitForFlashEnd());

        EXPECT_THAT(commandsOnWire(*controller).front(), writeCommand(0x100, 4097, 129));
        const QByteArray written = dump();
        ASSERT_EQ(written.size(), 256 + 4128);
        QByteArray tail = loaded.mid(256 + 4097, 31);
        if (corruptTail)
            tail[0] = static_cast<char>(tail[0] ^ 0x01);
        EXPECT_EQ(written.mid(256 + 4097), tail);
        EXPECT_THAT(messages(), ElementsAre(corruptTail ? QStringLiteral("校验失败，请重新刷机")
                                                        : QStringLiteral("写入完成")));
        window.reset();
        bus.unplug(controller->info().path);
        controller.reset();
        settle(20);
    }
}

} // namespace
} // namespace qxt::test
