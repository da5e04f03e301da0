#pragma once

#include <QJsonObject>
#include <QString>

#include <memory>

namespace qxt {

// The station's record: a file of JSON lines that only ever grows. Each
// line goes in one write() of an O_APPEND descriptor and is synced before
// the next, so a crash loses at most the line being written, other writers
// of the file never tear it, and a log shipper tailing it reads whole lines.
class StationLog
{
public:
    // Opens `path` for appending, creating it; null with the system's reason.
    static std::unique_ptr<StationLog> open(const QString& path, QString* reason);
    ~StationLog();
    StationLog(const StationLog&) = delete;
    StationLog& operator=(const StationLog&) = delete;

    const QString& path() const { return m_path; }
    // False with the system's reason when the line is not on the disk whole.
    bool append(const QJsonObject& line, QString* reason);

private:
    StationLog(QString path, int descriptor) : m_path(std::move(path)), m_descriptor(descriptor) {}

    const QString m_path;
    const int m_descriptor;
};

} // namespace qxt
