#pragma once

#include "pipeline/hdrmetadata.h"

#include <QList>
#include <QString>

namespace fl {

// A rational number as ffmpeg writes it ("30000/1001", "1/12800").
struct Rational
{
    qint64 num = 0;
    qint64 den = 1;
    bool isValid() const { return num > 0 && den > 0; }
    double value() const { return isValid() ? double(num) / double(den) : 0.0; }
    static Rational parse(const QString &text); // "a/b", "a:b" or a whole number
    // This number times `mul` / `div`, in lowest terms.
    Rational scaled(qint64 mul, qint64 div) const;
    QString text() const { return QString::number(num) + QLatin1Char('/') + QString::number(den); }
};

// One stream of the source besides the picture: kept in the result where
// the container can hold it.
struct OtherStream
{
    enum Kind
    {
        Audio,
        Subtitle,
        Data,
        Attachment,
        Cover,   // a still picture shown for the file (cover art)
        Picture, // a second picture stream
    };
    Kind kind = Data;
    int index = 0; // the stream's number in the file
    QString codec;
    QString language;
};

// What the program needs to know of a video before it starts on it, read
// from ffprobe's JSON report.
struct MediaInfo
{
    // The picture stream that is enlarged.
    int videoIndex = -1;
    QString videoCodec;
    int width = 0;
    int height = 0;
    Rational sampleAspect; // 0/1 when unknown
    Rational frameRate;    // average rate; r_frame_rate when that is unknown
    Rational timeBase;
    double videoStart = 0; // seconds, as the container states it
    qint64 frameCount = 0; // as the file states it (count, or length x rate); 0 if it does not
    int rotation = 0;      // degrees, as ffprobe reports the display matrix
    QString colorRange;    // "tv", "pc" or empty
    QString colorSpace;    // "bt709", "smpte170m", ... or empty
    QString colorTransfer;
    QString colorPrimaries;
    QString pixelFormat;
    // How the pictures are coded: "progressive", "tt", "bb", "tb", "bt", or
    // empty when the stream does not say.
    QString fieldOrder;
    int bitDepth = 8; // bits per sample of the picture as stored
    HdrMetadata hdr;  // as the streams' side data states it (a frame's may add to it)

    QList<OtherStream> others;
    int chapterCount = 0;
    QString formatName;
    double start = 0;    // the file's start time in seconds
    double duration = 0; // seconds; 0 when unknown
    qint64 size = 0;

    bool hasVideo() const { return videoIndex >= 0 && width > 0 && height > 0; }
    // Seconds the picture starts after the file's start (a video that begins
    // after its sound).
    double videoOffset() const { return videoStart > start ? videoStart - start : 0; }
    // The colour matrix ffmpeg's scaler needs to read this picture as a
    // player shows it ("bt709", "bt601", ...; see sourceColours()).
    QString scalerMatrix() const;
    // "full" or "limited".
    QString scalerRange() const;
    // The stream says its pictures are coded as two fields each (DVD and
    // broadcast MPEG-2, H.264 PAFF and MBAFF).
    bool codedAsFields() const;
    // Coded with an HDR transfer (PQ or HLG).
    bool isHdr() const;

    // Parses `ffprobe -print_format json -show_format -show_streams
    // -show_chapters`. False, with `error` set, when the report is not
    // JSON or names no picture stream.
    static bool fromFfprobeJson(const QByteArray &json, MediaInfo *info, QString *error);
};

// Bits per sample of one of ffmpeg's pixel formats ("yuv420p" 8,
// "yuv420p10le" 10, "p010le" 10, "rgb48le" 16); 8 for a name it does not
// recognise.
int bitDepthOfPixelFormat(const QString &pixelFormat);

} // namespace fl
