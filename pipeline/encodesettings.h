#pragma once

#include "pipeline/hdrmetadata.h"
#include "pipeline/mediainfo.h"
#include "pipeline/videocolour.h"

#include <QString>
#include <QStringList>

namespace fl {

// The picture's format in the result.
enum class VideoCodec
{
    H264, // plays everywhere
    H265, // about half the size at the same quality
    AV1,  // smaller still (SVT-AV1)
};

// How much of what the upscaler drew the encoder keeps.
enum class Quality
{
    High,
    Balanced,
    Small,
};

// Which of the encoders Frameloom uses the tools' ffmpeg offers.
struct EncoderSupport
{
    bool x264 = false;
    bool openh264 = false;
    bool x265 = false;
    bool svtAv1 = false;
    // False when ffmpeg could not be asked: every codec is then tried, and
    // the encoder's own failure says why.
    bool known = false;

    // From `ffmpeg -encoders`.
    static EncoderSupport fromList(const QString &encodersOutput);
    // Asks the tools' ffmpeg (takes a moment: call it off the GUI thread).
    static EncoderSupport ask(const QString &toolsDir);

    bool has(VideoCodec codec) const { return !encoderFor(codec).isEmpty(); }
    // ffmpeg's name of the encoder used for `codec`; empty when there is none.
    QString encoderFor(VideoCodec codec) const;
};

// How one video's segments are encoded.
struct EncodeSettings
{
    VideoCodec codec = VideoCodec::H264;
    QString encoder = QStringLiteral("libx264"); // ffmpeg's name of it
    int crf = 17;                                // encoders with a quality scale
    QString preset;                              // their speed/size trade, when they have one
    qint64 bitsPerSecond = 0;                    // encoders without a quality scale
    bool inOrder = false; // no reordered (B) frames: AVI stores no presentation times
    Rational frameRate;   // the rate the encoder is told, for its level; times stay exact
    // Always 4:2:0, which every player decodes: "yuv420p", or "yuv420p10le"
    // for H.265 and AV1 from a source of more than 8 bits.
    QString pixelFormat = QStringLiteral("yuv420p");
    ColourTags colours; // the result's, see resultColours()
    HdrMetadata hdr;    // an HDR source's, for the encoder to write

    // The encoder's part of the command: codec, quality, speed, level hint,
    // HDR metadata.
    QStringList arguments() const;
};

// Settings for a video of `info` enlarged `scale` times into a file of type
// `container` ("mp4", "mkv", "avi", ...). `encoder` is the one EncoderSupport
// names for `codec`. H.264 stays 8-bit, which players with hardware decoders
// expect; H.264 cannot keep an HDR picture (the job refuses those first).
EncodeSettings encodeSettingsFor(VideoCodec codec, Quality quality, const QString &encoder,
                                 const MediaInfo &info, int scale, const QString &container);

// How settings.ini names each choice ("H264", "H265", "AV1"; "High",
// "Balanced", "Small"); the batch mode's options take the same names in any
// case. Reading ignores case and is false for anything else.
QString videoCodecName(VideoCodec codec);
QString qualityName(Quality quality);
bool videoCodecFromName(const QString &name, VideoCodec *codec);
bool qualityFromName(const QString &name, Quality *quality);

} // namespace fl
