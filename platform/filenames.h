#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

class QUrl;

namespace fl {

// File names as the system keeps them. On Linux a name is bytes, and need
// not be UTF-8 (a file copied from an old disk, `\xff\xfe.mp4`); Qt's own
// file classes decode names as UTF-8 and replace what is not, so such a file
// cannot be reached through them. Here a name is held in a QString without
// loss: valid UTF-8 as its characters, and each byte that is not part of
// valid UTF-8 as one code unit U+DC80..U+DCFF, which no valid UTF-8 decodes
// to (the scheme of Python's "surrogateescape"). On Windows names are UTF-16
// already and a QString holds them as they are.
//
// Every call that hands a path to the system goes through nativePath();
// every name that comes from the system (a folder listing, the command line,
// a dropped URL) through pathFromNative().

// The bytes (Linux) of a path held as above.
QByteArray nativePath(const QString &path);
// A path as the system gave it, held as above.
QString pathFromNative(const QByteArray &bytes);
// Whether Qt's file classes (QFile, QFileInfo, QDir, QProcess's arguments)
// reach the path as it is: false when a byte of its name is not UTF-8.
bool qtCanReach(const QString &path);

// The path a local file URL names, byte for byte (a dropped file whose name
// is not UTF-8 comes as "file:///%FF%FE.mp4"); empty for another URL.
QString pathFromUrl(const QUrl &url);
// The local file URL of a path, byte for byte.
QUrl urlOfPath(const QString &path);

// A path as Qt's own dialogs give it (each byte that is not UTF-8 of a name
// replaced by U+FFFD) turned back into the path of the file it names: where
// the path does not exist, each of its names that holds U+FFFD is looked up
// in its folder among the names that read the same. The path as given when
// nothing, or more than one file, reads the same.
QString pathFromDisplayedName(const QString &path);

// The program's command line without loss: on Linux from the bytes of argv
// (QCoreApplication::arguments() replaces what is not UTF-8). main() hands
// argv over once, before anything asks; without it, QCoreApplication's.
void keepProgramArguments(int argc, char **argv);
QStringList programArguments();

// A text as every view of names shows it (the batch mode's lines and
// reports, the list, boxes, the result window and what is copied from it):
// on one line and without control characters, so that a name cannot start a
// line, move the cursor or clear a terminal. A backslash is written "\\",
// line feed, carriage return and tab "\n", "\r", "\t", any other control
// character (C0, DEL, C1, the Unicode line and paragraph separators) and
// each byte of a name that is not UTF-8 "\xHH"; any other code unit that is
// not a character "\uHHHH". Everything else stays as it is.
QString escapedText(const QString &text);

// A path as the user is shown it: escaped as above, with the system's own
// separators.
QString shownPath(const QString &path);

} // namespace fl
