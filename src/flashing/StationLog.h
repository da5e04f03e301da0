#pragma once

#include <QByteArrayView>
#include <QJsonObject>
#include <QString>

#include <memory>
#include <sys/types.h>

namespace qxt {

// The station's record: a file of JSON lines that only ever grows. Each
// line goes in one write() of an O_APPEND descriptor and is synced before
// the next, so a crash loses at most the line being written, other writers
// of the file never tear it, and a log shipper tailing it reads whole lines.
// A line that does not go whole (a full disk, a size limit) is taken back,
// and where that cannot be done, or the file ends inside a line already,
// the next line starts on a line of its own.
class StationLog
{
public:
    // Opens `path` for appending, creating it; null with the system's reason,
    // at once, when it is not a regular file or a symlink to one.
    static std::unique_ptr<StationLog> open(const QString& path, QString* reason);
    ~StationLog();
    StationLog(const StationLog&) = delete;
    StationLog& operator=(const StationLog&) = delete;

    const QString& path() const { return m_path; }
    // False with the system's reason when the line is not on the disk whole.
    bool append(const QJsonObject& line, QString* reason);

private:
    StationLog(QString path, int descriptor) : m_path(std::move(path)), m_descriptor(descriptor) {}

    // Writes what a short write left, adding to *written; 0, or the error
    // that stopped it.
    int writeRest(QByteArrayView rest, ssize_t* written) const;
    // Takes back the `written` bytes of a line that did not go whole.
    void takeBack(ssize_t written);

    const QString m_path;
    const int m_descriptor;
    bool m_midLine = false; // the file ends inside a line
};

} // namespace qxt
