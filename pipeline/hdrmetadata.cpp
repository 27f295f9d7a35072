/*
 * Reads HDR mastering-display and content-light values from ffprobe's side data JSON into
 * HdrMetadata, then writes them out as encoder parameter strings. readFrames finds the first
 * frame's side data list in a frames report and passes it to read, which sets the fields and the
 * two presence flags. x265Params and svtAv1Params format only what those flags mark present: x265
 * in whole-number units, SVT-AV1 in four-decimal numbers.
 */
#include "pipeline/hdrmetadata.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <cmath>

namespace fl {
namespace {

// "34000/50000", as ffprobe writes these values; 0 for anything else.
double fraction(const QJsonValue &v)
{
    // A value stored as a JSON number is taken as it is; only text is parsed as a fraction.
    if (v.isDouble())
        return v.toDouble();
    const QString text = v.toString();
    const qsizetype slash = text.indexOf(QLatin1Char('/'));
    bool okNum = false, okDen = false;
    const double num = text.left(slash).toDouble(&okNum);
    // Text without a slash gives slash = -1, so left(-1) is the whole text over 1; "34000/50000"
    // gives 0.68.
    const double den = slash < 0 ? 1.0 : text.mid(slash + 1).toDouble(&okDen);
    // Unparsable text, a zero or negative denominator, or a non-finite quotient all give 0.
    if (!okNum || (slash >= 0 && !okDen) || den <= 0 || !std::isfinite(num / den))
        return 0;
    return num / den;
}

QString whole(double v)
{
    // Rounds to the nearest whole number: 0.68 * 50000 becomes "34000".
    return QString::number(std::llround(v));
}

QString plain(double v)
{
    // Four decimals: 0.68 becomes "0.6800".
    return QString::number(v, 'f', 4);
}

} // namespace

void HdrMetadata::read(const QJsonArray &sideData)
{
    for (const QJsonValue &v : sideData) {
        const QJsonObject o = v.toObject();
        const QString type = o.value(QStringLiteral("side_data_type")).toString();
        if (type == QLatin1String("Mastering display metadata") &&
            o.contains(QStringLiteral("red_x"))) {
            const struct
            {
                double *xy;
                const char *name;
            } points[] = {
                {red, "red"}, {green, "green"}, {blue, "blue"}, {whitePoint, "white_point"}};
            for (const auto &p : points) {
                p.xy[0] = fraction(o.value(QLatin1String(p.name) + QStringLiteral("_x")));
                p.xy[1] = fraction(o.value(QLatin1String(p.name) + QStringLiteral("_y")));
            }
            maxLuminance = fraction(o.value(QStringLiteral("max_luminance")));
            minLuminance = fraction(o.value(QStringLiteral("min_luminance")));
            // Presence rests on the maximum luminance alone; primaries that parsed to 0 still
            // count.
            hasMasteringDisplay = maxLuminance > 0;
        } else if (type == QLatin1String("Content light level metadata")) {
            maxContent = o.value(QStringLiteral("max_content")).toInt();
            maxAverage = o.value(QStringLiteral("max_average")).toInt();
            hasLightLevel = maxContent > 0 || maxAverage > 0;
        }
    }
}

bool HdrMetadata::readFrames(const QByteArray &json)
{
    const QJsonDocument doc = QJsonDocument::fromJson(json);
    if (!doc.isObject())
        return false;
    const QJsonArray frames = doc.object().value(QStringLiteral("frames")).toArray();
    // An empty frames list reads nothing yet still returns true.
    if (!frames.isEmpty())
        read(frames.first().toObject().value(QStringLiteral("side_data_list")).toArray());
    return true;
}

QString HdrMetadata::x265Params() const
{
    QStringList p;
    if (hasMasteringDisplay) {
        auto xy = [](const double *point) {
            return QStringLiteral("(%1,%2)").arg(whole(point[0] * 50000), whole(point[1] * 50000));
        };
        p << QStringLiteral("master-display=G%1B%2R%3WP%4L(%5,%6)")
                 .arg(xy(green), xy(blue), xy(red), xy(whitePoint), whole(maxLuminance * 10000),
                      whole(minLuminance * 10000));
    }
    if (hasLightLevel)
        p << QStringLiteral("max-cll=%1,%2").arg(maxContent).arg(maxAverage);
    // Neither flag set leaves the list empty, so the result is an empty string.
    return p.join(QLatin1Char(':'));
}

QString HdrMetadata::svtAv1Params() const
{
    QStringList p;
    if (hasMasteringDisplay) {
        auto xy = [](const double *point) {
            return QStringLiteral("(%1,%2)").arg(plain(point[0]), plain(point[1]));
        };
        p << QStringLiteral("mastering-display=G%1B%2R%3WP%4L(%5,%6)")
                 .arg(xy(green), xy(blue), xy(red), xy(whitePoint), plain(maxLuminance),
                      plain(minLuminance));
    }
    if (hasLightLevel)
        p << QStringLiteral("content-light=%1,%2").arg(maxContent).arg(maxAverage);
    return p.join(QLatin1Char(':'));
}

} // namespace fl
