/*
 * Two tables of raw byte strings check the conversion of file names to QString and back, and the
 * text shown for them. Both tables enter through fileNameFromBytes, so the printable forms also
 * depend on how it carries bytes that are not UTF-8.
 */
#include "common/FileName.h"

#include <QFile>

#include <gtest/gtest.h>

namespace qxt {
namespace {

// Every byte string comes back as it went, and a name that is valid UTF-8
// reads as Qt reads it.
TEST(FileName, BytesComeBackAsTheyWent)
{
    struct Case
    {
        const char* name;
        QByteArray bytes;
        bool utf8;
    };
    // The false rows each break a different UTF-8 rule: C0 AF spells '/' (2F) in two bytes, ED A0
    // 80 encodes the surrogate D800, and F4 90 80 80 encodes 110000, just past 10FFFF.
    const Case cases[] = {
        {"plain", "firmware.bin", true},
        {"chinese", "固件.bin", true},
        {"four_bytes", "\xf0\x9f\x8e\xae.bin", true},
        {"not_utf8", "\xff.bin", false},
        {"utf8_of_the_replacement_character", "\xef\xbf\xbd.bin", true},
        {"overlong_slash", "\xc0\xaf", false},
        {"encoded_surrogate", "\xed\xa0\x80", false},
        {"cut_short", "a\xe5\x86", false},
        {"past_the_last_code_point", "\xf4\x90\x80\x80", false},
        {"latin1", "caf\xe9", false},
    };
    for (const Case& row : cases) {
        const QString name = fileNameFromBytes(row.bytes);
        EXPECT_EQ(fileNameBytes(name), row.bytes) << row.name;
        if (row.utf8) {
            EXPECT_EQ(name, QFile::decodeName(row.bytes)) << row.name;
        } else {
            // Qt's decoding puts U+FFFD for bad bytes, which cannot be turned back, so an equal
            // name would have lost them.
            EXPECT_NE(name, QFile::decodeName(row.bytes)) << row.name;
        }
    }
    // The two names that Qt makes one stay two.
    EXPECT_NE(fileNameFromBytes("\xff.bin"), fileNameFromBytes("\xef\xbf\xbd.bin"));
}

TEST(FileName, APrintableNameHoldsNoControlCharacter)
{
    struct Case
    {
        QByteArray bytes;
        const char* shown;
    };
    // C2 9B is valid UTF-8 for the control character U+009B and shows as its code point, \x9b; a
    // stray FF shows as the byte itself.
    const Case cases[] = {
        {"dumps", "dumps"},        {"固件", "固件"},          {"a\nb", "a\\nb"},
        {"a\r\tb", "a\\r\\tb"},    {"\x1b[2J", "\\x1b[2J"},   {"del\x7f", "del\\x7f"},
        {"c1\xc2\x9b", "c1\\x9b"}, {"\xff.bin", "\\xff.bin"},
    };
    for (const Case& row : cases)
        EXPECT_EQ(printableName(fileNameFromBytes(row.bytes)).toStdString(), row.shown)
            << row.bytes.toStdString();
}

} // namespace
} // namespace qxt
