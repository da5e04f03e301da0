#include "common/HexText.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace qxt {
namespace {

TEST(HexTextToInt, FollowsTheHistoricalRules)
{
    struct Case
    {
        const char* text; // UTF-8
        std::int32_t value;
    };
    constexpr std::int32_t Min = std::numeric_limits<std::int32_t>::min();
    constexpr std::int32_t Max = std::numeric_limits<std::int32_t>::max();
    const Case cases[] = {
        {"", 0},
        {"0", 0},
        {"9", 9},
        {"A", 10},
        {"a", 10},
        {"F", 15},
        {"f", 15},
        {"10", 16},
        {"054C", 0x054C},
        {"00ff", 0xFF},
        {"aBcD", 0xABCD},
        {"7fffffff", Max},
        {"80000000", Min},
        {"ffffffff", -1}, // the same as the error result
        {"FFFFFFFE", -2},
        // Nine to sixteen digits: only the last eight count.
        {"123456789", 0x23456789},
        {"f00000000", 0},
        {"0123456789abcdef", std::int32_t(0x89ABCDEFu)},
        {"fedcba9876543210", 0x76543210},
        // Seventeen characters lie outside the defined range.
        {"10000000000000000", -1},
        {"00000000000000001", -1},
        {"g", -1},
        {"1g", -1},
        {" 1", -1},
        {"1 ", -1},
        {"-1", -1},
        {"+1", -1},
        {"0x1", -1},
        {"\xd9\xa3", -1},     // an Arabic-Indic digit
        {"\xef\xbc\xa1", -1}, // a full-width A
    };
    for (const Case& c : cases)
        EXPECT_EQ(HexTextToInt(QString::fromUtf8(c.text)), c.value) << '"' << c.text << '"';
}

} // namespace
} // namespace qxt
