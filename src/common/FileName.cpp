/*
 * Converts file names between the bytes the system uses and QString, and takes paths apart or
 * makes them fit to show. A byte that is not part of valid UTF-8 is carried as one UTF-16 unit,
 * EscapeBase plus the byte, instead of being replaced by U+FFFD. The functions that build or split
 * paths work on such strings as text, and printableName() spells the units out for display.
 */
#include "common/FileName.h"

#include <QDir>

#include <climits>
#include <unistd.h>

namespace qxt {

namespace {

constexpr char16_t EscapeBase = 0xDC00;

// Units 0xDC80 to 0xDCFF stand for bytes 0x80 to 0xFF. Lower bytes need no escape, as ASCII is
// valid UTF-8 by itself.
bool isEscapedByte(char16_t unit)
{
    return unit >= EscapeBase + 0x80 && unit <= EscapeBase + 0xFF;
}

// What a lead byte starts: the sequence's length (0: none) and the range
// its second byte must fall in, which rules out overlong forms, encoded
// surrogates and anything past U+10FFFF.
struct Lead
{
    qsizetype length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
};

Lead leadOf(unsigned char lead)
{
    if (lead < 0x80)
        return {1};
    // 0xC0 and 0xC1 fall through to length 0, since they could only start overlong forms of ASCII.
    if (lead >= 0xC2 && lead <= 0xDF)
        return {2};
    // A second byte below 0xA0 would encode something under U+0800, which two bytes already hold.
    if (lead == 0xE0)
        return {3, 0xA0, 0xBF};
    // Must come before the 0xE1 to 0xEF test, which also covers 0xED: from 0xA0 on, the second
    // byte would give surrogates, U+D800 and up.
    if (lead == 0xED)
        return {3, 0x80, 0x9F};
    if (lead >= 0xE1 && lead <= 0xEF)
        return {3};
    if (lead == 0xF0)
        return {4, 0x90, 0xBF};
    if (lead == 0xF4)
        return {4, 0x80, 0x8F};
    if (lead >= 0xF1 && lead <= 0xF3)
        return {4};
    return {0};
}

// The length of the valid UTF-8 sequence at the start of `bytes`, or 0.
qsizetype validSequence(QByteArrayView bytes)
{
    // Reads the first byte unchecked, so `bytes` must not be empty.
    const auto byte = [&](qsizetype index) { return static_cast<unsigned char>(bytes[index]); };
    const Lead lead = leadOf(byte(0));
    if (lead.length <= 1)
        return lead.length;
    // The size is tested first, so that a sequence cut off at the end is refused before its
    // missing bytes are read.
    if (bytes.size() < lead.length || byte(1) < lead.low || byte(1) > lead.high)
        return 0;
    for (qsizetype index = 2; index < lead.length; ++index) {
        if (byte(index) < 0x80 || byte(index) > 0xBF)
            return 0;
    }
    return lead.length;
}

} // namespace

QString fileNameFromBytes(QByteArrayView bytes)
{
    QString name;
    // Enough for any input, as no sequence yields more UTF-16 units than it has bytes.
    name.reserve(bytes.size());
    qsizetype start = 0;
    while (start < bytes.size()) {
        const QByteArrayView rest = bytes.sliced(start);
        // A run of valid sequences goes in one conversion.
        qsizetype run = 0;
        while (run < rest.size()) {
            const qsizetype length = validSequence(rest.sliced(run));
            if (length == 0)
                break;
            run += length;
        }
        name += QString::fromUtf8(rest.first(run));
        start += run;
        // The run stopped at a bad byte. Only that one is escaped and the next is tried as a lead
        // again: 61 E9 62 gives "a", U+DCE9, "b".
        if (start < bytes.size()) {
            name += QChar(char16_t(EscapeBase + static_cast<unsigned char>(bytes[start])));
            ++start;
        }
    }
    return name;
}

QByteArray fileNameBytes(const QString& name)
{
    QByteArray bytes;
    bytes.reserve(name.size());
    qsizetype start = 0;
    // Goes one past the last unit, so that the text after the last escape is written too.
    for (qsizetype index = 0; index <= name.size(); ++index) {
        if (index < name.size() && !isEscapedByte(name.at(index).unicode()))
            continue;
        bytes += QStringView(name).sliced(start, index - start).toUtf8();
        if (index < name.size())
            bytes += static_cast<char>(name.at(index).unicode() - EscapeBase);
        start = index + 1;
    }
    return bytes;
}

QString absoluteFileName(const QString& path)
{
    if (path.startsWith(QLatin1Char('/')))
        return QDir::cleanPath(path);
    // The folder is fetched as bytes and converted like any other name, so a folder that is not
    // valid UTF-8 gets the same escapes.
    char folder[PATH_MAX];
    const QString current = ::getcwd(folder, sizeof folder) ? fileNameFromBytes(folder) : QString();
    return QDir::cleanPath(current + QLatin1Char('/') + path);
}

QString folderOfFileName(const QString& path)
{
    const QString absolute = absoluteFileName(path);
    const qsizetype slash = absolute.lastIndexOf(QLatin1Char('/'));
    // A slash at index 0 means the file lies in the root, where first(0) would give an empty
    // folder.
    return slash <= 0 ? QStringLiteral("/") : absolute.first(slash);
}

QString baseOfFileName(const QString& path)
{
    // Without a slash, lastIndexOf() gives -1 and the whole path is returned; a path ending in a
    // slash gives an empty name.
    return path.sliced(path.lastIndexOf(QLatin1Char('/')) + 1);
}

QString printableName(const QString& name)
{
    // For display only: a backslash in the name is not doubled, so the result cannot be turned
    // back into the name.
    QString shown;
    shown.reserve(name.size());
    for (const QChar c : name) {
        const char16_t unit = c.unicode();
        if (isEscapedByte(unit)) {
            // Shows the original byte in two hex digits: U+DCE9 becomes \xe9.
            shown +=
                QStringLiteral("\\x%1").arg(unsigned(unit - EscapeBase), 2, 16, QLatin1Char('0'));
        } else if (unit == u'\n') {
            shown += QStringLiteral("\\n");
        } else if (unit == u'\r') {
            shown += QStringLiteral("\\r");
        } else if (unit == u'\t') {
            shown += QStringLiteral("\\t");
        } else if (unit < 0x20 || (unit >= 0x7F && unit < 0xA0)) {
            shown += QStringLiteral("\\x%1").arg(unsigned(unit), 2, 16, QLatin1Char('0'));
        } else {
            shown += c;
        }
    }
    return shown;
}

} // namespace qxt
