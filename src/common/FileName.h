#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace qxt {

// A file name is bytes. Qt's own conversion (QFile::decodeName) turns each
// byte that is no part of valid UTF-8 into U+FFFD, so a name such as
// "\xff.bin" would come back as another file's name ("\u{FFFD}.bin"), and a
// file so named could never be reached. These two keep every byte: what is
// valid UTF-8 becomes its characters, and each other byte B the unpaired
// surrogate U+DC00 + B, which no valid UTF-8 decodes to; the way back gives
// the bytes again. For a name that is valid UTF-8 both agree with Qt's.
QString fileNameFromBytes(QByteArrayView bytes);
QByteArray fileNameBytes(const QString& name);

// `path` made absolute against the current folder (as the system gives its
// bytes) and cleaned of "." and ".." as text, as QFileInfo::absoluteFilePath()
// does; that one goes through Qt's conversion and back, and so would name
// another file.
QString absoluteFileName(const QString& path);
// The folder part of `path` (absolute where `path` is) and the name after it,
// as text.
QString folderOfFileName(const QString& path);
QString baseOfFileName(const QString& path);

// `name` as a line of text may show it: each control character (a line
// break, the start of a terminal's escape sequence) as \n, \r, \t or \xHH,
// and each byte that is no UTF-8 as \xHH, so that no name can begin a line of
// its own, move the cursor or be taken for another. Everything else stays.
QString printableName(const QString& name);

} // namespace qxt
