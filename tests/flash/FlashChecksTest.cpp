// What the window loads, what it checks before a flash, and which file and
// which identity a flash uses.

#include "FlashFixture.h"

#include <QTest>
#include <gmock/gmock.h>

namespace qxt::test {
namespace {

using namespace std::chrono_literals;

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST_F(FlashFixture, ChecksumOfALoadWrapsAt16Bits)
{
    openWithController();
    load(writeFile(QStringLiteral("ff.bin"), QByteArray(300, '\xFF')));
    EXPECT_EQ(text("lchecksum"), QStringLiteral("2AD4"));
}

// A file too short to hold the identity block has no identity: neither the
// bytes an earlier load or flash left in the buffer nor the earlier file's
// identity may pass it as one that fits.
TEST_F(FlashFixture, AFileTooShortForTheIdentityBlockFitsNoController)
{
    openWithController();
    const QByteArray shortBytes = patternFile(100, 9);

    // After a longer, fitting load: no identity of that file is shown.
    load(writeFile(QStringLiteral("long.bin"), firmwareFile(0x2000)));
    ASSERT_EQ(text("Label24"), QStringLiteral("可刷入"));
    load(writeFile(QStringLiteral("short.bin"), shortBytes));
    EXPECT_EQ(text("lVID_ISP"), QStringLiteral(" "));
    EXPECT_EQ(text("lPID_ISP"), QStringLiteral(" "));
    EXPECT_EQ(text("lVerISP"), QStringLiteral(" "));
    EXPECT_EQ(text("Label24"), QStringLiteral("错误"));

    // The fitting file replaced on disk by 100 bytes after its load: the
    // flash judges what it reads, and writes nothing; the load stays on show.
    const QString replaced = writeFile(QStringLiteral("fits.bin"), firmwareFile(0x2000));
    load(replaced);
    ASSERT_EQ(text("Label24"), QStringLiteral("可刷入"));
    writeFile(QStringLiteral("fits.bin"), shortBytes);
    pressFlash();
    EXPECT_THAT(messages(), ElementsAre(QStringLiteral("升级文件在加载后已更改，请重新加载文件")));
    EXPECT_TRUE(commandsOnWire(*controller).empty());
    EXPECT_EQ(text("lVerISP"), QStringLiteral("2107"));
    EXPECT_EQ(text("Label24"), QStringLiteral("可刷入"));
    EXPECT_FALSE(dumpExists());

    // 强制升级 writes it all the same.
    dialogs.messages.clear();
    child<QCheckBox>("CheckBox2")->setChecked(true);
    pressFlash();
    ASSERT_TRUE(waitForFlashEnd());
    EXPECT_THAT(messages(), ElementsAre(QStringLiteral("写入完成")));
    EXPECT_EQ(toBytes(shortBytes), controller->memory(0x100, 100));
}

// Controller A leaves and B, another product, answers its identity read only
// after the time limit: B is connected, but no identity of A's stays in force
// or on show, and nothing is written into B, forced or not. The next rescan
// reads B's identity again.
TEST_F(FlashFixture, AControllerWhoseIdentityWasNotReadIsNeverFlashed)
{
    openWithController();
    load(writeFile(QStringLiteral("fits.bin"), firmwareFile(kImageSize)));
    ASSERT_EQ(text("Label24"), QStringLiteral("可刷入"));
    bus.unplug(controller->info().path);
    ASSERT_TRUE(waitFor([&] { return !window->DeviceConnected(); }, kPatience))
        << "waiting for A's unplug";

    controller = bus.plug(controllerInfo(kVendor, 0x6001));
    controller->setIdentity({kVendor, 0x6001, 0x3001});
    controller->setMisbehaviour({.extraDelay = 2500ms});
    ASSERT_TRUE(
        waitFor([&] { return text("Label24") == QStringLiteral("设备没有响应"); }, kPatience))
        << "waiting for B's identity read to give up";
    EXPECT_TRUE(window->DeviceConnected());
    EXPECT_EQ(text("lPID"), QStringLiteral("6001"));
    for (const char* label : {"lVID_FW", "lPID_FW", "lVerFW"})
        EXPECT_EQ(text(label), QStringLiteral(" ")) << label << " still shows A's identity";

    child<QCheckBox>("CheckBox2")->setChecked(true);
    pressFlash();
    EXPECT_THAT(messages(), ElementsAre(QStringLiteral("没有找到正确的设备")));
    EXPECT_FALSE(window->flash().isRunning());
    settle(50);
    EXPECT_TRUE(commandsOnWire(*controller).empty()) << "something was sent to B";
    EXPECT_EQ(controller->memory(0x100, 32), Bytes(32, 0));

    // B answers in time now; a rescan (another device plugged) reads it again.
    controller->setMisbehaviour({});
    auto trigger = bus.plugSilent(controllerInfo(0x046D, 0xC52B));
    ASSERT_TRUE(waitFor([&] { return text("lPID_FW") == QStringLiteral("6001"); }, kPatience))
        << "waiting for B's identity after the rescan";
    EXPECT_EQ(text("lVerFW"), QStringLiteral("3001"));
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
        child<QLineEdit>("Edit1")->setText(good);
        dialogs.errors.clear();
        dialogs.messages.clear();
        if (!refused.chosen.isEmpty())
            dialogs.chosenFiles.push_back(refused.chosen);
        child<QPushButton>("Button4")->click();

        EXPECT_EQ(dialogs.errors, refused.error.isEmpty() ? std::vector<QString>{}
                                                          : std::vector<QString>{refused.error});
        EXPECT_EQ(messages(), refused.message.isEmpty() ? std::vector<QString>{}
                                                        : std::vector<QString>{refused.message});
        EXPECT_EQ(child<QLineEdit>("Edit1")->text(), refused.edit1);
        EXPECT_EQ(shown(), before);
        EXPECT_TRUE(
            std::equal(buffer.begin(), buffer.end(), window->ImageBuffer().bytes().begin()));
    }

    // The flash reads the file named in Edit1 again, before sending anything.
    dialogs.errors.clear();
    dialogs.messages.clear();
    child<QLineEdit>("Edit1")->setText(missing);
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
    ASSERT_FALSE(child<QCheckBox>("CheckBox2")->isVisible());
    load(writeFile(QStringLiteral("other.bin"), firmwareFile(0x2000, kVendor, 0x7777, 0x3001)));
    ASSERT_EQ(text("Label24"), QStringLiteral("错误"));
    child<QCheckBox>("CheckBox2")->setChecked(true);
    pressFlash();
    ASSERT_TRUE(waitForFlashEnd());

    EXPECT_THAT(messages(), ElementsAre(QStringLiteral("写入完成")));
    EXPECT_THAT(commandsOnWire(*controller),
                ElementsAre(writeCommand(0x100, 0x2000, 256), readCommand(0x100, 0x2000, 256),
                            identityRead()));
    EXPECT_EQ(text("lPID_FW"), QStringLiteral("7777"));
    EXPECT_EQ(text("lVerFW"), QStringLiteral("3001"));
}

struct ChangedFileCase
{
    const char* what;
    QByteArray loaded;
    QByteArray flashed;
    bool typedPath; // Edit1 names another file; otherwise the loaded one is replaced
    QString message;
    // The labels afterwards, those of a load of `flashed` when it was written,
    // otherwise those of `loaded`: lchecksum, lVID_ISP, lPID_ISP, lVerISP, Label24.
    QStringList labels;
};

void PrintTo(const ChangedFileCase& changed, std::ostream* out)
{
    *out << changed.what;
}

class ChangedFile : public FlashFixture, public ::testing::WithParamInterface<ChangedFileCase>
{
};

// The pre-check judges the bytes being written. Bytes other than those last
// loaded are judged as a load would take them, and taken as one (labels,
// buffer from index 0, identity, verdict) only once they pass: a refusal
// leaves the load as the user saw it, and one of the loaded file, changed
// since, says so.
TEST_P(ChangedFile, IsJudgedAsALoadAndTakenAsOneOnlyOnceItPasses)
{
    const ChangedFileCase& changed = GetParam();
    openWithController();
    const QString loadedPath = writeFile(QStringLiteral("image.bin"), changed.loaded);
    load(loadedPath);
    const QString flashedPath =
        writeFile(changed.typedPath ? QStringLiteral("typed.bin") : QStringLiteral("image.bin"),
                  changed.flashed);
    if (changed.typedPath) {
        child<QLineEdit>("Edit1")->clear();
        QTest::keyClicks(child<QLineEdit>("Edit1"), flashedPath);
    }
    ASSERT_EQ(child<QLineEdit>("Edit1")->text(), flashedPath);
    pressFlash();
    ASSERT_TRUE(waitForFlashEnd());

    EXPECT_THAT(messages(), ElementsAre(changed.message));
    EXPECT_EQ((QStringList{text("lchecksum"), text("lVID_ISP"), text("lPID_ISP"), text("lVerISP"),
                           text("Label24")}),
              changed.labels);
    // Loaded from index 0; a flash then puts the file at 256 on.
    const bool flashed = changed.message == QStringLiteral("写入完成");
    const QByteArray loadedPart = flashed ? changed.flashed.left(256) : changed.loaded;
    const auto buffer = window->ImageBuffer().range(0, std::size_t(loadedPart.size()));
    EXPECT_EQ(Bytes(buffer.begin(), buffer.end()), toBytes(loadedPart));
    if (flashed) {
        EXPECT_EQ(dataOnWire(*controller), toBytes(changed.flashed));
        EXPECT_EQ(dump().mid(256), changed.flashed);
    } else {
        EXPECT_TRUE(controller->wireLog().empty());
        EXPECT_FALSE(dumpExists());
    }
    EXPECT_TRUE(allEnabled(true));
}

// The checksum a load shows: the bytes' sum, its low 16 bits in hex.
QString checksumOf(const QByteArray& bytes)
{
    unsigned sum = 0;
    for (const char byte : bytes)
        sum += std::uint8_t(byte);
    return QString::asprintf("%04X", sum & 0xFFFF);
}

const QByteArray kFitting = firmwareFile(0x2000);
const QByteArray kFittingOther = firmwareFile(0x2000, kVendor, kProduct, 0x2109, 29);
// Vendor 1111, product 2222, hardware revision 0x50.
const QByteArray kForeign = firmwareFile(0x2000, 0x1111, 0x2222, 0x5001, 17);

INSTANTIATE_TEST_SUITE_P(
    ReadAtFlashTime, ChangedFile,
    ::testing::Values(
        ChangedFileCase{"the loaded file replaced by a foreign one",
                        kFitting,
                        kForeign,
                        false,
                        QStringLiteral("升级文件在加载后已更改，请重新加载文件"),
                        {checksumOf(kFitting), QStringLiteral("054C"), QStringLiteral("5210"),
                         QStringLiteral("2107"), QStringLiteral("可刷入")}},
        ChangedFileCase{"another path typed, a foreign file",
                        kFitting,
                        kForeign,
                        true,
                        QStringLiteral("升级文件和手柄不匹配"),
                        {checksumOf(kFitting), QStringLiteral("054C"), QStringLiteral("5210"),
                         QStringLiteral("2107"), QStringLiteral("可刷入")}},
        ChangedFileCase{"a foreign load replaced by a fitting file",
                        kForeign,
                        kFittingOther,
                        false,
                        QStringLiteral("写入完成"),
                        {checksumOf(kFittingOther), QStringLiteral("054C"), QStringLiteral("5210"),
                         QStringLiteral("2109"), QStringLiteral("可刷入")}},
        ChangedFileCase{"another path typed, a fitting file",
                        kFitting,
                        kFittingOther,
                        true,
                        QStringLiteral("写入完成"),
                        {checksumOf(kFittingOther), QStringLiteral("054C"), QStringLiteral("5210"),
                         QStringLiteral("2109"), QStringLiteral("可刷入")}}));

// The bytes are read before their identity is judged: a file that cannot be
// read, or that a load would refuse as too large, says so even after a load
// that does not fit, and the labels keep that load.
TEST_F(FlashFixture, AFileThatCannotBeTakenIsRefusedBeforeAnyIdentity)
{
    openWithController();
    load(writeFile(QStringLiteral("foreign.bin"), kForeign));
    ASSERT_EQ(text("Label24"), QStringLiteral("错误"));
    const QString missing = folder.filePath(QStringLiteral("missing.bin"));
    const QString tooLong = writeFile(QStringLiteral("long.bin"), patternFile(65537));

    child<QLineEdit>("Edit1")->setText(missing);
    pressFlash();
    EXPECT_EQ(dialogs.errors, std::vector<QString>{QStringLiteral("Cannot open file ") + missing});
    EXPECT_THAT(messages(), IsEmpty());

    child<QLineEdit>("Edit1")->setText(tooLong);
    pressFlash();
    EXPECT_THAT(messages(), ElementsAre(QStringLiteral("加载的文件过大")));
    EXPECT_EQ(child<QProgressBar>("ProgressBar1")->maximum(), 65537);
    EXPECT_EQ(text("lVID_ISP"), QStringLiteral("1111"));
    EXPECT_EQ(text("lPID_ISP"), QStringLiteral("2222"));
    EXPECT_TRUE(controller->wireLog().empty());
    EXPECT_TRUE(allEnabled(true));
}

// A file that did not change is not loaded again: what came into the buffer
// after its load (here the address block at 128..197) stays.
TEST_F(FlashFixture, AnUnchangedFileIsNotLoadedAgain)
{
    openWithController();
    const QString path = writeFile(QStringLiteral("image.bin"), kFitting);
    load(path);
    child<QPushButton>("BeginISP")->click();
    const QStringList labels{text("lchecksum"), text("lVID_ISP"), text("lPID_ISP"), text("lVerISP"),
                             text("Label24")};
    const auto block = window->ImageBuffer().range(128, 70);
    const Bytes blockBefore(block.begin(), block.end());
    ASSERT_NE(blockBefore, toBytes(kFitting.mid(128, 70))) << "the address block is in place";
    pressFlash();
    ASSERT_TRUE(waitForFlashEnd());

    EXPECT_THAT(messages(), ElementsAre(QStringLiteral("写入完成")));
    const auto after = window->ImageBuffer().range(128, 70);
    EXPECT_EQ(Bytes(after.begin(), after.end()), blockBefore);
    EXPECT_EQ((QStringList{text("lchecksum"), text("lVID_ISP"), text("lPID_ISP"), text("lVerISP"),
                           text("Label24")}),
              labels);
    EXPECT_EQ(dataOnWire(*controller), toBytes(kFitting));
}

struct EmptyCase
{
    const char* what;
    bool loadedEmpty; // otherwise a fitting file is loaded and then emptied
    bool forced;
    const char* message;
};

void PrintTo(const EmptyCase& empty, std::ostream* out)
{
    *out << empty.what;
}

class EmptyImage : public FlashFixture, public ::testing::WithParamInterface<EmptyCase>
{
};

// A write command of length 0 may erase; the controller sees nothing at all.
TEST_P(EmptyImage, IsRefusedBeforeAnythingIsSent)
{
    const EmptyCase& empty = GetParam();
    openWithController();
    const QString path =
        writeFile(QStringLiteral("image.bin"), empty.loadedEmpty ? QByteArray() : kFitting);
    load(path);
    if (!empty.loadedEmpty)
        writeFile(QStringLiteral("image.bin"), QByteArray());
    child<QCheckBox>("CheckBox2")->setChecked(empty.forced);
    pressFlash();
    ASSERT_TRUE(waitForFlashEnd());

    EXPECT_THAT(messages(), ElementsAre(QString::fromUtf8(empty.message)));
    EXPECT_TRUE(controller->wireLog().empty());
    // The refusal leaves the load on show.
    EXPECT_EQ(text("lchecksum"), empty.loadedEmpty ? QStringLiteral("0000") : checksumOf(kFitting));
    EXPECT_EQ(window->flash().ImageSize(), 0);
    EXPECT_FALSE(window->flash().ReceiveEnabled());
    EXPECT_EQ(window->flash().ReadBackCount(), 0);
    EXPECT_NE(text("Label17"), QStringLiteral("写入......"));
    EXPECT_FALSE(dumpExists());
    EXPECT_FALSE(window->flash().isRunning());
    EXPECT_TRUE(allEnabled(true));
}

// An empty file has no identity: it fits no controller, and forced it is
// still empty. A loaded file emptied since is refused for that change.
INSTANTIATE_TEST_SUITE_P(
    ZeroBytes, EmptyImage,
    ::testing::Values(EmptyCase{"an empty file", true, false, "升级文件和手柄不匹配"},
                      EmptyCase{"an empty file, forced", true, true, "升级文件为空"},
                      EmptyCase{"a file emptied after its load", false, false,
                                "升级文件在加载后已更改，请重新加载文件"},
                      EmptyCase{"a file emptied after its load, forced", false, true,
                                "升级文件在加载后已更改，请重新加载文件"}));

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
        // Too short for an identity of its own: forced, as such a file must be.
        const QByteArray typed = patternFile(4097, 77);
        child<QLineEdit>("Edit1")->setText(writeFile(QStringLiteral("typed.bin"), typed));
        child<QCheckBox>("CheckBox2")->setChecked(true);
        if (corruptTail) {
            // Byte 2 of the 129th reply: device address 0x100 + 4097, past the image.
            controller->setMisbehaviour({.corruptReadReply = sim::ReplyCorruption{128, 2, 0x01}});
        }
        pressFlash();
        ASSERT_TRUE(waitForFlashEnd());

        ASSERT_FALSE(commandsOnWire(*controller).empty()) << "nothing was written";
        EXPECT_THAT(commandsOnWire(*controller).front(), writeCommand(0x100, 4097, 129));
        const QByteArray written = dump();
        ASSERT_EQ(written.size(), 256 + 4128);
        QByteArray tail = loaded.mid(256 + 4097, 31);
        if (corruptTail)
            tail[0] = static_cast<char>(tail[0] ^ 0x01);
        EXPECT_EQ(written.mid(256 + 4097), tail);
        EXPECT_THAT(messages(), ElementsAre(corruptTail ? QStringLiteral("校验失败，请重新刷机")
                                                        : QStringLiteral("写入完成")));
        closeAndUnplug();
    }
}

} // namespace
} // namespace qxt::test
