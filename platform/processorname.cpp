#include "platform/processorname.h"

#include <QFile>
#include <QSettings>

namespace fl {

QString processorName()
{
#ifdef Q_OS_WIN
    const QSettings key(
        QStringLiteral("HKEY_LOCAL_MACHINE\\HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0"),
        QSettings::NativeFormat);
    return key.value(QStringLiteral("ProcessorNameString")).toString().simplified();
#else
    QFile f(QStringLiteral("/proc/cpuinfo"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    // Files under /proc report a size of 0, so atEnd() is true before the
    // first line: read everything there is instead.
    const QByteArray text = f.readAll();
    for (const QByteArray &line : text.split('\n')) {
        if (line.startsWith("model name")) {
            const qsizetype colon = line.indexOf(':');
            if (colon > 0)
                return QString::fromUtf8(line.mid(colon + 1)).simplified();
        }
    }
    return {};
#endif
}

} // namespace fl
