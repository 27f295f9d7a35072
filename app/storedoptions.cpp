#include "app/storedoptions.h"

#include "core/inisettings.h"

#include <QFileInfo>

namespace fl {

QString upscaleOnSettingValue(UpscaleOn where)
{
    switch (where) {
    case UpscaleOn::GraphicsCard:
        return QStringLiteral("GraphicsCard");
    case UpscaleOn::Processor:
        return QStringLiteral("Processor");
    case UpscaleOn::Automatic:
        break;
    }
    return QStringLiteral("Automatic");
}

StoredOptions StoredOptions::read(const IniSettings &settings)
{
    const QString section = QStringLiteral("Settings");
    StoredOptions o;
    if (settings.readString(section, QStringLiteral("Action")) == QLatin1String("ResizeOriginal"))
        o.resultAction = ResultAction::ResizeOriginal;
    const QString destination = settings.readString(section, QStringLiteral("Destination"));
    if (!destination.isEmpty() && QFileInfo(destination).isDir())
        o.destination = destination;
    o.recycle = settings.readString(section, QStringLiteral("OriginalFiles")) !=
                QLatin1String("DeletePermanently");
    const QString upscaleOn = settings.readString(section, QStringLiteral("UpscaleOn"));
    for (UpscaleOn where : {UpscaleOn::GraphicsCard, UpscaleOn::Processor}) {
        if (upscaleOn == upscaleOnSettingValue(where))
            o.where = where;
    }
    return o;
}

} // namespace fl
