#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QString>

namespace fl {

// What an HDR video says about the display it was mastered on and about its
// brightest pictures; players map its picture to their screen with it.
struct HdrMetadata
{
    bool hasMasteringDisplay = false;
    // CIE 1931 x, y of the display's primaries and white point.
    double red[2] = {0, 0};
    double green[2] = {0, 0};
    double blue[2] = {0, 0};
    double whitePoint[2] = {0, 0};
    double maxLuminance = 0; // cd/m²
    double minLuminance = 0;

    bool hasLightLevel = false;
    int maxContent = 0; // the brightest pixel (MaxCLL), cd/m²
    int maxAverage = 0; // the brightest frame's average (MaxFALL), cd/m²

    bool isEmpty() const { return !hasMasteringDisplay && !hasLightLevel; }

    // Takes what an ffprobe side data list holds (a stream's or a frame's
    // "side_data_list"); the rest stays as it was.
    void read(const QJsonArray &sideData);
    // The first frame's side data from ffprobe's JSON report of frames
    // (-show_entries frame_side_data). False when the report is not JSON.
    bool readFrames(const QByteArray &json);

    // For x265 (-x265-params): "master-display=G(x,y)B(x,y)R(x,y)WP(x,y)L(max,min)"
    // in its units (0.00002 and 0.0001 cd/m²) and "max-cll=C,A", joined by
    // ':'; empty when there is nothing.
    QString x265Params() const;
    // For SVT-AV1 (-svtav1-params): "mastering-display=..." and
    // "content-light=C,A" in plain numbers; empty when there is nothing.
    QString svtAv1Params() const;
};

} // namespace fl
