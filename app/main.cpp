#include "app/batchmode.h"
#include "app/mainwindow.h"
#include "app/startup.h"
#include "platform/filenames.h"
#include "platform/namedlock.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    fl::createNamedLock(QStringLiteral("ZELMORA_Frameloom"));
    // File names on the command line may be bytes that are not UTF-8.
    fl::keepProgramArguments(argc, argv);
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);

    if (fl::isBatchCommandLine(arguments) || fl::isTextOnlyCommandLine(arguments)) {
        // No window and no display: Qt Core only.
        QCoreApplication app(argc, argv);
        QCoreApplication::setApplicationName(QStringLiteral("Frameloom"));
        QCoreApplication::setOrganizationName(QStringLiteral("ZELMORA"));
        fl::initialiseCore(QCoreApplication::applicationFilePath());
        return fl::runBatch(fl::programArguments());
    }

    QApplication app(argc, argv);
    // The taskbar's title; the window's own caption carries the company too.
    QApplication::setApplicationName(QStringLiteral("Frameloom"));
    QApplication::setOrganizationName(QStringLiteral("ZELMORA"));
    // The desktop entry, so the desktop shows its icon and name for the window.
    QApplication::setDesktopFileName(QStringLiteral("com.zelmora.Frameloom"));

    fl::initialiseProgram(QCoreApplication::applicationFilePath());
    fl::Program program;
    program.window()->show();
    return app.exec();
}
