// Files that are not what they seem: "test.bin" on a full disk and under a
// planted symlink (the previous dump or the link's target are never damaged,
// and a dump that could not land is said before the write), and a FIFO or a device chosen as the
// firmware (refused at once instead of hanging the window).

#include "FlashFixture.h"

#include <QDir>
#include <gmock/gmock.h>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

namespace qxt::test {
namespace {

using ::testing::ElementsAre;

// Regular files of this process may not grow beyond `bytes` while it lives,
// and a write past that fails with EFBIG instead of a signal: a full disk
// without root or a small file system.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        m_handler = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &m_previous);
        const rlimit limit{bytes, m_previous.rlim_max};
        EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_previous);
        std::signal(SIGXFSZ, m_handler);
    }

private:
    rlimit m_previous{};
    void (*m_handler)(int) = nullptr;
};

class UnusualFiles : public FlashFixture
{
protected:
    QString dumpPath() const { return folder.filePath(QStringLiteral("test.bin")); }
    QStringList folderEntries() const
    {
        return QDir(folder.path()).entryList(QDir::Files | QDir::Hidden | QDir::System);
    }
};

// A disk with no room for the dump is found before anything is sent: the
// try leaves nothing behind, and the previous dump stays whole.
TEST_F(UnusualFiles, AFullDiskIsFoundBeforeTheWriteAndKeepsThePreviousDump)
{
    openWithController();
    const QByteArray image = firmwareFile(kImageSize);
    load(writeFile(QStringLiteral("image.bin"), image));
    const QByteArray previous(4000, '\x5A');
    writeFile(QStringLiteral("test.bin"), previous);
    {
        FileSizeLimit full(previous.size());
        pressFlash();
        ASSERT_TRUE(waitForFlashEnd());
    }
    EXPECT_THAT(
        dialogs.errors,
        ElementsAre(
            QStringLiteral("Cannot create file %1").arg(QDir::toNativeSeparators(dumpPath()))));
    EXPECT_EQ(dump(), previous);
    EXPECT_THAT(folderEntries(),
                ElementsAre(QStringLiteral("image.bin"), QStringLiteral("test.bin")));
    EXPECT_TRUE(commandsOnWire(*controller).empty()) << "the controller was written";
    EXPECT_TRUE(dialogs.messages.empty());
}

TEST_F(UnusualFiles, APlantedSymlinkIsReplacedAndItsTargetStaysUntouched)
{
    QTemporaryDir elsewhere;
    const QString victim = elsewhere.filePath(QStringLiteral("precious"));
    {
        QFile file(victim);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("do not overwrite");
    }
    ASSERT_TRUE(QFile::link(victim, dumpPath()));

    openWithController();
    const QByteArray image = firmwareFile(kImageSize);
    load(writeFile(QStringLiteral("image.bin"), image));
    pressFlash();
    ASSERT_TRUE(waitForFlashEnd());

    EXPECT_THAT(messages(), ElementsAre(QStringLiteral("写入完成")));
    EXPECT_TRUE(dialogs.errors.empty());
    EXPECT_FALSE(QFileInfo(dumpPath()).isSymLink());
    EXPECT_EQ(dump().size(), 256 + kImageSize);
    EXPECT_EQ(dump().mid(256), image);
    QFile target(victim);
    ASSERT_TRUE(target.open(QIODevice::ReadOnly));
    EXPECT_EQ(target.readAll(), "do not overwrite");
}

// A FIFO without a writer would block open(2) for ever, /dev/zero never ends:
// both are refused like a file that cannot be opened, by the load and by the
// flash, which reads Edit1's file again. Nothing is sent.
TEST_F(UnusualFiles, AFifoOrADeviceIsRefusedByTheLoadAndTheFlashWithoutHanging)
{
    const QString fifo = folder.filePath(QStringLiteral("fifo.bin"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    openWithController();
    const QString good = writeFile(QStringLiteral("image.bin"), firmwareFile(kImageSize));
    load(good);
    const QString checksum = text("lchecksum");
    for (const QString& path : {fifo, QStringLiteral("/dev/zero")}) {
        SCOPED_TRACE(path.toStdString());
        const std::vector<QString> refused{QStringLiteral("Cannot open file ") + path};
        dialogs.errors.clear();
        load(path);
        EXPECT_EQ(dialogs.errors, refused);
        EXPECT_EQ(child<QLineEdit>("Edit1")->text(), path);
        EXPECT_EQ(text("lchecksum"), checksum);

        dialogs.errors.clear();
        pressFlash();
        EXPECT_EQ(dialogs.errors, refused);
        EXPECT_TRUE(messages().empty());
        EXPECT_TRUE(commandsOnWire(*controller).empty());
        EXPECT_FALSE(window->flash().isRunning());
    }
}

} // namespace
} // namespace qxt::test
