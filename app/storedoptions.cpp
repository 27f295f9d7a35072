/*
 * Translates between the run options and their spellings under [Settings] in settings.ini. The
 * *SettingValue functions give the stored word for each choice. readStoredOptions starts from a
 * default RunOptions and changes a field only when its key holds a value it recognises. Exact,
 * case-sensitive matches are used everywhere except for Deinterlace.
 */
#include "app/storedoptions.h"

#include "core/inisettings.h"

#include <QFileInfo>

namespace fl {

// Automatic, and any value outside the listed cases, falls through to "Automatic".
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

QString precisionSettingValue(UpscalePrecision precision)
{
    switch (precision) {
    case UpscalePrecision::Exact:
        return QStringLiteral("Exact");
    case UpscalePrecision::Faster:
        return QStringLiteral("Faster");
    case UpscalePrecision::Automatic:
        break;
    }
    return QStringLiteral("Automatic");
}

QString deinterlaceSettingValue(Deinterlace deinterlace)
{
    return deinterlace == Deinterlace::Off ? QStringLiteral("Off") : QStringLiteral("Automatic");
}

RunOptions readStoredOptions(const IniSettings &settings)
{
    const QString section = QStringLiteral("Settings");
    RunOptions o;
    // Only the exact word ResizeOriginal changes the action; anything else, including a missing
    // key, leaves it as RunOptions set it.
    if (settings.readString(section, QStringLiteral("Action")) == QLatin1String("ResizeOriginal"))
        o.action = ResultAction::ResizeOriginal;
    const QString destination = settings.readString(section, QStringLiteral("Destination"));
    // A destination counts only if it names an existing folder when it is read; otherwise
    // sameFolder and destination keep their defaults.
    if (!destination.isEmpty() && QFileInfo(destination).isDir()) {
        o.sameFolder = false;
        o.destination = destination;
    }
    // A missing key or any other word means the recycle bin; only the exact word DeletePermanently
    // turns it off.
    o.sendToRecycleBin = settings.readString(section, QStringLiteral("OriginalFiles")) !=
                         QLatin1String("DeletePermanently");
    const QString upscaleOn = settings.readString(section, QStringLiteral("UpscaleOn"));
    // The match goes through upscaleOnSettingValue so reading and writing share one spelling. An
    // unmatched value, including "Automatic", leaves the field unchanged.
    for (UpscaleOn where : {UpscaleOn::GraphicsCard, UpscaleOn::Processor}) {
        if (upscaleOn == upscaleOnSettingValue(where))
            o.upscaleOn = where;
    }
    bool ok = false;
    const int scale = settings.readString(section, QStringLiteral("Scale")).toInt(&ok);
    // For example, "abc" fails toInt and an unsupported number fails isSupportedScale; either way
    // the scale keeps its default.
    if (ok && isSupportedScale(scale))
        o.scale = scale;
    videoCodecFromName(settings.readString(section, QStringLiteral("VideoCodec")), &o.codec);
    qualityFromName(settings.readString(section, QStringLiteral("Quality")), &o.quality);
    const QString precision = settings.readString(section, QStringLiteral("Precision"));
    for (UpscalePrecision p : {UpscalePrecision::Exact, UpscalePrecision::Faster}) {
        if (precision == precisionSettingValue(p))
            o.precision = p;
    }
    // The comparison ignores case, so "off" and "OFF" also turn deinterlacing off, unlike the
    // exact matches above.
    if (settings.readString(section, QStringLiteral("Deinterlace"))
            .compare(deinterlaceSettingValue(Deinterlace::Off), Qt::CaseInsensitive) == 0)
        o.deinterlace = Deinterlace::Off;
    return o;
}

} // namespace fl
