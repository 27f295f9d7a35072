#pragma once

#include <QList>
#include <QString>
#include <functional>

namespace fl {

// Bytes a step of a video will write into a folder.
struct SpaceNeed
{
    QString folder;
    qint64 bytes = 0;
};

// Free bytes on the file system that holds `folder`; -1 when unknown.
qint64 freeBytes(const QString &folder);

// Compares what a video needs with what the folders' file systems have
// (needs on one file system add up). Empty when it fits; otherwise a text
// that names the folder, the space needed and the space free.
QString checkFreeSpace(const QList<SpaceNeed> &needs);

// Tests: the free space of every folder comes from here; an empty function
// restores the file systems' own figures.
void setFreeSpaceForTests(std::function<qint64(const QString &folder)> freeSpace);

} // namespace fl
