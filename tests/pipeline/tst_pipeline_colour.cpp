// Colours, bit depths and HDR metadata: what the source is taken to be, what
// the result is tagged and converted to, and what the encoder is told.
#include "pipeline/diskspace.h"
#include "pipeline/encodesettings.h"
#include "pipeline/hdrmetadata.h"
#include "pipeline/mediainfo.h"
#include "pipeline/toolcommands.h"
#include "pipeline/videocolour.h"

#include <QtTest>

using namespace fl;

namespace {

// Joins the four tags in the order the data rows write them (matrix, primaries, transfer, range),
// so an empty tag shows as an empty field between slashes.
QString joined(const ColourTags &c)
{
    return QStringList{c.matrix, c.primaries, c.transfer, c.range}.join('/');
}

// x265's HDR10 example: a P3 display in BT.2020, 1000 cd/m² down to 0.005,
// as ffprobe reports the frame side data of a stream made with it.
const QByteArray kFrameSideData = R"({"frames": [{"side_data_list": [
    {"side_data_type": "Mastering display metadata",
     "red_x": "34000/50000", "red_y": "16000/50000", "green_x": "13250/50000",
     "green_y": "34500/50000", "blue_x": "7500/50000", "blue_y": "3000/50000",
     "white_point_x": "15635/50000", "white_point_y": "16450/50000",
     "min_luminance": "50/10000", "max_luminance": "10000000/10000"},
    {"side_data_type": "Content light level metadata", "max_content": 1000, "max_average": 400},
    {"side_data_type": "H.26[45] User Data Unregistered SEI message"}]}]})";

// The shared HDR source: 1080p, 10-bit, BT.2020 with PQ in limited range. encoderKeepsDepthAndHdr
// also uses it as 10-bit SDR by overwriting its three colour fields, keeping the depth and pixel
// format.
MediaInfo hdrSource()
{
    MediaInfo m;
    m.videoIndex = 0;
    m.width = 1920;
    m.height = 1080;
    m.pixelFormat = "yuv420p10le";
    m.bitDepth = 10;
    m.colorSpace = "bt2020nc";
    m.colorPrimaries = "bt2020";
    m.colorTransfer = "smpte2084";
    m.colorRange = "tv";
    m.frameRate = {24000, 1001};
    // Takes the mastering display and light levels from the frame side data. The rows of
    // encoderKeepsDepthAndHdr_data expect these values in the encoder parameters.
    m.hdr.readFrames(kFrameSideData);
    return m;
}

} // namespace

class TestPipelineColour : public QObject
{
    Q_OBJECT
private slots:
    // Each row gives a probed size, a scale, a pixel format and the four probed tags. It then
    // gives the colours the source is taken to have and the colours the enlarged result gets, both
    // written as joined() writes them.
    void sourceAndResultColours_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("scale");
        QTest::addColumn<QString>("pixelFormat");
        QTest::addColumn<QStringList>("tags"); // matrix, primaries, transfer, range as probed
        QTest::addColumn<QString>("source");   // as a player shows it
        QTest::addColumn<QString>("result");
        // All four tags empty, for the untagged rows.
        const QStringList none{"", "", "", ""};
        // Untagged: players take BT.601 below 1280 wide and up to 576 lines.
        QTest::newRow("NTSC DVD to HD")
            << QSize(720, 480) << 2 << "yuv420p" << none << "smpte170m/smpte170m/smpte170m/tv"
            << "bt709/smpte170m/smpte170m/tv";
        // The j in yuvj420p alone makes the range pc, with no range tag. At PAL size the matrix
        // and primaries become bt470bg, but the transfer is smpte170m.
        QTest::newRow("PAL MJPEG, full range, to HD")
            << QSize(720, 576) << 2 << "yuvj420p" << none << "bt470bg/bt470bg/smpte170m/pc"
            << "bt709/bt470bg/smpte170m/pc";
        // 320x240 at scale 2 is 640x480: under 1280 wide and within 576 lines, so the BT.601
        // matrix stays. Unlike the NTSC DVD size, this untagged size gets bt709 primaries and
        // transfer.
        QTest::newRow("small, stays SD")
            << QSize(320, 240) << 2 << "yuv420p" << none << "smpte170m/bt709/bt709/tv"
            << "smpte170m/bt709/bt709/tv";
        // The source's 576 lines are SD, but 2 x 576 = 1152 lines make the result HD. So only the
        // matrix is converted to bt709, and the primaries and transfer are kept.
        QTest::newRow("576 lines are SD, 1152 HD")
            << QSize(1024, 576) << 2 << "yuv420p" << none << "bt470bg/bt470bg/smpte170m/tv"
            << "bt709/bt470bg/smpte170m/tv";
        // Two lines over 576 already make the source HD, so it is bt709 throughout with nothing to
        // convert.
        QTest::newRow("578 lines are HD")
            << QSize(1000, 578) << 2 << "yuv420p" << none << "bt709/bt709/bt709/tv"
            << "bt709/bt709/bt709/tv";
        // Reaching 1280 wide is HD even at 544 lines.
        QTest::newRow("1280 wide is HD")
            << QSize(1280, 544) << 3 << "yuv420p" << none << "bt709/bt709/bt709/tv"
            << "bt709/bt709/bt709/tv";
        // 639 x 2 = 1278 wide and 288 x 2 = 576 lines: both stay under the HD bounds, so the
        // result stays SD.
        QTest::newRow("639 to 1278 wide stays SD")
            << QSize(639, 288) << 2 << "yuv420p" << none << "smpte170m/bt709/bt709/tv"
            << "smpte170m/bt709/bt709/tv";
        // Tagged: kept while the result stays SD or HD as the source was;
        // an SD source that becomes HD is converted to BT.709.
        QTest::newRow("BT.709 tagged SD stays SD")
            << QSize(160, 90) << 2 << "yuv420p" << QStringList{"bt709", "bt709", "bt709", "tv"}
            << "bt709/bt709/bt709/tv"
            << "bt709/bt709/bt709/tv";
        // 640x360 becomes 1280x720, which is HD. The tagged smpte170m matrix is converted to
        // bt709, and the tagged primaries and transfer pass through.
        QTest::newRow("BT.601 tagged SD to HD")
            << QSize(640, 360) << 2 << "yuv420p"
            << QStringList{"smpte170m", "smpte170m", "smpte170m", "tv"}
            << "smpte170m/smpte170m/smpte170m/tv"
            << "bt709/smpte170m/smpte170m/tv";
        // A BT.601 tag on an HD source is kept because the source is not SD. The empty primaries
        // and transfer read as bt709, and pc range survives.
        QTest::newRow("BT.601 tagged HD stays")
            << QSize(1280, 720) << 2 << "yuv420p" << QStringList{"smpte170m", "", "", "pc"}
            << "smpte170m/bt709/bt709/pc"
            << "smpte170m/bt709/bt709/pc";
        // BT.2020 with PQ is kept unchanged, whatever the size.
        QTest::newRow("HDR keeps BT.2020 and PQ")
            << QSize(1920, 1080) << 2 << "yuv420p10le"
            << QStringList{"bt2020nc", "bt2020", "smpte2084", "tv"}
            << "bt2020nc/bt2020/smpte2084/tv"
            << "bt2020nc/bt2020/smpte2084/tv";
        // Even at SD size and with HLG, BT.2020 is never converted to BT.709.
        QTest::newRow("BT.2020 SD source stays BT.2020")
            << QSize(640, 360) << 2 << "yuv420p10le"
            << QStringList{"bt2020nc", "bt2020", "arib-std-b67", "tv"}
            << "bt2020nc/bt2020/arib-std-b67/tv"
            << "bt2020nc/bt2020/arib-std-b67/tv";
        // RGB becomes YUV in limited range, never tagged RGB.
        QTest::newRow("RGB VP9") << QSize(320, 240) << 2 << "gbrp"
                                 << QStringList{"gbr", "", "", "pc"} << "gbr/bt709/bt709/pc"
                                 << "smpte170m/bt709/bt709/tv";
        // 800x600 at scale 2 is 1600x1200, which is HD. So gbr becomes the bt709 matrix, and the
        // range changes from pc to tv.
        QTest::newRow("RGB to HD")
            << QSize(800, 600) << 2 << "gbrp10le" << QStringList{"gbr", "bt709", "bt709", "pc"}
            << "gbr/bt709/bt709/pc"
            << "bt709/bt709/bt709/tv";
        // A matrix the scaler cannot convert is read as an untagged one.
        QTest::newRow("YCgCo") << QSize(640, 360) << 2 << "yuv420p"
                               << QStringList{"ycgco", "", "", "tv"} << "smpte170m/bt709/bt709/tv"
                               << "bt709/bt709/bt709/tv";
    }
    // Only size, pixel format and tags are set on MediaInfo. The tag list maps in order onto
    // colorSpace, colorPrimaries, colorTransfer and colorRange.
    void sourceAndResultColours()
    {
        QFETCH(QSize, size);
        QFETCH(int, scale);
        QFETCH(QString, pixelFormat);
        QFETCH(QStringList, tags);
        QFETCH(QString, source);
        QFETCH(QString, result);
        MediaInfo m;
        m.width = size.width();
        m.height = size.height();
        m.pixelFormat = pixelFormat;
        m.colorSpace = tags.at(0);
        m.colorPrimaries = tags.at(1);
        m.colorTransfer = tags.at(2);
        m.colorRange = tags.at(3);
        QCOMPARE(joined(sourceColours(m)), source);
        QCOMPARE(joined(resultColours(m, scale)), result);
    }

    // The 8-bit rows cover planar, semi-planar, packed, paletted and gray formats, and the empty
    // name. The deeper rows name their depth by a number in the format name, including the p, y
    // and nv families and the packed RGB ones.
    void bitDepths_data()
    {
        QTest::addColumn<QString>("pixelFormat");
        QTest::addColumn<int>("bits");
        // Each row is named after its format. The empty name must also give 8.
        for (const char *eight : {"yuv420p", "yuvj422p", "gbrp", "rgb24", "nv12", "nv24", "yuyv422",
                                  "uyyvyy411", "bgr565le", "pal8", "gray", ""})
            QTest::newRow(eight) << eight << 8;
        QTest::newRow("yuv420p10le") << "yuv420p10le" << 10;
        QTest::newRow("yuv444p12be") << "yuv444p12be" << 12;
        QTest::newRow("gbrp10le") << "gbrp10le" << 10;
        QTest::newRow("gray16le") << "gray16le" << 16;
        QTest::newRow("p010le") << "p010le" << 10;
        QTest::newRow("p216le") << "p216le" << 16;
        QTest::newRow("y210le") << "y210le" << 10;
        QTest::newRow("nv20le") << "nv20le" << 10;
        QTest::newRow("rgb48le") << "rgb48le" << 16;
        QTest::newRow("rgba64be") << "rgba64be" << 16;
        QTest::newRow("x2rgb10le") << "x2rgb10le" << 10;
    }
    void bitDepths()
    {
        QFETCH(QString, pixelFormat);
        QFETCH(int, bits);
        QCOMPARE(bitDepthOfPixelFormat(pixelFormat), bits);
    }

    // Depth and HDR come first from the stream report, then from frame side data. Reading the
    // frames merges into what the container stated instead of replacing it.
    void probedDepthAndHdrMetadata()
    {
        // A Matroska HEVC Main 10 stream whose container states the light
        // levels; the decoder's bits per sample count before the format.
        const QByteArray json = R"({"streams": [
            {"index": 0, "codec_type": "video", "codec_name": "hevc", "width": 3840,
             "height": 2160, "pix_fmt": "yuv420p10le", "bits_per_raw_sample": "10",
             "color_range": "tv", "color_space": "bt2020nc", "color_transfer": "smpte2084",
             "color_primaries": "bt2020", "avg_frame_rate": "24/1", "time_base": "1/1000",
             "side_data_list": [{"side_data_type": "Content light level metadata",
                                 "max_content": 600, "max_average": 120}]}],
            "format": {"format_name": "matroska,webm", "start_time": "0.000000"}})";
        MediaInfo m;
        QString error;
        QVERIFY2(MediaInfo::fromFfprobeJson(json, &m, &error), qPrintable(error));
        QCOMPARE(m.bitDepth, 10);
        // The smpte2084 transfer makes the stream HDR without any mastering display.
        QVERIFY(m.isHdr());
        QVERIFY(!m.hdr.hasMasteringDisplay);
        // The container stated only light levels, so x265 gets max-cll alone, written as max
        // content then max average.
        QCOMPARE(m.hdr.x265Params(), QString("max-cll=600,120"));
        // The first frame's side data adds the mastering display and, where
        // both say, the frame's light levels count.
        QVERIFY(m.hdr.readFrames(kFrameSideData));
        // The x265 form keeps the side data's numerators, in units of 1/50000 for chromaticities
        // and 1/10000 for luminance. It is ordered G, B, R, WP, then L as max and min. The frame's
        // 1000,400 replaces the container's 600,120.
        QCOMPARE(m.hdr.x265Params(),
                 QString("master-display=G(13250,34500)B(7500,3000)R(34000,16000)"
                         "WP(15635,16450)L(10000000,50):max-cll=1000,400"));
        // SVT-AV1 takes decimals: 13250/50000 = 0.2650, 10000000/10000 = 1000.0000 and 50/10000 =
        // 0.0050.
        QCOMPARE(m.hdr.svtAv1Params(),
                 QString("mastering-display=G(0.2650,0.6900)B(0.1500,0.0600)R(0.6800,0.3200)"
                         "WP(0.3127,0.3290)L(1000.0000,0.0050):content-light=1000,400"));
        // A frame without side data, or a report that is not one, changes nothing.
        const QString stated = m.hdr.x265Params();
        // An empty frame is still a valid report, so the call succeeds without altering anything.
        QVERIFY(m.hdr.readFrames(R"({"frames": [{}]})"));
        // Text that is not JSON fails, and the earlier metadata must survive it.
        QVERIFY(!m.hdr.readFrames("Invalid data found when processing input"));
        QCOMPARE(m.hdr.x265Params(), stated);
        // 8-bit HLG in a file that states nothing else is HDR too.
        m.colorTransfer = "arib-std-b67";
        // The HLG transfer alone makes it HDR.
        QVERIFY(m.isHdr());
        m.colorTransfer = "bt709";
        // With a bt709 transfer it is not HDR, even though the BT.2020 matrix and primaries are
        // still set.
        QVERIFY(!m.isHdr());
    }

    void encoderKeepsDepthAndHdr_data()
    {
        QTest::addColumn<VideoCodec>("codec");
        QTest::addColumn<QString>("encoder");
        QTest::addColumn<bool>("hdr");
        QTest::addColumn<QString>("pixelFormat");
        // Either the option flag with its value, or empty where neither -x265-params nor
        // -svtav1-params may appear.
        QTest::addColumn<QStringList>("params"); // the encoder's own options
        QTest::newRow("H.265 HDR")
            << VideoCodec::H265 << "libx265" << true << "yuv420p10le"
            << QStringList{"-x265-params", "log-level=error:" + hdrSource().hdr.x265Params()};
        QTest::newRow("AV1 HDR") << VideoCodec::AV1 << "libsvtav1" << true << "yuv420p10le"
                                 << QStringList{"-svtav1-params", hdrSource().hdr.svtAv1Params()};
        QTest::newRow("H.265 10-bit SDR") << VideoCodec::H265 << "libx265" << false << "yuv420p10le"
                                          << QStringList{"-x265-params", "log-level=error"};
        QTest::newRow("AV1 10-bit SDR")
            << VideoCodec::AV1 << "libsvtav1" << false << "yuv420p10le" << QStringList{};
        // H.264 here drops the 10-bit source to 8-bit yuv420p.
        QTest::newRow("H.264 10-bit SDR stays 8-bit")
            << VideoCodec::H264 << "libx264" << false << "yuv420p" << QStringList{};
    }
    void encoderKeepsDepthAndHdr()
    {
        QFETCH(VideoCodec, codec);
        QFETCH(QString, encoder);
        QFETCH(bool, hdr);
        QFETCH(QString, pixelFormat);
        QFETCH(QStringList, params);
        MediaInfo info = hdrSource();
        if (!hdr) {
            info.colorSpace = "bt709";
            info.colorPrimaries = "bt709";
            info.colorTransfer = "bt709";
        }
        // High quality at scale 2 into mkv.
        const EncodeSettings settings =
            encodeSettingsFor(codec, Quality::High, encoder, info, 2, "mkv");
        QCOMPARE(settings.pixelFormat, pixelFormat);
        // Png16 frames make the filter a single conversion from RGB. The decode-side
        // in_color_matrix step is absent here.
        const QStringList a = encodeSegmentCommand("/tools", "/out/frames.ffconcat", info, settings,
                                                   "/w/segment.part.mp4", FrameFormat::Png16)
                                  .arguments;
        // 16-bit PNG frames are RGB already: one conversion, to the result's
        // matrix and depth.
        QCOMPARE(a.at(a.indexOf("-vf") + 1),
                 QString("scale=out_color_matrix=%1:out_range=limited:flags=bicubic+"
                         "accurate_rnd+full_chroma_int,format=%2")
                     .arg(hdr ? "bt2020" : "bt709", pixelFormat));
        // Order follows the flags read below: primaries, trc, colorspace, range. The scale filter
        // names the HDR matrix bt2020, but -colorspace gets bt2020nc.
        const QString tags = hdr ? "bt2020/smpte2084/bt2020nc/tv" : "bt709/bt709/bt709/tv";
        QCOMPARE(
            QStringList({a.at(a.indexOf("-color_primaries") + 1), a.at(a.indexOf("-color_trc") + 1),
                         a.at(a.indexOf("-colorspace") + 1), a.at(a.indexOf("-color_range") + 1)})
                .join('/'),
            tags);
        // Each encoder option must appear only in the rows that expect it. Where it does appear,
        // mid(at, 2) must equal exactly the expected flag and value.
        for (const char *option : {"-x265-params", "-svtav1-params"}) {
            const qsizetype at = a.indexOf(option);
            QCOMPARE(at >= 0 ? a.mid(at, 2) : QStringList{},
                     params.value(0) == option ? params : QStringList{});
        }
    }

    void deepFramesDecodeAndEnlargeInSixteenBits()
    {
        MediaInfo info = hdrSource();
        const QStringList d =
            decodeCommand("/tools", "/v/in.mkv", info, 0, FrameFormat::Png16).arguments;
        // The decode reads BT.2020 limited-range YUV into rgb48le, 16-bit RGB, so deep frames keep
        // their depth through the PNGs.
        QVERIFY2(d.at(d.indexOf("-vf") + 1)
                     .endsWith("in_color_matrix=bt2020:in_range=limited:"
                               "flags=bicubic+accurate_rnd+full_chroma_int,"
                               "format=rgb48le"),
                 qPrintable(d.at(d.indexOf("-vf") + 1)));
        const QStringList u = upscaleCommand("/tools", UpscalerTool::ProcessorTool, "/i", "/o", 2,
                                             UpscalePrecision::Automatic, FrameFormat::Png16)
                                  .arguments;
        // The upscaler is told to write PNG, matching the decoded frames.
        QCOMPARE(u.at(u.indexOf("-f") + 1), QString("png"));
        // Frames are numbered with eight digits, and the extension follows the frame format.
        QCOMPARE(frameFileName(7, FrameFormat::Png16), QString("frame00000007.png"));
        // 16-bit PNG frames take about three times a JPEG's room: fewer per chunk.
        const qint64 GB = qint64(1) << 30;
        // With the same size, scale, space and frame count, PNG16 fits 33 frames per chunk against
        // JPEG's 103, about a third.
        QCOMPARE(chunkFramesFor(1920, 1080, 2, 2 * GB, 300, FrameFormat::Png16), 33);
        QCOMPARE(chunkFramesFor(1920, 1080, 2, 2 * GB, 300, FrameFormat::Jpeg), 103);
    }
};

QTEST_GUILESS_MAIN(TestPipelineColour)
#include "tst_pipeline_colour.moc"
