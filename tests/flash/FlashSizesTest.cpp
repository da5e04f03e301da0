// Flashing files of the sizes at the edges of the chunking and of the buffer,
// through the window, checked on the wire, in "test.bin" and in the labels.

#include "FlashFixture.h"

#include <gmock/gmock.h>

namespace qxt::test {
namespace {

using ::testing::ElementsAre;

struct SizeCase
{
    qsizetype size;
    std::size_t reports; // data reports and read-back reports
};

void PrintTo(const SizeCase& sizeCase, std::ostream* out)
{
    *out << sizeCase.size << " bytes";
}

class FlashSizes : public FlashFixture, public ::testing::WithParamInterface<SizeCase>
{
};

// A file that ends before the identity's six bytes has no identity and fits no
// controller: 强制升级 writes it. One that holds them, 5,894 bytes, fits.
TEST_P(FlashSizes, WritesReadsBackDumpsAndComparesWholeChunks)
{
    const auto [size, reports] = GetParam();
    const bool carriesIdentity = size >= qsizetype(kShortestWithIdentity);
    openWithController();
    if (!carriesIdentity)
        child<QCheckBox>("CheckBox2")->setChecked(true);
    const QByteArray file = firmwareFile(size);
    load(writeFile(QStringLiteral("image.bin"), file));
    EXPECT_EQ(text("lVerISP"), carriesIdentity ? QStringLiteral("2107") : QStringLiteral(" "));
    EXPECT_EQ(text("Label24"), carriesIdentity ? QStringLiteral("可刷入") : QStringLiteral("错误"));
    pressFlash();
    ASSERT_TRUE(waitForFlashEnd());

    const std::uint16_t length = static_cast<std::uint16_t>(size);
    EXPECT_THAT(commandsOnWire(*controller),
                ElementsAre(writeCommand(0x100, length, reports),
                            readCommand(0x100, length, size == 0 ? 1 : reports), identityRead()));
    EXPECT_THAT(messages(), ElementsAre(QStringLiteral("写入完成")));
    EXPECT_EQ(window->flash().ReadBackCount(),
              qint32(257 + 32 * std::max<std::size_t>(reports, 1)));

    // The dump: 256 zero bytes, then every byte that came back, whole chunks.
    const std::size_t chunks = std::max<std::size_t>(reports, 1);
    const QByteArray written = dump();
    ASSERT_EQ(written.size(), qsizetype(256 + 32 * chunks));
    EXPECT_EQ(written.left(256), QByteArray(256, '\0'));
    EXPECT_EQ(written.mid(256, size), file);
    // Past the image, the last chunk carried what the buffer held there: zero.
    EXPECT_EQ(written.mid(256 + size), QByteArray(written.size() - 256 - size, '\0'));
    EXPECT_EQ(toBytes(written.mid(256)), controller->memory(0x100, 32 * chunks));

    if (size == 65280) {
        EXPECT_EQ(window->ImageBuffer()[0xFFFF], std::uint8_t(file.back()));
        EXPECT_EQ(window->ReadBackBuffer()[0xFFFF], std::uint8_t(file.back()));
    }
    // A file that ends before the identity block leaves the controller's own.
    const char* version = carriesIdentity ? "2107" : "2105";
    EXPECT_EQ(text("lVerFW"), QLatin1String(version));
    EXPECT_EQ(text("Label17"), QStringLiteral("校验......"));
    EXPECT_TRUE(allEnabled(true));
}

INSTANTIATE_TEST_SUITE_P(EdgeSizes, FlashSizes,
                         ::testing::Values(SizeCase{1, 1}, SizeCase{4096, 128}, SizeCase{4097, 129},
                                           SizeCase{0x1706, 185}, SizeCase{6000, 188},
                                           SizeCase{65280, 2040}));

TEST_F(FlashFixture, FileOneByteTooLargeIsRefusedWithAnEmptyBar)
{
    openWithController();
    const QByteArray file = firmwareFile(65281);
    load(writeFile(QStringLiteral("large.bin"), file));
    ASSERT_EQ(text("lVerISP"), QStringLiteral("2107"));
    pressFlash();

    EXPECT_THAT(messages(), ElementsAre(QStringLiteral("加载的文件过大")));
    EXPECT_TRUE(commandsOnWire(*controller).empty());
    EXPECT_EQ(child<QProgressBar>("ProgressBar1")->maximum(), 65281);
    EXPECT_EQ(child<QProgressBar>("ProgressBar1")->value(), 0);
    EXPECT_EQ(window->flash().ImageSize(), 65281);
    // ImageBuffer still holds the load (file byte k at index k), not the flash placement.
    EXPECT_EQ(window->ImageBuffer()[0x100], std::uint8_t(file[0x100]));
    EXPECT_EQ(window->ImageBuffer()[65280], std::uint8_t(file[65280]));
    EXPECT_FALSE(dumpExists());
    EXPECT_FALSE(window->flash().isRunning());
    EXPECT_TRUE(allEnabled(true));
}

} // namespace
} // namespace qxt::test
