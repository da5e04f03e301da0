#include "app/cli/VendorIdSetting.h"
#include "settings/IniSettingsStore.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace qxt::test {
namespace {

// What the settings file holds, and the vendor ID the command line then looks for.
struct VendorIdCase
{
    const char* name;
    const char* file; // nullptr: no settings file at all
    std::int32_t vendorId;
};

void PrintTo(const VendorIdCase& row, std::ostream* out)
{
    *out << row.name;
}

const VendorIdCase VendorIdCases[] = {
    {"no_file", nullptr, 0x054C},
    {"saved_in_the_window", "[BT]\nVID=\"1234\"\n[BT2]\nVID=\"054C\"\n", 0x1234},
    {"lower_case_hex", "[BT]\nVID=\"abcd\"\n", 0xABCD},
    {"only_the_start_up_key", "[BT2]\nVID=\"2345\"\n", 0x2345},
    {"not_hex_falls_back", "[BT]\nVID=\"12G4\"\n[BT2]\nVID=\"3456\"\n", 0x3456},
    {"too_long_falls_back", "[BT]\nVID=\"12345\"\n", 0x054C},
    {"empty_falls_back", "[BT]\nVID=\"\"\n", 0x054C},
    {"an_integer_is_no_vendor_id", "[BT]\nVID=4660\n", 0x054C},
};

class VendorIdSettingTest : public ::testing::TestWithParam<VendorIdCase>
{
};

TEST_P(VendorIdSettingTest, TheStoredTextCountsOnlyWhenItIsAVendorId)
{
    const VendorIdCase& row = GetParam();
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("settings.ini"));
    if (row.file) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(row.file);
    }
    IniSettingsStore store(path);
    EXPECT_EQ(cli::storedVendorId(store), row.vendorId);
    // Read only: the command line leaves the tool's file as it was.
    QFile after(path);
    EXPECT_EQ(after.open(QIODevice::ReadOnly) ? after.readAll() : QByteArray(),
              QByteArray(row.file ? row.file : ""));
}

INSTANTIATE_TEST_SUITE_P(Settings, VendorIdSettingTest, ::testing::ValuesIn(VendorIdCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace qxt::test
