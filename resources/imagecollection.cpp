/*
 * Turns image indices and names into icons from the program's SVG resources, caching each one by
 * path and by whether it was recoloured. A recolourable icon under a dark palette has its SVG text
 * read, its dark greys swapped for light ones, and is wrapped in SvgTextIconEngine, which renders
 * afresh at each requested size. Any other icon is handed to QIcon as a file.
 */
#include "resources/imagecollection.h"

#include <QFile>
#include <QGuiApplication>
#include <QHash>
#include <QIconEngine>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QSvgRenderer>

namespace fl {
namespace {

// Renders SVG text at whatever size is asked, so the picture stays sharp at
// every display scale (QIcon's own SVG engine only takes files).
class SvgTextIconEngine : public QIconEngine
{
public:
    explicit SvgTextIconEngine(const QByteArray &svg) : m_svg(svg) {}

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State) override
    {
        // A renderer is built from the stored text on every paint, so nothing parsed is kept
        // between paints.
        QSvgRenderer renderer(m_svg);
        if (mode == QIcon::Disabled)
            painter->setOpacity(0.4);
        renderer.render(painter, rect);
    }
    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        return scaledPixmap(size, mode, state, 1.0);
    }
    QPixmap scaledPixmap(const QSize &size, QIcon::Mode mode, QIcon::State state,
                         qreal scale) override
    {
        // The pixmap is made in device pixels and tagged with the scale: a 16×16 request at scale
        // 2 yields 32×32 pixels covering 16×16 logical ones.
        QPixmap pm(size * scale);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        paint(&p, QRect(QPoint(0, 0), pm.size()), mode, state);
        p.end();
        pm.setDevicePixelRatio(scale);
        return pm;
    }
    QIconEngine *clone() const override { return new SvgTextIconEngine(m_svg); }

private:
    QByteArray m_svg;
};

// The icons are drawn for light backgrounds: their dark grey lines would
// vanish on a dark one. On a dark palette those greys become light ones.
bool darkPalette()
{
    // Without a QGuiApplication there is no palette to ask, so icons count as light. Lightness
    // runs from 0 to 255, so a value below 128 is the darker half.
    return qobject_cast<QGuiApplication *>(QCoreApplication::instance()) &&
           QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
}

QByteArray forDarkBackground(QByteArray svg)
{
    static const QList<QPair<QByteArray, QByteArray>> lighter = {
        {"#5B6775", "#C3CBD5"},
        {"#334155", "#D5DCE4"},
    };
    for (const auto &[dark, light] : lighter) {
        svg.replace(dark, light);
        // Replacement is case-sensitive, so each colour is replaced as written and in lower case;
        // any other mixing of case stays dark.
        svg.replace(dark.toLower(), light);
    }
    return svg;
}

QIcon load(const QString &path, bool recolourable)
{
    const bool dark = recolourable && darkPalette();
    static QHash<QString, QIcon> cache;
    // Dark and light variants of one path are cached separately, so a palette change picks up the
    // other variant. A missing or unreadable file is cached as an empty icon too.
    const QString key = path + (dark ? QStringLiteral("|dark") : QString());
    auto it = cache.constFind(key);
    if (it != cache.constEnd())
        return it.value();
    QIcon icon;
    if (dark) {
        QFile f(path);
        if (f.open(QIODevice::ReadOnly))
            icon = QIcon(new SvgTextIconEngine(forDarkBackground(f.readAll())));
    } else if (QFile::exists(path)) {
        icon = QIcon(path); // the SVG engine renders it at every requested size
    }
    cache.insert(key, icon);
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
    // The program's own icon keeps its colours on any background.
    return load(QStringLiteral(":/icons/%1.svg").arg(name), name != QLatin1String("frameloom"));
}

QIcon collectionIcon(int index)
{
    const QString name = imageName(index);
    // Indices without a name give an empty icon without touching the cache.
    return name.isEmpty() ? QIcon() : namedIcon(name);
}

QIcon flagIcon(const QString &name)
{
    return load(QStringLiteral(":/flags/%1.svg").arg(name), false);
}

QIcon appIcon()
{
    return namedIcon(QStringLiteral("frameloom"));
}

} // namespace fl
