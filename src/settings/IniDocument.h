#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

namespace qxt {

// The settings file's contents: sections of named values, each value a text or
// a 32-bit integer, in file order. Names compare case-insensitively and keep
// the spelling they were first stored with.
//
// The file format is a strict INI dialect:
//   ; comment            (also "#"; blank lines are ignored)
//   [Section]
//   Name="text"          texts in double quotes, with \" \\ \n \r \t \xHHHH escapes
//   Name=-1062166528     a bare decimal in the 32-bit signed range is an integer
//   Name=054C            any other bare value is a text (for hand-edited files)
// UTF-8, an optional byte-order mark, LF or CRLF line ends.
//
// parse() refuses anything it could not write back without losing a setting
// (a line it does not understand, a value outside a section, a name given twice,
// broken quotes or escapes, invalid UTF-8). Comments are not kept; toBytes()
// writes the header it is given instead.
class IniDocument
{
public:
    using Value = std::variant<QString, std::int32_t>;

    // The document in `bytes`, or nullopt with the reason in *problem.
    static std::optional<IniDocument> parse(const QByteArray& bytes, QString* problem);

    // The file text: the header lines as comments, then every section.
    QByteArray toBytes(const QStringList& headerLines) const;

    // Names that survive a round trip through the file. Section names may not
    // contain "]" or control characters; value names may not contain "=" or
    // control characters, nor start with "[", ";" or "#". Neither may be empty
    // or start or end with white space.
    static bool isSectionName(const QString& name);
    static bool isValueName(const QString& name);

    bool hasSection(const QString& section) const;
    // Appends an empty section unless one of that name exists.
    void addSection(const QString& section);

    // The value, or nullptr when the section or the value is missing.
    const Value* value(const QString& section, const QString& name) const;
    // Replaces the value in place, or appends it (and the section) when missing.
    void setValue(const QString& section, const QString& name, const Value& value);

private:
    struct Entry
    {
        QString name;
        Value value;
    };
    struct Section
    {
        QString name;
        std::vector<Entry> entries;
    };

    Section* findSection(const QString& name);
    const Section* findSection(const QString& name) const;

    std::vector<Section> m_sections;
};

} // namespace qxt
