/*
 * Turns an ffprobe JSON report into a MediaInfo. The first video stream that is not an attached
 * picture fills the picture fields, and every other stream is kept in `others` with its kind. The
 * readers `number` and `whole` accept a JSON number or a numeric string and give 0 for anything
 * else, so a missing field reads as 0 instead of failing. A frame count ffprobe did not state is
 * worked out from the stream's duration, its Matroska DURATION tag, or the file's own length when
 * only attachments or covers sit beside the picture.
 */
#include "pipeline/mediainfo.h"

#include "pipeline/videocolour.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <cmath>
#include <numeric>

namespace fl {
namespace {

// A JSON number passes through as it is. A string is parsed, and an unparsable, NaN or infinite
// one gives 0.0: "29.97" gives 29.97, "N/A" gives 0.
double number(const QJsonValue &v)
{
    if (v.isDouble())
        return v.toDouble();
    bool ok = false;
    const double d = v.toString().toDouble(&ok);
    return ok && std::isfinite(d) ? d : 0.0;
}

// A JSON number is cut toward zero, but a string must be a whole integer: "12.5" gives 0, not 12.
qint64 whole(const QJsonValue &v)
{
    if (v.isDouble())
        return qint64(v.toDouble());
    bool ok = false;
    const qint64 n = v.toString().toLongLong(&ok);
    return ok ? n : 0;
}

int rotationOf(const QJsonObject &stream)
{
    // A "rotation" in the side data wins over the tag, and the first entry that holds one is used;
    // a fractional value is cut, so -90.0 gives -90.
    for (const QJsonValue &sd : stream.value(QStringLiteral("side_data_list")).toArray()) {
        const QJsonObject o = sd.toObject();
        if (o.contains(QStringLiteral("rotation")))
            return int(number(o.value(QStringLiteral("rotation"))));
    }
    // Older files and muxers: a "rotate" tag.
    const QJsonValue tag =
        stream.value(QStringLiteral("tags")).toObject().value(QStringLiteral("rotate"));
    // An absent tag gives 0, and so does a present tag that is not numeric (through `number`).
    return tag.isUndefined() ? 0 : int(number(tag));
}

// Matroska's DURATION tag of a stream ("00:01:02.345000000"), in seconds;
// 0 when there is none. ffmpeg's writer puts the stream's end there, counted
// from the file's zero, not its length.
double durationTagSeconds(const QJsonObject &stream)
{
    const QJsonObject tags = stream.value(QStringLiteral("tags")).toObject();
    // Only the first key that matches, in any letter case, is read, and the function returns on
    // it; for example "00:01:02.345000000" gives 0*3600 + 1*60 + 2.345 = 62.345.
    for (auto it = tags.begin(); it != tags.end(); ++it) {
        if (it.key().compare(QLatin1String("DURATION"), Qt::CaseInsensitive) != 0)
            continue;
        const QStringList parts = it.value().toString().split(QLatin1Char(':'));
        // Anything other than exactly three colon-separated fields counts as no tag.
        if (parts.size() != 3)
            return 0;
        bool okH = false, okM = false, okS = false;
        const double seconds = parts.at(0).toDouble(&okH) * 3600 + parts.at(1).toDouble(&okM) * 60 +
                               parts.at(2).toDouble(&okS);
        return okH && okM && okS && std::isfinite(seconds) && seconds > 0 ? seconds : 0;
    }
    return 0;
}

} // namespace

Rational Rational::parse(const QString &text)
{
    Rational r;
    // Either '/' or ':' is a separator, so "16:9" and "16/9" parse alike. If neither is present,
    // sep is -1 and the whole text is read as the numerator over 1.
    const qsizetype sep = std::max(text.indexOf(QLatin1Char('/')), text.indexOf(QLatin1Char(':')));
    bool okNum = false, okDen = true;
    if (sep < 0) {
        r.num = text.trimmed().toLongLong(&okNum);
        r.den = 1;
    } else {
        r.num = text.left(sep).trimmed().toLongLong(&okNum);
        r.den = text.mid(sep + 1).trimmed().toLongLong(&okDen);
    }
    // Any failure, including ffprobe's "0/0" for an unknown rate and any zero or negative part,
    // gives 0/1.
    if (!okNum || !okDen || r.num <= 0 || r.den <= 0)
        return Rational{0, 1};
    return r;
}

Rational Rational::scaled(qint64 mul, qint64 div) const
{
    if (!isValid() || mul <= 0 || div <= 0)
        return Rational{0, 1};
    // The result is reduced by the gcd: 24/1 scaled by 1/2 gives 24/2, which becomes 12/1.
    Rational r{num * mul, den * div};
    const qint64 common = std::gcd(r.num, r.den);
    r.num /= common;
    r.den /= common;
    return r;
}

QString MediaInfo::scalerMatrix() const
{
    // The name comes from the colours that sourceColours works out for the whole info, not from
    // the raw colorSpace string.
    return scalerMatrixName(sourceColours(*this).matrix);
}

QString MediaInfo::scalerRange() const
{
    return scalerRangeName(sourceColours(*this).range);
}

bool MediaInfo::isHdr() const
{
    return isHdrTransfer(colorTransfer);
}

int bitDepthOfPixelFormat(const QString &pixelFormat)
{
    // The number before the byte order: "p10le", "gbrp12be", "gray16le";
    // packed formats name the bits of a pixel ("rgb48le", "rgba64le") or
    // their layout and then the bits ("p010le", "p210le", "y210le").
    static const QRegularExpression trailing(QStringLiteral("(\\d+)(le|be)?$"));
    // Traces: "yuv420p10le" gives 10, and "yuv420p" has no trailing digits, so it gives 8. The
    // digits must follow a letter, not start the name.
    const QRegularExpressionMatch m = trailing.match(pixelFormat);
    if (!m.hasMatch() || m.capturedStart(1) < 1 ||
        !pixelFormat.at(m.capturedStart(1) - 1).isLetter())
        return 8;
    const QString digits = m.captured(1);
    const int n = digits.toInt();
    if (pixelFormat.startsWith(QLatin1String("nv")))
        return n == 20 ? 10 : 8; // nv12, nv16, nv24 name their layout
    if (digits.size() == 3) {
        // Three digits name a layout and then the bits: "p010le" gives 010 % 100 = 10, but
        // "yuyv422" gives 22, which falls to 8.
        const int last = n % 100; // p010, p210, y212; not yuyv422 or uyyvyy411
        return last == 10 || last == 12 || last == 16 ? last : 8;
    }
    if (n == 48 || n == 64)
        return 16;
    // "rgb48le" gives 16 above. "gbrp12be" gives 12, while "rgb24" is outside 9 to 16 and gives 8.
    return n >= 9 && n <= 16 ? n : 8;
}

bool MediaInfo::codedAsFields() const
{
    // Only these four orders count as fields; "progressive" or an empty order gives false.
    for (const char *order : {"tt", "bb", "tb", "bt"}) {
        if (fieldOrder == QLatin1String(order))
            return true;
    }
    return false;
}

// *error is written only on failure and *info only on success, so a failed read leaves *info as it
// was.
bool MediaInfo::fromFfprobeJson(const QByteArray &json, MediaInfo *info, QString *error)
{
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &parseError);
    if (!doc.isObject()) {
        *error = QStringLiteral("ffprobe gave no report (%1)").arg(parseError.errorString());
        return false;
    }
    MediaInfo m;
    double pictureSeconds = 0; // how long the picture lasts, by its own account
    const QJsonObject root = doc.object();
    const QJsonObject format = root.value(QStringLiteral("format")).toObject();
    m.formatName = format.value(QStringLiteral("format_name")).toString();
    m.start = number(format.value(QStringLiteral("start_time")));
    m.duration = number(format.value(QStringLiteral("duration")));
    m.size = whole(format.value(QStringLiteral("size")));
    m.chapterCount = int(root.value(QStringLiteral("chapters")).toArray().size());

    for (const QJsonValue &v : root.value(QStringLiteral("streams")).toArray()) {
        const QJsonObject s = v.toObject();
        const QString type = s.value(QStringLiteral("codec_type")).toString();
        const int index = int(whole(s.value(QStringLiteral("index"))));
        const bool picture = s.value(QStringLiteral("disposition"))
                                 .toObject()
                                 .value(QStringLiteral("attached_pic"))
                                 .toInt() != 0;
        // Only the first such stream is taken. Later video streams fall through and are stored as
        // Picture or Cover.
        if (type == QLatin1String("video") && !picture && m.videoIndex < 0) {
            m.videoIndex = index;
            m.videoCodec = s.value(QStringLiteral("codec_name")).toString();
            m.width = int(whole(s.value(QStringLiteral("width"))));
            m.height = int(whole(s.value(QStringLiteral("height"))));
            m.sampleAspect =
                Rational::parse(s.value(QStringLiteral("sample_aspect_ratio")).toString());
            m.frameRate = Rational::parse(s.value(QStringLiteral("avg_frame_rate")).toString());
            // r_frame_rate is read only when avg_frame_rate did not parse, as with "0/0".
            if (!m.frameRate.isValid())
                m.frameRate = Rational::parse(s.value(QStringLiteral("r_frame_rate")).toString());
            m.timeBase = Rational::parse(s.value(QStringLiteral("time_base")).toString());
            m.videoStart = number(s.value(QStringLiteral("start_time")));
            m.frameCount = whole(s.value(QStringLiteral("nb_frames")));
            pictureSeconds = number(s.value(QStringLiteral("duration")));
            if (pictureSeconds <= 0) {
                // The end of the picture, less where it starts; an end
                // that is a length instead gives fewer frames, never more.
                const double end = durationTagSeconds(s);
                // A negative start counts as 0. For example, a DURATION of 62.345 with videoStart
                // 1.5 gives 60.845, and an end at or before the start gives 0.
                pictureSeconds = end > m.videoStart ? end - std::max(m.videoStart, 0.0) : 0;
            }
            m.rotation = rotationOf(s);
            m.colorRange = s.value(QStringLiteral("color_range")).toString();
            m.colorSpace = s.value(QStringLiteral("color_space")).toString();
            m.colorTransfer = s.value(QStringLiteral("color_transfer")).toString();
            m.colorPrimaries = s.value(QStringLiteral("color_primaries")).toString();
            m.pixelFormat = s.value(QStringLiteral("pix_fmt")).toString();
            m.fieldOrder = s.value(QStringLiteral("field_order")).toString();
            // "unknown" is cleared so that an empty fieldOrder means the order was not stated.
            if (m.fieldOrder == QLatin1String("unknown"))
                m.fieldOrder.clear();
            const int raw = int(whole(s.value(QStringLiteral("bits_per_raw_sample"))));
            // bits_per_raw_sample is trusted only from 9 to 16. A value of 8 or less, or none at
            // all, falls back to the pixel format name, so 0 with "yuv420p10le" gives 10.
            m.bitDepth = raw > 8 && raw <= 16 ? raw : bitDepthOfPixelFormat(m.pixelFormat);
            m.hdr.read(s.value(QStringLiteral("side_data_list")).toArray());
            for (QString *tag :
                 {&m.colorRange, &m.colorSpace, &m.colorTransfer, &m.colorPrimaries}) {
                // "unknown" and "reserved" become empty, so an empty string is the single sign of
                // an unstated colour field.
                if (*tag == QLatin1String("unknown") || *tag == QLatin1String("reserved"))
                    tag->clear();
            }
            continue;
        }
        OtherStream o;
        o.index = index;
        o.codec = s.value(QStringLiteral("codec_name")).toString();
        o.language =
            s.value(QStringLiteral("tags")).toObject().value(QStringLiteral("language")).toString();
        if (type == QLatin1String("audio"))
            o.kind = OtherStream::Audio;
        else if (type == QLatin1String("subtitle"))
            o.kind = OtherStream::Subtitle;
        else if (type == QLatin1String("attachment"))
            o.kind = OtherStream::Attachment;
        else if (type == QLatin1String("video"))
            o.kind = picture ? OtherStream::Cover : OtherStream::Picture;
        else
            o.kind = OtherStream::Data;
        m.others.append(o);
    }
    // With no picture stream the read fails with a message. Audio-only or cover-only files stop
    // here.
    if (!m.hasVideo()) {
        *error = QStringLiteral("the file holds no video picture");
        return false;
    }
    // The frames the file states: its count, else the picture's length at
    // its rate. The file's own length covers its sound too, which may run
    // on after the picture (and an FLV's is counted from zero, not from
    // where the picture starts): it speaks for the picture only when nothing
    // else runs beside it. Nothing stated is 0, never a guess that would
    // make a whole video look cut short.
    if (m.frameCount <= 0 && m.frameRate.isValid()) {
        bool alone = true;
        // Only attachments and covers leave the picture alone; any audio, subtitle, data or second
        // picture stream means the file's length may not be the picture's.
        for (const OtherStream &o : std::as_const(m.others))
            alone = alone && (o.kind == OtherStream::Attachment || o.kind == OtherStream::Cover);
        if (pictureSeconds <= 0 && alone)
            pictureSeconds = m.duration - m.videoOffset();
        if (pictureSeconds > 0)
            m.frameCount = qint64(std::llround(pictureSeconds * m.frameRate.value()));
    }
    *info = m;
    return true;
}

} // namespace fl
