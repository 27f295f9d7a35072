// Draws the program's windows into PNG files, for the README and for looking
// at layouts in every language and scale:
//
//   make_screenshots <output folder> [language file, e.g. German.lang.txt]
//
// The Languages folder is read from FRAMELOOM_BIN_DIR (the build's bin/).
// Scale and theme come from the environment (QT_SCALE_FACTOR, QT_STYLE_OVERRIDE,
// FRAMELOOM_THEME=dark). The run is made with small stand-in tools, so the
// pictures show the program, not a long wait.
#include "app/mainwindow.h"
#include "app/startup.h"
#include "core/datafolder.h"
#include "core/identity.h"
#include "core/inisettings.h"
#include "localisation/catalogue.h"
#include "platform/messageboxes.h"
#include "platform/modalwindows.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>

namespace {

// ffmpeg: three frames per video, an encode that writes a small file.
const char kFfmpeg[] = R"SH(#!/bin/sh
for last; do :; done
case "$*" in *-encoders*) echo " V....D libx264 H.264"; exit 0;; esac
if [ "$1" = "-i" ]; then
  echo "Input #0, mov,mp4, from '$2':"
  echo "  Stream #0:0(und): Video: h264 (High), yuv420p, 640x360, 25 fps, 25 tbr, 12800 tbn"
  for i in 1 2 3; do printf 'frame' > "$(printf "$last" $i)"; done
  exit 0
fi
sleep 0.2
head -c 3000000 /dev/zero > "$last"
)SH";

// The upscaler takes a while, so the window can be drawn during the run.
const char kUpscaler[] = R"SH(#!/bin/sh
sleep 2
for f in "$2"/*.jpg; do cp "$f" "$4/"; done
)SH";

void writeTool(const QString &path, const char *text)
{
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(text);
    f.close();
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

void save(QWidget *w, const QString &path)
{
    if (!w->grab().save(path))
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    else
        std::printf("%s\n", qPrintable(path));
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: make_screenshots <output folder> [language file]\n");
        return 2;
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
    writeTool(tools + QStringLiteral("/ffmpeg"), kFfmpeg);
    writeTool(tools + QStringLiteral("/realesrgan-ncnn-vulkan"), kUpscaler);
    QStringList clips;
    for (const char *name : {"Holiday 2026.mp4", "Birthday party.mp4", "Old family film.avi"}) {
        const QString p = videos + QLatin1Char('/') + QString::fromUtf8(name);
        QFile f(p);
        f.open(QIODevice::WriteOnly);
        f.write(QByteArray(4 * 1024 * 1024, 'v'));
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
    fl::MainWindow *w = program.window();
    w->show();
    w->addPathsFromOutside(clips);

    int step = 0;
    QStringList windowsSeen;
    fl::ModalWindows::setHook([&](QDialog &d) {
        d.adjustSize();
        d.show();
        save(&d, out + QStringLiteral("/result.png"));
        d.close();
        QTimer::singleShot(200, &app, &QCoreApplication::quit);
        return 0;
    });
    auto *pages = w->findChild<QTabWidget *>(QStringLiteral("pages"));
    auto *start = w->findChild<QPushButton *>(QStringLiteral("startButton"));
    QTimer::singleShot(500, &app, [&] {
        save(w, out + QStringLiteral("/videos.png"));
        pages->setCurrentIndex(1);
        start->click();
        ++step;
    });
    QTimer::singleShot(1500, &app, [&] { save(w, out + QStringLiteral("/running.png")); });
    QTimer::singleShot(60000, &app, [&] {
        std::fprintf(stderr, "the run did not end\n");
        app.exit(1);
    });
    return app.exec();
}
