// The preview of one frame, with the stand-in tools: which frame is shown on
// which side, what a new position does to the work under way, failures,
// the estimate, saving, and a window that stays responsive.
#include "fakepipeline.h"
#include "pipeline/framepreview.h"
#include "pipeline/previewwindow.h"
#include "pipeline/splitview.h"
#include "platform/filedialogs.h"
#include "platform/messageboxes.h"
#include "upscaler/imageio.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTimer>
#include <QtTest>
#include <cmath>
#include <csignal>

using namespace fl;
using namespace fl::test;

namespace {

const QString kDevice = QStringLiteral("Test CPU 9000");

// The stand-in decoder's colour for frame n (see faketool.cpp).
QColor frameColour(int n)
{
    return QColor(16 * (n % 16) + 8, 16 * ((n / 16) % 16) + 8, 16 * ((n / 256) % 16) + 8);
}

QColor inverted(const QColor &c)
{
    return QColor(255 - c.red(), 255 - c.green(), 255 - c.blue());
}

QColor colourOf(const RgbImage &picture, int x, int y)
{
    const std::uint8_t *p = picture.pixel(x, y);
    return QColor(p[0], p[1], p[2]);
}

// Every pixel of the picture has this colour.
bool isFlat(const RgbImage &picture, const QColor &colour)
{
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x)
            if (colourOf(picture, x, y) != colour)
                return false;
    return !picture.isEmpty();
}

template <typename T = QLabel> T *child(QWidget *w, const char *name)
{
    T *c = w->findChild<T *>(QString::fromLatin1(name));
    if (!c)
        qFatal("no %s", name);
    return c;
}

// A preview window over a stand-in video, with spies on its work.
struct Preview
{
    Sandbox box;
    PreviewRequest request;
    std::unique_ptr<PreviewWindow> window;
    std::unique_ptr<QSignalSpy> sources, results, estimates, failures;

    explicit Preview(const QByteArray &video, double position = 0.1, bool withFfmpeg = true,
                     const QString &tempFolder = {})
        : box(withFfmpeg)
    {
        request.video = box.video(QStringLiteral("clip.mp4"), video);
        request.toolsDir = box.tools;
        request.scale = 2;
        request.position = position;
        window = std::make_unique<PreviewWindow>(request, nullptr,
                                                 tempFolder.isEmpty() ? box.temp : tempFolder);
        FramePreview *p = window->preview();
        sources = std::make_unique<QSignalSpy>(p, &FramePreview::sourceReady);
        results = std::make_unique<QSignalSpy>(p, &FramePreview::enlargedReady);
        estimates = std::make_unique<QSignalSpy>(p, &FramePreview::estimateReady);
        failures = std::make_unique<QSignalSpy>(p, &FramePreview::failed);
    }
    void start()
    {
        window->show();
        window->start(UpscalerChoice{UpscalerTool::ProcessorTool, kDevice});
    }
    PreviewSource source(int i = -1) const
    {
        return sources->at(i < 0 ? sources->size() - 1 : i).at(0).value<PreviewSource>();
    }
    PreviewEnlarged result(int i = -1) const
    {
        return results->at(i < 0 ? results->size() - 1 : i).at(0).value<PreviewEnlarged>();
    }
    QString failureText() const
    {
        return failures->isEmpty() ? QString()
                                   : failures->last().at(0).value<PreviewFailure>().details;
    }
    // The colour the view shows at a share of its width, halfway down.
    QColor viewColour(double share) const
    {
        SplitView *v = window->view();
        const QImage shot = v->grab().toImage();
        return shot.pixelColor(int(share * shot.width()), shot.height() / 2 + 20);
    }
    qint64 pidOf(const QString &tool) const
    {
        const QString file = box.tools + QLatin1Char('/') + tool + QStringLiteral(".pid");
        return readAll(file).trimmed().toLongLong();
    }
};

} // namespace

class TestPreview : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
    void cleanup()
    {
        FileDialogs::setHook({});
        MessageBoxes::setHook({});
    }

    void framePlace_data();
    void framePlace();
    void estimate_data();
    void estimate();
    void halvesShowTheFrameAtThePosition_data();
    void halvesShowTheFrameAtThePosition();
    void newPositionEndsTheRunningTool();
    void failuresAreShownWithTheReason_data();
    void failuresAreShownWithTheReason();
    void estimateNamesFramesAndDeviceWithoutTheStartUp();
    void windowStaysResponsiveWhileThePreviewWorks();
    void saveFrameWritesTheUpscalersPicture_data();
    void saveFrameWritesTheUpscalersPicture();
};

void TestPreview::framePlace_data()
{
    QTest::addColumn<qint64>("frames");
    QTest::addColumn<QString>("rate");
    QTest::addColumn<double>("duration");
    QTest::addColumn<double>("offset"); // the picture starts this late in the file
    QTest::addColumn<double>("position");
    QTest::addColumn<qint64>("frame");
    QTest::addColumn<double>("seek");
    // Half a frame before the frame, so a timestamp rounded down still counts.
    QTest::newRow("a tenth") << qint64(100) << "25/1" << 4.0 << 0.0 << 0.1 << qint64(10) << 0.38;
    QTest::newRow("first frame") << qint64(100) << "25/1" << 4.0 << 0.0 << 0.0 << qint64(0) << 0.0;
    // Seeking to the video's length finds no frame: the end is the last one.
    QTest::newRow("end") << qint64(100) << "25/1" << 4.0 << 0.0 << 1.0 << qint64(99) << 3.94;
    QTest::newRow("past the end") << qint64(100) << "25/1" << 4.0 << 0.0 << 7.0 << qint64(99)
                                  << 3.94;
    QTest::newRow("not a number") << qint64(100) << "25/1" << 4.0 << 0.0 << std::nan("")
                                  << qint64(0) << 0.0;
    // Seeking counts from the file's start, the frames from the picture's.
    QTest::newRow("picture after the sound")
        << qint64(100) << "25/1" << 6.0 << 2.0 << 0.5 << qint64(50) << 2.0 + 1.98;
    // No rate: a time, kept off the very end.
    QTest::newRow("no rate") << qint64(0) << "0/0" << 10.5 << 0.0 << 1.0 << qint64(-1) << 10.0;
}

void TestPreview::framePlace()
{
    QFETCH(qint64, frames);
    QFETCH(QString, rate);
    QFETCH(double, duration);
    QFETCH(double, offset);
    QFETCH(double, position);
    QFETCH(qint64, frame);
    QFETCH(double, seek);
    MediaInfo info;
    info.frameCount = frames;
    info.frameRate = Rational::parse(rate);
    info.duration = duration;
    info.videoStart = offset;
    const FramePlace place = fl::framePlace(info, position);
    QCOMPARE(place.frame, frame);
    QVERIFY2(std::abs(place.seekSeconds - seek) < 1e-9,
             qPrintable(QString::number(place.seekSeconds)));
}

void TestPreview::estimate_data()
{
    QTest::addColumn<qint64>("frames");
    QTest::addColumn<qint64>("frameMs");
    QTest::addColumn<qint64>("startupMs");
    QTest::addColumn<double>("total");
    // The tool starts once, then every frame takes what this one took
    // beyond the start-up.
    QTest::newRow("1,500 frames") << qint64(1500) << qint64(1480) << qint64(1000) << 721.0;
    // A frame measured faster than the start-up takes no time of its own.
    QTest::newRow("faster than the start-up") << qint64(100) << qint64(500) << qint64(800) << 0.8;
    // The start-up could not be measured: the whole run per frame.
    QTest::newRow("start-up unknown") << qint64(10) << qint64(1500) << qint64(-1) << 15.0;
}

void TestPreview::estimate()
{
    QFETCH(qint64, frames);
    QFETCH(qint64, frameMs);
    QFETCH(qint64, startupMs);
    QFETCH(double, total);
    const PreviewEstimate e = estimateWholeVideo(frames, frameMs, startupMs, kDevice);
    QCOMPARE(e.totalSeconds, total);
    QCOMPARE(e.frames, frames);
    QCOMPARE(e.device, kDevice);
}

void TestPreview::halvesShowTheFrameAtThePosition_data()
{
    QTest::addColumn<QByteArray>("video");
    QTest::addColumn<double>("position");
    QTest::addColumn<int>("frame");
    QTest::newRow("a tenth") << QByteArray("frames=40 width=16 height=12") << 0.1 << 4;
    QTest::newRow("the last frame") << QByteArray("frames=40 width=16 height=12") << 1.0 << 39;
    // 29.97 frames a second in milliseconds, each time rounded down: the
    // seek must not land a frame late.
    QByteArray times = "pts=0";
    for (int n = 1; n < 40; ++n)
        times += "," + QByteArray::number(n * 1001 / 30);
    QTest::newRow("29.97 fps") << "frames=40 width=16 height=12 fps=30000/1001 timebase=1/1000 " +
                                      times
                               << 0.5 << 20;
}

void TestPreview::halvesShowTheFrameAtThePosition()
{
    QFETCH(QByteArray, video);
    QFETCH(double, position);
    QFETCH(int, frame);
    Preview p(video, position);
    // The stand-in upscaler inverts, so its picture differs from the bicubic one.
    p.box.setControl("upscale_invert");
    p.start();
    QTRY_COMPARE_WITH_TIMEOUT(p.estimates->size(), 1, 20000);
    QCOMPARE(p.failures->size(), 0);

    const PreviewSource s = p.source();
    QCOMPARE(s.frame, qint64(frame));
    QCOMPARE(s.source->width, 16);
    QCOMPARE(s.source->height, 12);
    QVERIFY(isFlat(*s.source, frameColour(frame)));
    QCOMPARE(s.bicubic->width, 32);
    QCOMPARE(s.bicubic->height, 24);
    QVERIFY(isFlat(*s.bicubic, frameColour(frame)));
    const PreviewEnlarged e = p.result();
    QVERIFY(isFlat(*e.picture, inverted(frameColour(frame))));
    QCOMPARE(e.picture->width, 32);
    // The upscaler was given this frame, nothing else.
    QCOMPARE(p.box.countCalls("-s 2 -f png"), 2); // the frame and the start-up

    // On screen: bicubic left of the divider, the upscaler's picture right of it.
    QCOMPARE(p.window->view()->divider(), 0.5);
    QTRY_COMPARE(p.viewColour(0.3), frameColour(frame));
    QTRY_COMPARE(p.viewColour(0.7), inverted(frameColour(frame)));
    // Dragging the divider to the right shows more of the bicubic picture.
    SplitView *v = p.window->view();
    const QPoint middle(v->width() / 2, v->height() / 2);
    QTest::mousePress(v, Qt::LeftButton, {}, middle);
    QTest::mouseMove(v, QPoint(v->width() * 9 / 10, middle.y()));
    QTest::mouseRelease(v, Qt::LeftButton, {}, QPoint(v->width() * 9 / 10, middle.y()));
    QVERIFY(v->divider() > 0.85);
    QCOMPARE(p.viewColour(0.7), frameColour(frame));
}

void TestPreview::newPositionEndsTheRunningTool()
{
    Preview p("frames=40 width=16 height=12", 0.2);
    p.box.setControl("upscale_invert");
    p.box.setControl("upscale_hang_1"); // the first upscaler run never ends by itself
    p.start();
    QTRY_VERIFY_WITH_TIMEOUT(p.pidOf("frameloom-upscale") > 0, 20000);
    const pid_t pid = pid_t(p.pidOf("frameloom-upscale"));
    QCOMPARE(::kill(pid, 0), 0);
    QCOMPARE(p.source().frame, qint64(8));

    // The user lets go of the slider at 80 %.
    child<QSlider>(p.window.get(), "positionSlider")->setValue(800);
    QTRY_COMPARE_WITH_TIMEOUT(::kill(pid, 0), -1, 10000); // the waiting tool was ended
    QTRY_COMPARE_WITH_TIMEOUT(p.estimates->size(), 1, 20000);
    // Only the new frame was shown, and the end of the old tool was no failure.
    QCOMPARE(p.results->size(), 1);
    QVERIFY(isFlat(*p.result().picture, inverted(frameColour(31))));
    QCOMPARE(p.failures->size(), 0);
    QTRY_COMPARE(p.viewColour(0.3), frameColour(31));
    QTRY_COMPARE(p.viewColour(0.7), inverted(frameColour(31)));
    QVERIFY(child<QPushButton>(p.window.get(), "saveButton")->isEnabled());
}

void TestPreview::failuresAreShownWithTheReason_data()
{
    QTest::addColumn<QByteArray>("video");
    QTest::addColumn<QString>("control");
    QTest::addColumn<bool>("withFfmpeg");
    QTest::addColumn<QString>("headline");
    QTest::addColumn<QString>("reason");
    QTest::newRow("no temporary folder")
        << QByteArray("frames=10") << QString() << true << "Unable to write to directory!"
        << "/no such folder";
    QTest::newRow("not a video") << QByteArray("just some text") << QString() << true
                                 << "This video cannot be read."
                                 << "Invalid data found";
    QTest::newRow("decoder fails")
        << QByteArray("frames=10 failat=0") << QString() << true << "This video cannot be read."
        << "Invalid data found";
    QTest::newRow("no ffprobe") << QByteArray("frames=10") << QString() << false
                                << "This video cannot be read."
                                << "No such file or directory";
    QTest::newRow("upscaler fails")
        << QByteArray("frames=10") << "upscale_fail" << true << "This frame could not be enlarged."
        << "vkCreateInstance failed";
    // A picture of the wrong size is a wrong result, not a preview.
    QTest::newRow("wrong size") << QByteArray("frames=10") << "upscale_small" << true
                                << "This frame could not be enlarged."
                                << "instead of 16 x 12";
}

void TestPreview::failuresAreShownWithTheReason()
{
    QFETCH(QByteArray, video);
    QFETCH(QString, control);
    QFETCH(bool, withFfmpeg);
    QFETCH(QString, headline);
    QFETCH(QString, reason);
    Preview p(video, 0.1, withFfmpeg,
              reason == "/no such folder" ? QDir::tempPath() + reason : QString());
    if (!control.isEmpty())
        p.box.setControl(control);
    p.start();
    QTRY_COMPARE_WITH_TIMEOUT(p.failures->size(), 1, 20000);
    QVERIFY2(p.failureText().contains(reason), qPrintable(p.failureText()));
    QCOMPARE(p.results->size(), 0);
    QCOMPARE(p.window->preview()->step(), FramePreview::Step::Idle);
    const bool enlarging = headline.startsWith("This frame");
    // Reading failed: the view says why. Enlarging failed: the frame is
    // there, and its right side says why.
    if (!enlarging) {
        QVERIFY(p.window->view()->message().startsWith(headline));
        QVERIFY(p.window->view()->message().contains(reason));
    } else {
        QVERIFY(p.window->view()->hasPictures());
        QVERIFY(p.window->view()->message().isEmpty());
    }
    QVERIFY(!child<QPushButton>(p.window.get(), "saveButton")->isEnabled());
    if (enlarging) {
        // Once the upscaler works again, a new position shows its picture.
        p.box.setControl(control, false);
        child<QSlider>(p.window.get(), "positionSlider")->setValue(500);
        QTRY_COMPARE_WITH_TIMEOUT(p.results->size(), 1, 20000);
        QVERIFY(child<QPushButton>(p.window.get(), "saveButton")->isEnabled());
        QCOMPARE(p.window->view()->message(), QString());
    }
}

void TestPreview::estimateNamesFramesAndDeviceWithoutTheStartUp()
{
    Preview p("frames=1500 width=16 height=12");
    // The stand-in upscaler takes 600 ms to start; enlarging a picture this
    // small takes next to nothing.
    writeFile(p.box.tools + "/upscale_startup", "600");
    p.start();
    QTRY_COMPARE_WITH_TIMEOUT(p.estimates->size(), 1, 20000);
    const auto e = p.estimates->last().at(0).value<PreviewEstimate>();
    QCOMPARE(e.frames, qint64(1500));
    QCOMPARE(e.device, kDevice);
    QVERIFY2(e.startupSeconds >= 0.6, qPrintable(QString::number(e.startupSeconds)));
    // Counting the start-up for every frame would make it 15 minutes.
    QVERIFY2(e.totalSeconds < 1500 * 0.6 / 3, qPrintable(QString::number(e.totalSeconds)));

    const QString shown = child(p.window.get(), "estimateText")->text();
    QVERIFY2(shown.startsWith("about "), qPrintable(shown));
    QVERIFY2(shown.contains(" for 1,500 frames on " + kDevice), qPrintable(shown));
    const QString frame = child(p.window.get(), "frameText")->text();
    QVERIFY2(frame.endsWith(" s on " + kDevice), qPrintable(frame));
}

void TestPreview::windowStaysResponsiveWhileThePreviewWorks()
{
    // Full HD frames (the pictures are read and shown at 3840 x 2160) and
    // an upscaler that takes three seconds.
    Preview p("frames=100 width=1920 height=1080");
    writeFile(p.box.tools + "/upscale_pause", "3000");
    QElapsedTimer clock;
    qint64 last = 0, longestGap = 0;
    QTimer ticks;
    ticks.setInterval(10);
    QObject::connect(&ticks, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        longestGap = std::max(longestGap, now - last);
        last = now;
    });
    clock.start();
    ticks.start();
    p.start();
    QTRY_COMPARE_WITH_TIMEOUT(p.estimates->size(), 1, 60000);
    QCOMPARE(p.failures->size(), 0);
    // Waiting on the upscaler would stop the timer for three seconds.
    QVERIFY2(longestGap < 500, qPrintable(QString::number(longestGap)));
}

void TestPreview::saveFrameWritesTheUpscalersPicture_data()
{
    QTest::addColumn<QString>("chosen"); // in the sandbox's root
    QTest::addColumn<QString>("written");
    QTest::addColumn<bool>("saved");
    QTest::newRow("png") << "frame.png"
                         << "frame.png" << true;
    // Typed without the extension: never a file of another kind.
    QTest::newRow("no extension") << "clip.mp4"
                                  << "clip.mp4.png" << true;
    QTest::newRow("missing folder") << "gone/frame.png"
                                    << "gone/frame.png" << false;
}

void TestPreview::saveFrameWritesTheUpscalersPicture()
{
    QFETCH(QString, chosen);
    QFETCH(QString, written);
    QFETCH(bool, saved);
    Preview p("frames=40 width=16 height=12", 0.5);
    p.box.setControl("upscale_invert");
    p.start();
    QTRY_COMPARE_WITH_TIMEOUT(p.results->size(), 1, 20000);
    const QString root = p.box.root.path() + QLatin1Char('/');
    QList<FileDialogRequest> asked;
    FileDialogs::setHook([&](const FileDialogRequest &r) {
        asked << r;
        return QStringList{root + chosen};
    });
    QStringList boxes;
    MessageBoxes::setHook([&](const MessageRequest &r) {
        boxes << r.text;
        return 0;
    });
    child<QPushButton>(p.window.get(), "saveButton")->click();
    QCOMPARE(asked.size(), 1);
    QCOMPARE(asked.at(0).kind, FileDialogRequest::SaveFile);
    QCOMPARE(asked.at(0).fileName, QString("clip_frame20_x2.png"));
    QCOMPARE(asked.at(0).startFolder, QFileInfo(p.request.video).absolutePath());
    QCOMPARE(QFile::exists(root + written), saved);
    if (saved) {
        QVERIFY(boxes.isEmpty());
        QCOMPARE(readAll(root + written), p.result().png);
        QVERIFY(isFlat(readImageFile((root + written).toStdString()), inverted(frameColour(20))));
    } else {
        QCOMPARE(boxes.size(), 1);
        QVERIFY2(boxes.at(0).startsWith("The frame could not be saved."), qPrintable(boxes.at(0)));
    }
}

QTEST_MAIN(TestPreview)
#include "tst_preview.moc"
