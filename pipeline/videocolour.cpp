/*
 * Turns the colour fields ffprobe reports into complete ffmpeg colour tags, both for the source as
 * a player shows it and for the enlarged result. sourceColours fills every missing tag from the
 * picture's size. resultColours starts from those tags and re-chooses only the matrix, then sets
 * an RGB source's range to limited. scalerMatrixName and scalerRangeName turn the tags into the
 * scaler's option values.
 */
#include "pipeline/videocolour.h"

#include "pipeline/mediainfo.h"

namespace fl {
namespace {

// Matrices ffmpeg's scaler converts from and to.
bool scalerKnows(const QString &matrix)
{
    // The comparison is exact and case-sensitive, so an empty or unlisted matrix gives false and
    // callers fall back to the size rule.
    for (const char *known :
         {"bt709", "smpte170m", "bt470bg", "fcc", "smpte240m", "bt2020nc", "bt2020c"}) {
        if (matrix == QLatin1String(known))
            return true;
    }
    return false;
}

bool isBt2020(const QString &matrix)
{
    return matrix.startsWith(QLatin1String("bt2020"));
}

// The primaries players assume for a picture of this size.
QString assumedPrimaries(int width, int height)
{
    if (isHdSize(width, height))
        return QStringLiteral("bt709");
    // Only 576-line pictures narrower than 1280 reach here, because a 1280x576 picture is already
    // HD.
    if (height == 576)
        return QStringLiteral("bt470bg");
    if (height == 480 || height == 486)
        return QStringLiteral("smpte170m");
    // Any other size: BT.709's, which does the least harm.
    return QStringLiteral("bt709");
}

// The BT.601 matrix under the name that goes with the primaries (both
// names are the same matrix).
QString sdMatrixFor(const QString &primaries)
{
    return primaries == QLatin1String("bt470bg") ? QStringLiteral("bt470bg")
                                                 : QStringLiteral("smpte170m");
}

bool isRgb(const MediaInfo &info)
{
    // RGB is recognised either by the stream's colour space or by a pixel format name prefix such
    // as gbrp or rgb24.
    return info.colorSpace == QLatin1String("gbr") ||
           info.pixelFormat.startsWith(QLatin1String("gbr")) ||
           info.pixelFormat.startsWith(QLatin1String("rgb")) ||
           info.pixelFormat.startsWith(QLatin1String("bgr")) ||
           info.pixelFormat.startsWith(QLatin1String("argb")) ||
           info.pixelFormat.startsWith(QLatin1String("abgr")) ||
           info.pixelFormat.startsWith(QLatin1String("0rgb")) ||
           info.pixelFormat.startsWith(QLatin1String("0bgr")) ||
           info.pixelFormat.startsWith(QLatin1String("x2rgb")) ||
           info.pixelFormat.startsWith(QLatin1String("x2bgr"));
}

} // namespace

bool isHdSize(int width, int height)
{
    // For example, 720x576 and 1024x576 are SD, while 720x580 and 1280x720 are HD.
    return width >= 1280 || height > 576;
}

ColourTags sourceColours(const MediaInfo &info)
{
    ColourTags c;
    const bool hd = isHdSize(info.width, info.height);
    c.primaries = info.colorPrimaries.isEmpty() ? assumedPrimaries(info.width, info.height)
                                                : info.colorPrimaries;
    // RGB wins over any stated colour space, then a matrix the scaler knows is kept, and only then
    // is one guessed. For example, an untagged 720x576 picture gets bt470bg primaries and the
    // bt470bg matrix.
    if (isRgb(info))
        c.matrix = QStringLiteral("gbr");
    else if (scalerKnows(info.colorSpace))
        c.matrix = info.colorSpace;
    else
        c.matrix = hd ? QStringLiteral("bt709") : sdMatrixFor(c.primaries);
    // An untagged transfer follows the primaries: bt709 primaries give bt709, and any other
    // primaries give smpte170m.
    if (!info.colorTransfer.isEmpty())
        c.transfer = info.colorTransfer;
    else
        c.transfer = c.primaries == QLatin1String("bt709") ? QStringLiteral("bt709")
                                                           : QStringLiteral("smpte170m");
    // A yuvj pixel format counts as full range even when colorRange says tv.
    const bool full = isRgb(info) || info.colorRange == QLatin1String("pc") ||
                      info.pixelFormat.startsWith(QLatin1String("yuvj"));
    c.range = full ? QStringLiteral("pc") : QStringLiteral("tv");
    return c;
}

ColourTags resultColours(const MediaInfo &info, int scale)
{
    const ColourTags source = sourceColours(info);
    ColourTags c = source;
    const bool sourceHd = isHdSize(info.width, info.height);
    // For example, a 640x480 picture at scale 2 becomes 1280x960, so an SD source becomes HD.
    const bool resultHd = isHdSize(info.width * scale, info.height * scale);
    // Only a matrix named by the file counts as tagged, so a guessed matrix is always re-chosen
    // for the result's size.
    const bool tagged = scalerKnows(info.colorSpace) && !isRgb(info);
    // bt2020c is written as bt2020nc.
    if (isBt2020(source.matrix))
        c.matrix = QStringLiteral("bt2020nc");
    else if (!(tagged && sourceHd == resultHd))
        c.matrix = resultHd ? QStringLiteral("bt709") : sdMatrixFor(source.primaries);
    // The gbr matrix was already replaced above, because RGB never counts as tagged.
    if (isRgb(info))
        c.range = QStringLiteral("tv");
    return c;
}

QString scalerMatrixName(const QString &matrix)
{
    if (matrix == QLatin1String("bt709") || matrix == QLatin1String("fcc") ||
        matrix == QLatin1String("smpte240m"))
        return matrix;
    if (isBt2020(matrix))
        return QStringLiteral("bt2020");
    // Everything else maps to bt601, including smpte170m, bt470bg, gbr and unknown names.
    return QStringLiteral("bt601");
}

QString scalerRangeName(const QString &range)
{
    // Any value other than exactly pc, including an empty one, gives limited.
    return range == QLatin1String("pc") ? QStringLiteral("full") : QStringLiteral("limited");
}

bool isHdrTransfer(const QString &transfer)
{
    return transfer == QLatin1String("smpte2084") || transfer == QLatin1String("arib-std-b67");
}

} // namespace fl
