/*
 * Reads and writes settings text made of [section] headers and name=value lines, where a value is
 * a 32-bit integer or a text. parse stops at the first error, so a caller gets a complete document
 * or a problem text. Sections and entries are listed in order of first appearance, and indexes
 * keyed by the case-folded name lead into those lists. toBytes writes the same order back;
 * comments and blank lines are not kept.
 */
#include "settings/IniDocument.h"

#include "common/HexText.h"

#include <QStringDecoder>

#include <limits>

namespace qxt {

namespace {

bool isControl(QChar c)
{
    return c.unicode() < 0x20 || c.unicode() == 0x7F;
}

bool hasControl(const QString& text)
{
    for (const QChar c : text) {
        if (isControl(c))
            return true;
    }
    return false;
}

// A high half directly followed by a low half is stepped over as one pair. A half standing alone
// has no UTF-8 form, so a name holding one could not be written.
bool hasLoneSurrogate(const QString& text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i;
        else if (c.isSurrogate())
            return true;
    }
    return false;
}

// Pads to four digits, since hexEscape reads exactly four: U+0001 followed by the letter A becomes
// \x0001A and reads back right. toUpper applies to the digits alone, because unescaped knows only
// the lower-case x.
QString escapeCodeUnit(QChar c)
{
    return QStringLiteral("\\x") +
           QStringLiteral("%1").arg(c.unicode(), 4, 16, QLatin1Char('0')).toUpper();
}

// Quotes make a text a text even when it looks like a number, so the type
// survives the file; escapes keep line breaks and stray surrogates intact.
QString quoted(const QString& text)
{
    QString out;
    out.reserve(text.size() + 2);
    out += QLatin1Char('"');
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == QLatin1Char('"'))
            out += QStringLiteral("\\\"");
        else if (c == QLatin1Char('\\'))
            out += QStringLiteral("\\\\");
        else if (c == QLatin1Char('\n'))
            out += QStringLiteral("\\n");
        else if (c == QLatin1Char('\r'))
            out += QStringLiteral("\\r");
        else if (c == QLatin1Char('\t'))
            out += QStringLiteral("\\t");
        else if (isControl(c))
            out += escapeCodeUnit(c);
        else if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            out += c;
            // The increment passes the low half too, or the next turn would escape it as a lone
            // one.
            out += text[++i];
        } else if (c.isSurrogate())
            out += escapeCodeUnit(c); // UTF-8 cannot carry a lone half of a pair
        else
            out += c;
    }
    out += QLatin1Char('"');
    return out;
}

// The four hexadecimal digits of a \x escape from raw[i] on; `i` ends past them.
std::optional<QChar> hexEscape(QStringView raw, qsizetype& i, QString* problem)
{
    char16_t unit = 0;
    for (int k = 0; k < 4; ++k) {
        const int digit = i < raw.size() ? hexDigitValue(raw[i]) : -1;
        if (digit < 0) {
            *problem = QStringLiteral("\\x needs four hexadecimal digits");
            return std::nullopt;
        }
        unit = static_cast<char16_t>(unit * 16 + digit);
        ++i;
    }
    return QChar(unit);
}

// What the escape just past a backslash, at raw[i], stands for; `i` ends past it.
std::optional<QChar> unescaped(QStringView raw, qsizetype& i, QString* problem)
{
    if (i >= raw.size()) {
        *problem = QStringLiteral("missing closing quote");
        return std::nullopt;
    }
    const QChar escape = raw[i++];
    switch (escape.unicode()) {
    case u'"':
        return QLatin1Char('"');
    case u'\\':
        return QLatin1Char('\\');
    case u'n':
        return QLatin1Char('\n');
    case u'r':
        return QLatin1Char('\r');
    case u't':
        return QLatin1Char('\t');
    case u'x':
        return hexEscape(raw, i, problem);
    default:
        *problem = QStringLiteral("unknown escape \\%1").arg(escape);
        return std::nullopt;
    }
}

// Needs raw to start with a quote, which parseValue has checked. Only an unescaped quote ends the
// text, and nothing may follow it: "a\"b" gives a"b, while "a" b is an error.
std::optional<QString> unquoted(QStringView raw, QString* problem)
{
    QString text;
    qsizetype i = 1; // past the opening quote
    for (;;) {
        if (i >= raw.size()) {
            *problem = QStringLiteral("missing closing quote");
            return std::nullopt;
        }
        const QChar c = raw[i++];
        if (c == QLatin1Char('"'))
            break;
        if (c != QLatin1Char('\\')) {
            text += c;
            continue;
        }
        const auto character = unescaped(raw, i, problem);
        if (!character)
            return std::nullopt;
        text += *character;
    }
    if (i != raw.size()) {
        *problem = QStringLiteral("text after the closing quote");
        return std::nullopt;
    }
    return text;
}

// Gives no number for what is not plain decimal or does not fit 32 bits, and parseValue then keeps
// it as text: -5 is a number, +5 and 2147483648 are texts. The digits are checked first because
// toLongLong alone would take the plus sign.
std::optional<std::int32_t> bareInteger(QStringView raw)
{
    const qsizetype start = raw.startsWith(QLatin1Char('-')) ? 1 : 0;
    if (raw.size() == start)
        return std::nullopt;
    for (qsizetype i = start; i < raw.size(); ++i) {
        if (raw[i] < QLatin1Char('0') || raw[i] > QLatin1Char('9'))
            return std::nullopt;
    }
    bool ok = false;
    const qlonglong number = raw.toLongLong(&ok);
    if (!ok || number < std::numeric_limits<std::int32_t>::min() ||
        number > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    return static_cast<std::int32_t>(number);
}

std::optional<IniDocument::Value> parseValue(QStringView raw, QString* problem)
{
    if (raw.startsWith(QLatin1Char('"'))) {
        auto text = unquoted(raw, problem);
        if (!text)
            return std::nullopt;
        return IniDocument::Value(*text);
    }
    if (const auto number = bareInteger(raw))
        return IniDocument::Value(*number);
    // Text without quotes is taken as it stands, backslashes included, and nothing after the
    // equals sign gives an empty text. toBytes will write either with quotes.
    return IniDocument::Value(raw.toString());
}

} // namespace

std::optional<IniDocument> IniDocument::parse(const QByteArray& bytes, QString* problem)
{
    if (bytes.size() > MaxFileSize) {
        *problem = QStringLiteral("larger than %1 bytes").arg(MaxFileSize);
        return std::nullopt;
    }
    QStringDecoder decoder(QStringDecoder::Utf8); // skips a leading byte-order mark
    const QString text = decoder.decode(bytes);
    if (decoder.hasError()) {
        *problem = QStringLiteral("not valid UTF-8");
        return std::nullopt;
    }

    IniDocument document;
    // Points into the document's list of sections, which may move when one is added. The header
    // branch, the only place here that adds one, sets it anew at once.
    Section* current = nullptr;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (qsizetype index = 0; index < lines.size(); ++index) {
        const auto fail = [&](const QString& reason) {
            *problem = QStringLiteral("line %1: %2").arg(index + 1).arg(reason);
            return std::nullopt;
        };
        const QString line = lines[index].trimmed(); // also drops the CR of CRLF
        // Only the start of a line can make it a comment: in a=1 ; x the value is the text "1 ;
        // x", not the number 1.
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')) ||
            line.startsWith(QLatin1Char('#')))
            continue;

        if (line.startsWith(QLatin1Char('['))) {
            if (!line.endsWith(QLatin1Char(']')))
                return fail(QStringLiteral("section header without \"]\""));
            const QString name = line.mid(1, line.size() - 2).trimmed();
            if (!isSectionName(name))
                return fail(QStringLiteral("bad section name"));
            // A section given twice is merged: nothing in it is lost.
            current = &document.sectionFor(name);
            continue;
        }

        // The first equals sign splits the line, so a=b=c gives a the value b=c.
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals < 0)
            return fail(QStringLiteral("neither a section, a value nor a comment"));
        if (!current)
            return fail(QStringLiteral("value outside a section"));
        const QString name = line.left(equals).trimmed();
        if (!isValueName(name))
            return fail(QStringLiteral("bad value name"));
        // Which of two values would be meant is unknown, and writing back
        // would drop one of them.
        const auto [slot, isNew] = current->entryIndex.try_emplace(nameKey(name), 0);
        if (!isNew)
            return fail(QStringLiteral("value \"%1\" given twice").arg(name));
        QString valueProblem;
        const auto value = parseValue(QStringView(line).mid(equals + 1).trimmed(), &valueProblem);
        if (!value)
            return fail(valueProblem);
        // The slot held 0 only while the value was parsed. The entry's real index is the list's
        // size before the push below.
        slot->second = current->entries.size();
        current->entries.push_back(Entry{name, *value});
    }
    return document;
}

// Names go out without escapes, so they have to pass isSectionName or isValueName before they are
// added. A header line must hold no line break, as only its start gets the semicolon.
QByteArray IniDocument::toBytes(const QStringList& headerLines) const
{
    QString out;
    for (const QString& line : headerLines)
        out += line.isEmpty() ? QStringLiteral(";\n") : QStringLiteral("; %1\n").arg(line);
    for (const Section& section : m_sections) {
        out += QStringLiteral("\n[%1]\n").arg(section.name);
        for (const Entry& entry : section.entries) {
            out += entry.name;
            out += QLatin1Char('=');
            if (const auto* number = std::get_if<std::int32_t>(&entry.value))
                out += QString::number(*number);
            else
                out += quoted(std::get<QString>(entry.value));
            out += QLatin1Char('\n');
        }
    }
    return out.toUtf8();
}

// Accepts what toBytes can write plainly and parse reads back unchanged: parse trims names, and a
// line feed would break the header in two.
bool IniDocument::isSectionName(const QString& name)
{
    return !name.isEmpty() && name == name.trimmed() && !name.contains(QLatin1Char(']')) &&
           !hasControl(name) && !hasLoneSurrogate(name);
}

// An equals sign would end the name early, and a leading [, ; or # would turn the line into a
// header or a comment. Further on these three are allowed, so a[0] passes.
bool IniDocument::isValueName(const QString& name)
{
    return !name.isEmpty() && name == name.trimmed() && !name.contains(QLatin1Char('=')) &&
           !name.startsWith(QLatin1Char('[')) && !name.startsWith(QLatin1Char(';')) &&
           !name.startsWith(QLatin1Char('#')) && !hasControl(name) && !hasLoneSurrogate(name);
}

bool IniDocument::hasSection(const QString& section) const
{
    return findSection(section) != nullptr;
}

void IniDocument::addSection(const QString& section)
{
    sectionFor(section);
}

// Null for an unknown section as for an unknown name. The pointer leads into the document's own
// list, so don't keep it across a call that changes the document.
const IniDocument::Value* IniDocument::value(const QString& section, const QString& name) const
{
    const Section* found = findSection(section);
    if (!found)
        return nullptr;
    const auto entry = found->entryIndex.find(nameKey(name));
    return entry == found->entryIndex.end() ? nullptr : &found->entries[entry->second].value;
}

void IniDocument::setValue(const QString& section, const QString& name, const Value& value)
{
    Section& found = sectionFor(section);
    // The list's size is the index the push below will fill. An existing entry keeps its place and
    // first spelling; only its value is replaced.
    const auto [slot, isNew] = found.entryIndex.try_emplace(nameKey(name), found.entries.size());
    if (isNew)
        found.entries.push_back(Entry{name, value});
    else
        found.entries[slot->second].value = value;
}

QString IniDocument::nameKey(const QString& name)
{
    // Per code point, as QString::compare(Qt::CaseInsensitive) folds.
    QString key;
    key.reserve(name.size());
    // Whole code points are folded, since half of a pair has no case of its own: U+10400 folds to
    // U+10428, which goes into the key as D801 DC28. One code point gives exactly one, so ß and ss
    // stay different names.
    for (const char32_t codePoint : name.toUcs4()) {
        const char32_t folded = QChar::toCaseFolded(codePoint);
        if (QChar::requiresSurrogates(folded)) {
            key += QChar(QChar::highSurrogate(folded));
            key += QChar(QChar::lowSurrogate(folded));
        } else {
            key += QChar(char16_t(folded));
        }
    }
    return key;
}

IniDocument::Section* IniDocument::findSection(const QString& name)
{
    const auto found = m_sectionIndex.find(nameKey(name));
    return found == m_sectionIndex.end() ? nullptr : &m_sections[found->second];
}

const IniDocument::Section* IniDocument::findSection(const QString& name) const
{
    // The cast lets one search serve both overloads; it holds only as long as the non-const one
    // changes nothing.
    return const_cast<IniDocument*>(this)->findSection(name);
}

// The first spelling stays: after Main, a call with MAIN returns Main's section. Don't keep the
// reference once another section is added.
IniDocument::Section& IniDocument::sectionFor(const QString& name)
{
    const auto [slot, isNew] = m_sectionIndex.try_emplace(nameKey(name), m_sections.size());
    if (isNew)
        m_sections.push_back(Section{name, {}, {}});
    return m_sections[slot->second];
}

} // namespace qxt
