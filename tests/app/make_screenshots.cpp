// Draws the program's windows into PNG files, for the README and for looking
// at layouts in every language, scale and theme:
//
//   make_screenshots <output folder> [language file, e.g. German.lang.txt]
//
// The Languages folder is read from FRAMELOOM_BIN_DIR (the build's bin/).
// Scale and theme come from the environment: QT_SCALE_FACTOR, and
// FRAMELOOM_THEME=dark for a dark palette (as a dark desktop gives one). The
// run is made with the test's stand-in tools, so the pictures show the
// program, not a long wait; the preview window last, with the real ffmpeg
// and frameloom-upscale of the build on a small generated clip, so it shows
// what the upscaler really does.
#include "app/mainwindow.h"
#include "app/startup.h"
#include "core/datafolder.h"
#include "core/identity.h"
#include "core/inisettings.h"
#include "localisation/catalogue.h"
#include "pipeline/jobrunner.h"
#include "pipeline/pipelinecontroller.h"
#include "pipeline/previewwindow.h"
#include "platform/messageboxes.h"
#include "platform/modalwindows.h"
#include "platform/processorname.h"
#include "videolist/videolistmodel.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QPalette>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QStyleFactory>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>

namespace {

void save(QWidget *w, const QString &path)
{
    if (!w->grab().save(path))
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    else
        std::printf("%s\n", qPrintable(path));
}

// A dark desktop's palette, for Fusion.
QPalette darkPalette()
{
    QPalette p;
    const QColor window(45, 48, 53), base(30, 32, 36), text(225, 228, 232), button(55, 59, 65);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, window);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, button);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::ToolTipBase, base);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::Highlight, QColor(61, 123, 224));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Disabled, QPalette::Text, QColor(120, 124, 130));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(120, 124, 130));
    p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(120, 124, 130));
    return p;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: make_screenshots <output folder> [language file]\n");
        return 2;
    }
    if (qEnvironmentVariable("FRAMELOOM_THEME") == QLatin1String("dark")) {
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        QApplication::setPalette(darkPalette());
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    const QString language = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
    QDir().mkpath(out);
    QString binDir = qEnvironmentVariable("FRAMELOOM_BIN_DIR");
    if (binDir.isEmpty())
        binDir = QCoreApplication::applicationDirPath() + QStringLiteral("/../bin");

    QTemporaryDir work;
    const QString tools = work.filePath(QStringLiteral("tools"));
    const QString videos = work.filePath(QStringLiteral("Videos"));
    QDir().mkpath(tools);
    QDir().mkpath(videos);
    QDir().mkpath(work.filePath(QStringLiteral("temp")));
    for (const char *tool : {"ffmpeg", "ffprobe", "frameloom-upscale", "realesrgan-ncnn-vulkan"})
        QFile::link(QStringLiteral(FRAMELOOM_FAKE_TOOL),
                    tools + QLatin1Char('/') + QLatin1String(tool));
    QFile slow(tools + QStringLiteral("/upscale_slow"));
    slow.open(QIODevice::WriteOnly);
    QFile grows(tools + QStringLiteral("/result_grows"));
    grows.open(QIODevice::WriteOnly);
    grows.write("2.35");
    grows.close();
    // frameloom-upscale says it reused a share of each frame after the first.
    QFile reuse(tools + QStringLiteral("/upscale_reuse"));
    reuse.open(QIODevice::WriteOnly);
    reuse.write("48");
    reuse.close();
    QStringList clips;
    const QList<QPair<const char *, qint64>> names = {{"Holiday 2026.mp4", 18213504},
                                                      {"Birthday party.mp4", 30524160},
                                                      {"Old family film.avi", 12245248}};
    for (const auto &[name, size] : names) {
        const QString p = videos + QLatin1Char('/') + QString::fromUtf8(name);
        QFile f(p);
        f.open(QIODevice::WriteOnly);
        f.write("frames=40 width=64 height=36\n");
        f.resize(size); // a video's size, without writing it
        clips << p;
    }

    fl::setIdentity(fl::builtInIdentity());
    fl::setDataFolder(work.path());
    fl::appSettings().open(work.filePath(QStringLiteral("settings.ini")));
    fl::loadLanguage(language, binDir, 0);
    fl::MessageBoxes::setTranslator([](const QString &t) { return fl::translateText(t); });

    fl::ProgramSetup setup;
    setup.toolsDir = tools;
    setup.tempFolder = work.filePath(QStringLiteral("temp"));
    setup.serviceBase = QStringLiteral("127.0.0.1:9");
    setup.updateCheck.serviceBase = setup.serviceBase;
    setup.updateCheck.registryFile = work.filePath(QStringLiteral("registry.ini"));
    fl::Program program(setup);
    program.pipeline()->runner()->setGpuProbe([] {
        return fl::UpscalerChoice{fl::UpscalerTool::ProcessorTool, QStringLiteral("AMD EPYC 9R14")};
    });
    fl::MainWindow *w = program.window();
    w->show();
    w->addPathsFromOutside(clips);

    // The preview of a frame of a generated clip (fine detail, where the
    // two halves differ), halfway through it.
    const QString realTools = binDir + QStringLiteral("/realesrgan");
    const QString clip = work.filePath(QStringLiteral("Mandelbrot.mp4"));
    std::unique_ptr<fl::PreviewWindow> preview;
    auto showPreview = [&] {
        QProcess make;
        make.start(realTools + QStringLiteral("/ffmpeg"),
                   {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"),
                    QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                    QStringLiteral("mandelbrot=s=320x180:rate=25"), QStringLiteral("-t"),
                    QStringLiteral("4"), QStringLiteral("-c:v"), QStringLiteral("libx264"),
                    QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), clip});
        if (!make.waitForFinished(120000) || make.exitCode() != 0) {
            std::fprintf(stderr, "cannot make the preview's clip\n");
            app.exit(1);
            return;
        }
        fl::PreviewRequest request;
        request.video = clip;
        request.toolsDir = realTools;
        request.position = 0.5;
        preview =
            std::make_unique<fl::PreviewWindow>(request, w, work.filePath(QStringLiteral("temp")));
        QObject::connect(preview->preview(), &fl::FramePreview::estimateReady, &app, [&] {
            // Once the view has taken the upscaler's picture in.
            QTimer::singleShot(1000, &app, [&] {
                save(preview.get(), out + QStringLiteral("/preview.png"));
                QTimer::singleShot(200, &app, &QCoreApplication::quit);
            });
        });
        preview->show();
        preview->start(fl::UpscalerChoice{fl::UpscalerTool::ProcessorTool, fl::processorName()});
    };

    fl::ModalWindows::setHook([&](QDialog &d) {
        d.adjustSize();
        d.show();
        save(&d, out + QStringLiteral("/result.png"));
        d.close();
        QTimer::singleShot(200, &app, showPreview);
        return 0;
    });
    auto *pages = w->findChild<QTabWidget *>(QStringLiteral("pages"));
    auto *start = w->findChild<QPushButton *>(QStringLiteral("startButton"));
    QTimer::singleShot(500, &app, [&] {
        save(w, out + QStringLiteral("/videos.png"));
        pages->setCurrentIndex(1);
        start->click();
    });
    // Halfway through the second video's enlarging: its progress, the speed,
    // the time left; the options page, then the list with every row's status.
    bool shot = false;
    auto *progress = w->findChild<QProgressBar *>(QStringLiteral("videoProgress"));
    QObject::connect(w->videoList(), &QAbstractItemModel::dataChanged, &app, [&] {
        if (shot || w->videoList()->status(0) != fl::translateText("Completed") ||
            progress->maximum() != 1000 || progress->value() < 450 || progress->value() > 800)
            return;
        shot = true;
        // Once the window has taken in the rest of this progress report.
        QTimer::singleShot(0, &app, [&] {
            save(w, out + QStringLiteral("/running.png"));
            pages->setCurrentIndex(0);
            save(w, out + QStringLiteral("/progress.png"));
            pages->setCurrentIndex(1);
        });
    });
    QTimer::singleShot(120000, &app, [&] {
        std::fprintf(stderr, "the run did not end\n");
        app.exit(1);
    });
    return app.exec();
}
