#include "resources/imagecollection.h"

#include <QFile>
#include <QHash>

namespace fl {
namespace {

QIcon load(const QString &path)
{
    static QHash<QString, QIcon> cache;
    auto it = cache.constFind(path);
    if (it != cache.constEnd())
        return it.value();
    QIcon icon;
    if (QFile::exists(path))
        icon = QIcon(path); // the SVG engine renders it at every requested size
    cache.insert(path, icon);
    return icon;
}

} // namespace

QString imageName(int index)
{
    switch (index) {
    case ImgExit:
        return QStringLiteral("exit");
    case ImgHelp:
        return QStringLiteral("help");
    case ImgFeedback:
        return QStringLiteral("feedback");
    case ImgFlag:
        return QStringLiteral("flag");
    case ImgAbout:
        return QStringLiteral("about");
    case ImgStop:
        return QStringLiteral("stop");
    case ImgAdd:
        return QStringLiteral("add");
    case ImgFolderAdd:
        return QStringLiteral("folder_add");
    case ImgDelete:
        return QStringLiteral("delete");
    case ImgClear:
        return QStringLiteral("clear");
    case ImgNext:
        return QStringLiteral("next");
    case ImgPrevious:
        return QStringLiteral("previous");
    case ImgTickButton:
        return QStringLiteral("tick_button");
    case ImgFolder:
        return QStringLiteral("folder");
    default:
        return {};
    }
}

QIcon namedIcon(const QString &name)
{
    return load(QStringLiteral(":/icons/%1.svg").arg(name));
}

QIcon collectionIcon(int index)
{
    const QString name = imageName(index);
    return name.isEmpty() ? QIcon() : namedIcon(name);
}

QIcon flagIcon(const QString &name)
{
    return load(QStringLiteral(":/flags/%1.svg").arg(name));
}

QIcon appIcon()
{
    return namedIcon(QStringLiteral("frameloom"));
}

} // namespace fl
