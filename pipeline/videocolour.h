#pragma once

#include <QString>

namespace fl {

struct MediaInfo;

// A picture's colours in ffmpeg's names: the YUV matrix ("bt709",
// "smpte170m", "bt470bg", "bt2020nc", ...; "gbr" for RGB), the primaries,
// the transfer and the range ("tv" limited, "pc" full).
struct ColourTags
{
    QString matrix;
    QString primaries;
    QString transfer;
    QString range;

    bool operator==(const ColourTags &) const = default;
};

// Whether a picture of this size is HD by the rule players apply to a file
// that names no colours (mpv's): 1280 or more pixels wide, or more than 576
// lines. Such a picture is taken to be BT.709, a smaller one BT.601.
bool isHdSize(int width, int height);

// The source's colours as a player shows them: what its file says, and for
// what it leaves out, what players assume. Matrix: BT.709 for HD, BT.601 for
// SD (and for a matrix ffmpeg's scaler cannot convert). Primaries: BT.709
// for HD and for odd sizes, PAL's for 576 lines, NTSC's for 480 and 486.
// Transfer: BT.709's curve (for SD under its SMPTE 170M name, the same
// curve). Range: limited, unless the file or a full-range pixel format
// (yuvj...) says full; RGB is full.
ColourTags sourceColours(const MediaInfo &info);

// The colours of the result, `scale` times the source's size: always YUV,
// every tag written. Matrix: the source's own where its file names one the
// scaler converts and the result stays in the source's size class (SD or
// HD); BT.2020 stays BT.2020; otherwise the matrix players assume for the
// result's size (an SD source enlarged to HD becomes BT.709), converted,
// not just tagged. Primaries and transfer: the source's, as shown. Range:
// the source's; limited for an RGB source.
ColourTags resultColours(const MediaInfo &info, int scale);

// The name ffmpeg's scaler (in_color_matrix, out_color_matrix) gives a
// matrix: "bt601" for smpte170m and bt470bg, "bt2020" for both BT.2020s.
QString scalerMatrixName(const QString &matrix);
// "full" for "pc", else "limited".
QString scalerRangeName(const QString &range);

// Whether a transfer is one of the HDR curves: PQ (smpte2084) or HLG
// (arib-std-b67).
bool isHdrTransfer(const QString &transfer);

} // namespace fl
