#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <map>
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
// broken quotes or escapes, invalid UTF-8), and any file above MaxFileSize.
// Comments are not kept; toBytes() writes the header it is given instead.
// Parsing takes time in proportion to the size of the file times the logarithm
// of its number of values, and lookups and setValue() that logarithm, whatever
// the names: so a huge or hostile hand-made file cannot stall the window.
class IniDocument
{
public:
    using Value = std::variant<QString, std::int32_t>;

    // Far above any real settings file (a few hundred bytes); a file this
    // large is not ours and is left alone like one that does not parse.
    static constexpr qsizetype MaxFileSize = 1024 * 1024;

    // The document in `bytes`, or nullopt with the reason in *problem.
    static std::optional<IniDocument> parse(const QByteArray& bytes, QString* problem);

    // The file text: the header lines as comments, then every section.
    QByteArray toBytes(const QStringList& headerLines) const;

    // Names that survive a round trip through the file. Section names may not
    // contain "]" or control characters; value names may not contain "=" or
    // control characters, nor start with "[", ";" or "#". Neither may be empty,
    // start or end with white space, or hold half of a UTF-16 surrogate pair
    // (UTF-8 cannot carry it, so the name would read back as another).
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
    // Ordered, not hashed: names chosen to share a hash (qHash without a seed
    // is the same in every process) would turn each lookup into a walk over
    // all of them.
    using Index = std::map<QString, std::size_t>;

    struct Section
    {
        QString name;
        std::vector<Entry> entries;
        Index entryIndex; // by nameKey()
    };

    // Equal exactly for names that compare equal case-insensitively.
    static QString nameKey(const QString& name);

    Section* findSection(const QString& name);
    const Section* findSection(const QString& name) const;
    Section& sectionFor(const QString& name); // added when missing

    std::vector<Section> m_sections;
    Index m_sectionIndex; // by nameKey()
};

} // namespace qxt
