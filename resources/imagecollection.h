#pragma once

#include <QIcon>
#include <QString>

namespace fl {

// The named images of the main window's collection, by the index the menus
// and buttons use.
enum ImageIndex
{
    ImgExit = 0,
    ImgHelp = 1,
    ImgFeedback = 3,
    ImgFlag = 4,
    ImgAbout = 5,
    ImgStop = 47,
    ImgAdd = 48,
    ImgFolderAdd = 49,
    ImgDelete = 50,
    ImgClear = 51,
    ImgNext = 52,
    ImgPrevious = 53,
    ImgTickButton = 54,
    ImgFolder = 55,
};

// The name of an image of the collection ("" for an index it does not use).
QString imageName(int index);

// An image of the collection by name, e.g. "tick_button". Scalable, so it is
// sharp at every display scale. Null when there is no such picture.
QIcon namedIcon(const QString &name);
QIcon collectionIcon(int index);

// A flag picture by its name ("de", "english", "xx", ...).
QIcon flagIcon(const QString &name);

// The program's own icon.
QIcon appIcon();

} // namespace fl
