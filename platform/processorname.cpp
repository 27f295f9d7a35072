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
    while (!f.atEnd()) {
        const QByteArray line = f.readLine();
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
