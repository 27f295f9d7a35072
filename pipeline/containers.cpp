#include "pipeline/containers.h"

namespace fl {
namespace {

enum class Family
{
    Mp4, // .mp4 .m4v
    Mov,
    Avi,
    Matroska,
    WebM,
    MpegTs, // .ts .m2ts .mts
    MpegPs, // .mpg .mpeg .vob
    Asf,    // .wmv
    Flv,
};

Family familyOf(const QString &extension)
{
    const QString e = extension.toLower();
    if (e == QLatin1String("mp4") || e == QLatin1String("m4v"))
        return Family::Mp4;
    if (e == QLatin1String("mov"))
        return Family::Mov;
    if (e == QLatin1String("avi"))
        return Family::Avi;
    if (e == QLatin1String("webm"))
        return Family::WebM;
    if (e == QLatin1String("ts") || e == QLatin1String("m2ts") || e == QLatin1String("mts"))
        return Family::MpegTs;
    if (e == QLatin1String("mpg") || e == QLatin1String("mpeg") || e == QLatin1String("vob"))
        return Family::MpegPs;
    if (e == QLatin1String("wmv"))
        return Family::Asf;
    if (e == QLatin1String("flv"))
        return Family::Flv;
    return Family::Matroska;
}

// Audio each file type takes as it is.
bool holdsAudio(Family f, const QString &codec)
{
    static const QStringList mp4 = {QStringLiteral("aac"),  QStringLiteral("mp3"),
                                    QStringLiteral("ac3"),  QStringLiteral("eac3"),
                                    QStringLiteral("alac"), QStringLiteral("opus"),
                                    QStringLiteral("mp2"),  QStringLiteral("flac")};
    static const QStringList avi = {QStringLiteral("mp3"),           QStringLiteral("mp2"),
                                    QStringLiteral("ac3"),           QStringLiteral("aac"),
                                    QStringLiteral("pcm_s16le"),     QStringLiteral("pcm_u8"),
                                    QStringLiteral("pcm_s24le"),     QStringLiteral("adpcm_ms"),
                                    QStringLiteral("adpcm_ima_wav"), QStringLiteral("dts")};
    static const QStringList ts = {
        QStringLiteral("aac"),  QStringLiteral("mp3"), QStringLiteral("mp2"), QStringLiteral("ac3"),
        QStringLiteral("eac3"), QStringLiteral("dts"), QStringLiteral("opus")};
    switch (f) {
    case Family::Matroska:
        return true;
    case Family::Mp4:
        return mp4.contains(codec);
    case Family::Mov:
        return mp4.contains(codec) || codec.startsWith(QLatin1String("pcm_"));
    case Family::Avi:
        return avi.contains(codec);
    case Family::WebM:
        return codec == QLatin1String("opus") || codec == QLatin1String("vorbis");
    case Family::MpegTs:
        return ts.contains(codec);
    case Family::Flv:
        return codec == QLatin1String("aac") || codec == QLatin1String("mp3");
    case Family::MpegPs:
    case Family::Asf:
        return false;
    }
    return false;
}

bool isTextSubtitle(const QString &codec)
{
    static const QStringList text = {QStringLiteral("mov_text"), QStringLiteral("subrip"),
                                     QStringLiteral("srt"),      QStringLiteral("ass"),
                                     QStringLiteral("ssa"),      QStringLiteral("webvtt"),
                                     QStringLiteral("text")};
    return text.contains(codec);
}

} // namespace

bool containerHoldsCodec(const QString &extension, VideoCodec codec)
{
    switch (familyOf(extension)) {
    case Family::Matroska:
        return true;
    case Family::Mp4:
        return true;
    case Family::Mov:
    case Family::MpegTs:
        return codec != VideoCodec::AV1;
    case Family::Avi:
    case Family::Flv:
        return codec == VideoCodec::H264;
    case Family::WebM:
        return codec == VideoCodec::AV1;
    case Family::MpegPs:
    case Family::Asf:
        return false;
    }
    return false;
}

bool containerHoldsTiming(const QString &extension, bool constantRate, bool startsAtZero)
{
    return familyOf(extension) != Family::Avi || (constantRate && startsAtZero);
}

StreamPlan planOtherStreams(const MediaInfo &info, const QString &extension)
{
    const Family family = familyOf(extension);
    const bool mp4 = family == Family::Mp4 || family == Family::Mov;
    const bool mkv = family == Family::Matroska;
    // Pictures an MP4 file can show as its cover.
    static const QStringList coverCodecs = {QStringLiteral("mjpeg"), QStringLiteral("png"),
                                            QStringLiteral("bmp")};

    StreamPlan plan;
    int audioOut = 0;
    int subtitleOut = 0;
    int videoOut = 1; // the enlarged picture is the first
    int attachmentOut = 0;
    for (const OtherStream &s : info.others) {
        const QString what = QStringLiteral("#%1 %2").arg(s.index).arg(s.codec);
        // Naming one stream's metadata turns off the copying of all others',
        // so each kept stream names its own (language, title, a font's file
        // name and type, ...). The options that follow are the codec's.
        auto keep = [&](const char *type, int out, QStringList codecOptions, bool copied = true,
                        bool sameTimes = true) {
            KeptStream k;
            k.sourceIndex = s.index;
            k.kind = s.kind;
            k.copied = copied;
            k.sameTimes = copied || sameTimes;
            k.options << QStringLiteral("-map_metadata:s:%1:%2").arg(QLatin1String(type)).arg(out)
                      << QStringLiteral("1:s:%1").arg(s.index) << codecOptions;
            plan.kept << k;
        };
        switch (s.kind) {
        case OtherStream::Audio: {
            if (family == Family::MpegPs || family == Family::Asf) {
                plan.dropped << QStringLiteral("audio ") + what;
                break;
            }
            const QString codecOption = QStringLiteral("-c:a:%1").arg(audioOut);
            if (holdsAudio(family, s.codec)) {
                keep("a", audioOut, {codecOption, QStringLiteral("copy")});
            } else {
                // Kept, in a form the file type can hold.
                const bool webm = family == Family::WebM;
                keep("a", audioOut,
                     {codecOption,
                      mp4 || family == Family::MpegTs || family == Family::Flv
                          ? QStringLiteral("aac")
                          : (webm ? QStringLiteral("libopus") : QStringLiteral("libmp3lame")),
                      QStringLiteral("-b:a:%1").arg(audioOut), QStringLiteral("256k")},
                     false, false);
                plan.changed << QStringLiteral("audio ") + what;
            }
            ++audioOut;
            break;
        }
        case OtherStream::Subtitle: {
            const QString codecOption = QStringLiteral("-c:s:%1").arg(subtitleOut);
            if (mkv && s.codec == QLatin1String("dvd_subtitle") &&
                (s.width <= 0 || s.height <= 0)) {
                // DVD subtitles that do not say which picture size they are
                // drawn for (copied out of a DVD's files) would be drawn on
                // the enlarged picture at their own size, in its top left
                // corner: written again, saying the source's size, so a
                // player scales them with the picture.
                keep("s", subtitleOut,
                     {codecOption, QStringLiteral("dvdsub"),
                      QStringLiteral("-s:s:%1").arg(subtitleOut),
                      QStringLiteral("%1x%2").arg(info.width).arg(info.height)},
                     false);
                ++subtitleOut;
                plan.changed << QStringLiteral("subtitles ") + what;
            } else if (mkv && s.codec != QLatin1String("mov_text") &&
                       s.codec != QLatin1String("eia_608")) {
                // As they are: styles, positions, pictures. Picture
                // subtitles that name the picture size they are drawn for
                // (Blu-ray's in every display set) are scaled with the
                // enlarged picture by players.
                keep("s", subtitleOut++, {codecOption, QStringLiteral("copy")});
            } else if ((mp4 || mkv) && isTextSubtitle(s.codec)) {
                const bool same = mp4 ? s.codec == QLatin1String("mov_text") : false;
                keep("s", subtitleOut++,
                     {codecOption,
                      same ? QStringLiteral("copy")
                           : (mp4 ? QStringLiteral("mov_text") : QStringLiteral("srt"))},
                     same, false);
                if (!same)
                    plan.changed << QStringLiteral("subtitles ") + what;
            } else if (family == Family::WebM && s.codec == QLatin1String("webvtt")) {
                keep("s", subtitleOut++, {codecOption, QStringLiteral("copy")});
            } else if (family == Family::MpegTs && (s.codec == QLatin1String("dvb_subtitle") ||
                                                    s.codec == QLatin1String("dvb_teletext"))) {
                keep("s", subtitleOut++, {codecOption, QStringLiteral("copy")});
            } else {
                plan.dropped << QStringLiteral("subtitles ") + what;
            }
            break;
        }
        case OtherStream::Data:
            // Time codes and similar: carried where the file type knows them.
            if (mp4 && s.codec == QLatin1String("tmcd"))
                break; // the MP4 writer makes its own
            // MP4 keeps its chapters in a text track of its own; they are
            // copied as chapters, and the writer makes the track again.
            if (s.codec == QLatin1String("bin_data") && info.chapterCount > 0)
                break;
            plan.dropped << QStringLiteral("data ") + what;
            break;
        case OtherStream::Attachment:
            if (mkv) {
                // Fonts for styled subtitles, with their file names and types.
                keep("t", attachmentOut,
                     {QStringLiteral("-c:t:%1").arg(attachmentOut), QStringLiteral("copy")});
                ++attachmentOut;
            } else {
                plan.dropped << QStringLiteral("attachment ") + what;
            }
            break;
        case OtherStream::Cover:
            if ((mp4 || mkv) && coverCodecs.contains(s.codec)) {
                // Copied as it is, and marked as the cover again.
                keep("v", videoOut,
                     {QStringLiteral("-c:v:%1").arg(videoOut), QStringLiteral("copy"),
                      QStringLiteral("-disposition:v:%1").arg(videoOut),
                      QStringLiteral("attached_pic")});
                ++videoOut;
            } else {
                plan.dropped << QStringLiteral("picture ") + what;
            }
            break;
        case OtherStream::Picture:
            plan.dropped << QStringLiteral("picture ") + what;
            break;
        }
    }
    const bool holdsChapters = mp4 || mkv || family == Family::WebM;
    if (!holdsChapters && info.chapterCount > 0)
        plan.dropped << QStringLiteral("chapters");
    // Only MP4 and MOV keep a turned picture's rotation (as ffmpeg writes files).
    if (!mp4 && info.rotation % 360 != 0)
        plan.dropped << QStringLiteral("rotation");
    return plan;
}

QStringList StreamPlan::arguments(const QHash<int, int> &inputOf) const
{
    QStringList a;
    for (const KeptStream &k : kept)
        a << QStringLiteral("-map")
          << QStringLiteral("%1:%2").arg(inputOf.value(k.sourceIndex, 1)).arg(k.sourceIndex)
          << k.options;
    return a;
}

namespace {

// Whether a result of type `extension` keeps every stream of the source as
// it is. A data stream (a time code) does not count: no type holds it all.
// Text subtitles turned into MP4's own text keep their words and count as
// kept; an audio track encoded again does not.
bool keepsEverything(const MediaInfo &info, const QString &extension)
{
    const StreamPlan plan = planOtherStreams(info, extension);
    for (const QString &d : plan.dropped) {
        if (!d.startsWith(QLatin1String("data ")))
            return false;
    }
    for (const QString &c : plan.changed) {
        if (c.startsWith(QLatin1String("audio ")))
            return false;
    }
    return true;
}

} // namespace

QString chooseResultExtension(const MediaInfo &info, const QString &sourceExtension,
                              VideoCodec codec, bool constantRate, bool startsAtZero)
{
    const QString own = sourceExtension.toLower();
    if (familyOf(own) == Family::Matroska)
        return QStringLiteral("mkv");
    if (containerHoldsCodec(own, codec) && containerHoldsTiming(own, constantRate, startsAtZero) &&
        keepsEverything(info, own))
        return own;
    // Matroska holds every codec and stream, but not a turned picture's
    // rotation: a turned video from the MP4 family goes to MP4 when that
    // keeps everything else.
    const bool turned = info.rotation % 360 != 0;
    if (turned && (familyOf(own) == Family::Mov || familyOf(own) == Family::Mp4) &&
        keepsEverything(info, QStringLiteral("mp4")))
        return QStringLiteral("mp4");
    return QStringLiteral("mkv");
}

} // namespace fl
