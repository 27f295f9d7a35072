#include "app/mainwindow.h"
#include "app/startup.h"
#include "platform/namedlock.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    fl::createNamedLock(QStringLiteral("ZELMORA_Frameloom"));
    QApplication app(argc, argv);
    // The taskbar's title; the window's own caption carries the company too.
    QApplication::setApplicationName(QStringLiteral("Frameloom"));
    QApplication::setOrganizationName(QStringLiteral("ZELMORA"));
    QApplication::setDesktopFileName(QStringLiteral("frameloom"));

    fl::initialiseProgram(QCoreApplication::applicationFilePath());
    fl::Program program;
    program.window()->show();
    return app.exec();
}
