// Every picture the windows ask for must exist in the compiled-in resources,
// parse with Qt's SVG renderer (which silently drops what it does not support)
// and still show something at the small sizes menus and lists use.

#include "resources/imagecollection.h"

#include <QDirIterator>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QPalette>
#include <QSvgRenderer>
#include <QtTest>

using namespace fl;

namespace {

// Names the windows look up by name rather than through the collection index.
const char *const kExtraIconNames[] = {
    "copy", "close", "arrow_down", "like", "dislike", "send", "result", "frameloom",
};

// The language window's flags.
const char *const kFlagNames[] = {
    "xx", "english", "de", "fr", "tr", "al", "sa", "bg", "cn", "tw", "cz", "nl",
    "fi", "gr",      "il", "hu", "it", "jp", "kr", "ir", "pl", "br", "pt", "ro",
    "ru", "si",      "es", "se", "ua", "vi", "sk", "us", "ab", "no", "ca",
};

QImage toImage(const QIcon &icon, int size)
{
    return icon.pixmap(QSize(size, size)).toImage().convertToFormat(QImage::Format_ARGB32);
}

// Share of pixels that are more than half opaque.
double coverage(const QImage &img)
{
    qsizetype opaque = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (qAlpha(img.pixel(x, y)) > 128)
                ++opaque;
    return double(opaque) / double(img.width() * img.height());
}

int distinctColours(const QImage &img)
{
    QSet<QRgb> colours;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (qAlpha(img.pixel(x, y)) > 128)
                colours.insert(img.pixel(x, y) | 0xff000000u);
    return int(colours.size());
}

int colourDistance(QRgb a, QRgb b)
{
    return qAbs(qRed(a) - qRed(b)) + qAbs(qGreen(a) - qGreen(b)) + qAbs(qBlue(a) - qBlue(b));
}

// Collects what the SVG module complains about while a file is parsed and
// drawn: an unsupported element or a broken path is dropped with only a warning.
QStringList g_svgWarnings;
QtMessageHandler g_previousHandler = nullptr;

void svgMessageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    const QString category = QString::fromLatin1(context.category ? context.category : "");
    if (type != QtDebugMsg && category.startsWith(QLatin1String("qt.svg")))
        g_svgWarnings.append(message);
    if (g_previousHandler)
        g_previousHandler(type, context, message);
}

} // namespace

class TestPictures : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void namedPictureRenders_data();
    void namedPictureRenders();

    void everyFileParsesCleanly_data();
    void everyFileParsesCleanly();

    void flagsAreDistinguishable();
    void flagsShareOneOutline();

    void windowImagesHaveTheirDesignShape_data();
    void windowImagesHaveTheirDesignShape();
    void logoIsLightOnBlack();
    void iconsStayReadableOnDarkPalettes_data();
    void iconsStayReadableOnDarkPalettes();
};

void TestPictures::iconsStayReadableOnDarkPalettes_data()
{
    QTest::addColumn<QString>("name");
    for (const char *name : {"exit", "clear", "add", "folder_add", "previous", "next", "delete",
                             "help", "about", "copy"})
        QTest::newRow(name) << QString::fromLatin1(name);
}

// On a dark window, the icons' drawn lines must contrast with it: the mean
// lightness difference between the icon's opaque pixels and the window.
void TestPictures::iconsStayReadableOnDarkPalettes()
{
    QFETCH(QString, name);
    auto contrast = [&](const QColor &window) {
        QPalette palette = QGuiApplication::palette();
        palette.setColor(QPalette::Window, window);
        QGuiApplication::setPalette(palette);
        const QImage img = toImage(fl::namedIcon(name), 32);
        double sum = 0;
        int count = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) {
                const QColor c = img.pixelColor(x, y);
                if (c.alpha() > 200) {
                    sum += std::abs(c.lightness() - window.lightness());
                    ++count;
                }
            }
        return count ? sum / count : 0.0;
    };
    const QPalette original = QGuiApplication::palette();
    const double onLight = contrast(QColor(240, 240, 240));
    const double onDark = contrast(QColor(45, 48, 53));
    QGuiApplication::setPalette(original);
    // Lines as distinct from a dark window as coloured parts are (the blue
    // arrows: ~80; the grey lines as drawn for light windows: ~55).
    QVERIFY2(onDark > 70, qPrintable(QString("light %1, dark %2").arg(onLight).arg(onDark)));
}

void TestPictures::initTestCase()
{
    g_previousHandler = qInstallMessageHandler(svgMessageHandler);
}

void TestPictures::cleanupTestCase()
{
    qInstallMessageHandler(g_previousHandler);
}

void TestPictures::namedPictureRenders_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("name");
    // A name only once, even when both the collection and a window use it.
    QSet<QString> seen;
    for (int index = 0; index < 64; ++index) {
        const QString name = imageName(index);
        if (!name.isEmpty() && !seen.contains(name)) {
            seen.insert(name);
            QTest::addRow("collection %d %s", index, qPrintable(name))
                << QStringLiteral("icon") << name;
        }
    }
    for (const char *name : kExtraIconNames)
        if (!seen.contains(QLatin1String(name)))
            QTest::addRow("icon %s", name) << QStringLiteral("icon") << QString::fromLatin1(name);
    for (const char *name : kFlagNames)
        QTest::addRow("flag %s", name) << QStringLiteral("flag") << QString::fromLatin1(name);
    QTest::addRow("application icon") << QStringLiteral("app") << QString();
}

void TestPictures::namedPictureRenders()
{
    QFETCH(QString, kind);
    QFETCH(QString, name);

    const QIcon icon = kind == QLatin1String("flag")  ? flagIcon(name)
                       : kind == QLatin1String("app") ? appIcon()
                                                      : namedIcon(name);
    QVERIFY2(!icon.isNull(), "picture missing from the resources");

    for (int size : {16, 32}) {
        const QImage img = toImage(icon, size);
        QCOMPARE(img.size(), QSize(size, size));
        // A picture whose shapes the renderer dropped, or that is drawn far
        // too small for its square, leaves the square nearly empty.
        const double cover = coverage(img);
        QVERIFY2(
            cover >= 0.06,
            qPrintable(QStringLiteral("only %1 % covered at %2 px").arg(cover * 100).arg(size)));
        // A square filled with one flat colour is a placeholder, not a picture.
        const bool blankBox = cover > 0.99 && distinctColours(img) < 2;
        QVERIFY2(!blankBox, qPrintable(QStringLiteral("a blank box at %1 px").arg(size)));
    }
    if (kind == QLatin1String("flag")) {
        // Flags stand at the left of a list entry: a 4:3 flag centred on a
        // square, so the top and bottom rows stay clear and the middle is full.
        const QImage img = toImage(icon, 48);
        QCOMPARE(qAlpha(img.pixel(24, 2)), 0);
        QCOMPARE(qAlpha(img.pixel(24, 45)), 0);
        QCOMPARE(qAlpha(img.pixel(2, 24)), 255);
        QCOMPARE(qAlpha(img.pixel(45, 24)), 255);
    }
}

void TestPictures::everyFileParsesCleanly_data()
{
    QTest::addColumn<QString>("path");
    for (const QString &root :
         {QStringLiteral(":/icons"), QStringLiteral(":/flags"), QStringLiteral(":/images")}) {
        QDirIterator it(root, {QStringLiteral("*.svg")}, QDir::Files);
        while (it.hasNext()) {
            const QString path = it.next();
            QTest::newRow(qPrintable(path)) << path;
        }
    }
}

void TestPictures::everyFileParsesCleanly()
{
    QFETCH(QString, path);
    g_svgWarnings.clear();
    QSvgRenderer renderer(path);
    QVERIFY(renderer.isValid());
    QVERIFY(!renderer.defaultSize().isEmpty());
    QImage img(renderer.defaultSize(), QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter painter(&img);
    renderer.render(&painter);
    painter.end();
    QVERIFY2(g_svgWarnings.isEmpty(), qPrintable(g_svgWarnings.join(QLatin1Char('\n'))));
}

void TestPictures::flagsAreDistinguishable()
{
    // At the list's 16 px two flags must differ in a visible patch, not just
    // in a stray pixel: a copied file or a flag drawn with another's colours
    // would let the user pick the wrong language.
    QList<QImage> images;
    for (const char *name : kFlagNames)
        images.append(toImage(flagIcon(QString::fromLatin1(name)), 16));

    QStringList tooAlike;
    for (qsizetype i = 0; i < images.size(); ++i) {
        for (qsizetype j = i + 1; j < images.size(); ++j) {
            int differing = 0;
            for (int y = 0; y < 16; ++y)
                for (int x = 0; x < 16; ++x)
                    if (colourDistance(images[i].pixel(x, y), images[j].pixel(x, y)) > 90)
                        ++differing;
            if (differing < 10)
                tooAlike.append(QStringLiteral("%1/%2 (%3 px)")
                                    .arg(QLatin1String(kFlagNames[i]), QLatin1String(kFlagNames[j]))
                                    .arg(differing));
        }
    }
    QVERIFY2(tooAlike.isEmpty(), qPrintable(tooAlike.join(QLatin1String(", "))));
}

void TestPictures::flagsShareOneOutline()
{
    // The list draws the text right after the flag; a flag of another shape
    // would make the entries' outlines jump from row to row.
    const QImage reference = toImage(flagIcon(QStringLiteral("xx")), 32);
    for (const char *name : kFlagNames) {
        const QImage img = toImage(flagIcon(QString::fromLatin1(name)), 32);
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x) {
                const bool shownHere = qAlpha(img.pixel(x, y)) > 128;
                const bool shownInReference = qAlpha(reference.pixel(x, y)) > 128;
                if (shownHere != shownInReference)
                    QFAIL(qPrintable(QStringLiteral("%1 differs in outline at %2,%3")
                                         .arg(QLatin1String(name))
                                         .arg(x)
                                         .arg(y)));
            }
    }
}

void TestPictures::windowImagesHaveTheirDesignShape_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QSize>("designSize");
    // The About window lays out its logo strip and hidden panel in these sizes.
    QTest::newRow("logo") << QStringLiteral(":/images/logo.svg") << QSize(344, 105);
    QTest::newRow("hidden picture") << QStringLiteral(":/images/egg.svg") << QSize(324, 220);
    QTest::newRow("result window") << QStringLiteral(":/icons/result.svg") << QSize(64, 64);
}

void TestPictures::windowImagesHaveTheirDesignShape()
{
    QFETCH(QString, path);
    QFETCH(QSize, designSize);
    QSvgRenderer renderer(path);
    QVERIFY(renderer.isValid());
    QCOMPARE(renderer.defaultSize(), designSize);
    QCOMPARE(renderer.viewBoxF().size(), QSizeF(designSize));

    // Drawn at the design size the picture fills its frame edge to edge
    // (logo and hidden picture) or at least covers a good share of it.
    QImage img(designSize, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    QPainter painter(&img);
    renderer.render(&painter);
    painter.end();
    QVERIFY(coverage(img) >= (path.contains(QLatin1String("/images/")) ? 0.999 : 0.3));
    QVERIFY(distinctColours(img) >= 3);
}

void TestPictures::logoIsLightOnBlack()
{
    // The About window sits on black; the logo must bring its own black ground
    // and light lettering, else it shows as a grey box or vanishes.
    QSvgRenderer renderer(QStringLiteral(":/images/logo.svg"));
    QImage img(renderer.defaultSize() * 2, QImage::Format_ARGB32);
    img.fill(Qt::magenta);
    QPainter painter(&img);
    renderer.render(&painter);
    painter.end();

    qsizetype black = 0, light = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const QColor c = img.pixelColor(x, y);
            if (c.lightness() < 20)
                ++black;
            else if (c.lightness() > 200 && c.hsvSaturation() < 40)
                ++light;
        }
    const double total = double(img.width() * img.height());
    QVERIFY2(black / total > 0.6, "the ground is not black");
    QVERIFY2(light / total > 0.05, "no light lettering");
    for (const QPoint corner :
         {QPoint(0, 0), QPoint(img.width() - 1, 0), QPoint(0, img.height() - 1),
          QPoint(img.width() - 1, img.height() - 1)})
        QCOMPARE(img.pixelColor(corner), QColor(Qt::black));
}

QTEST_MAIN(TestPictures)
#include "tst_pictures.moc"
