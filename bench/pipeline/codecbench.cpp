// bench_pipeline --codecs [--rounds R] [--subset N] [--clips anime,natural]
//                         [--pictures DIR] [--work DIR]
//                         [--try CODEC:PRESET:CRF[:PARAMETERS],...] [--trials-only]
//
// Each clip (8 s of 640x360) is decoded and enlarged x2 once, as the job
// runner does it (decoder to RGB, JPEG frames, frameloom-upscale), and its
// enlarged frames are then encoded with every codec and quality through
// encodeSegmentCommand/encodeSettingsFor, R rounds in a rotating order. For
// each: size, encode seconds (median), PSNR and SSIM of the result against
// its own enlarged frames, both in the YUV the encoder is given, and the
// encode time against the upscaling time of the same frames. Each round
// also enlarges the first N decoded frames x2 and x4, alternating which
// goes first: the x2/x4 network time.
//
//   anime    drawn: a cel-shaded figure walking over a still painted
//            background, on twos, petals on every frame (23.976 fps)
//   natural  a slow pan and zoom over scikit-image's motorcycle_left.png
//            with a little film grain (25 fps); needs --pictures (the
//            skimage data folder, see run-codec-bench.sh)
//
// --work DIR keeps the sources, frames and results there and reuses the
// enlarged frames of an earlier run (the encode/upscale ratio then rests on
// the N-frame runs only). --try adds rows with other CRF/preset values for
// the High step of a codec, for searching the table (PARAMETERS: the
// encoder's own, as x265-params or svtav1-params take them); --trials-only leaves
// out the table's own rows (sizes are then against the first row), and
// --subset 0 the network times.
#include "codecbench.h"

#include "cartoonclip.h"
#include "pipeline/encodesettings.h"
#include "pipeline/framecheck.h"
#include "pipeline/concatlist.h"
#include "pipeline/framesource.h"
#include "pipeline/frametimes.h"
#include "pipeline/mediainfo.h"
#include "pipeline/toolcommands.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <optional>

namespace fl::bench {
namespace {

constexpr double kClipSeconds = 8;
constexpr int kClipWidth = 640;
constexpr int kClipHeight = 360;

struct ToolRun
{
    bool ok = false;
    double seconds = 0;
    QByteArray output; // standard output
    QByteArray errors; // standard error
};

ToolRun runTool(const ToolCommand &command, const QByteArray &input = {})
{
    ToolRun r;
    QProcess p;
    QElapsedTimer clock;
    clock.start();
    p.start(command.program, command.arguments);
    if (!p.waitForStarted(-1))
        return r;
    if (!input.isEmpty())
        p.write(input);
    p.closeWriteChannel();
    p.waitForFinished(-1);
    r.seconds = double(clock.nsecsElapsed()) / 1e9;
    r.output = p.readAllStandardOutput();
    r.errors = p.readAllStandardError();
    r.ok = p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (!r.ok)
        std::printf("   failed: %s\n%s\n", qPrintable(command.displayText()),
                    r.errors.right(2000).constData());
    return r;
}

double median(QList<double> values)
{
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    const qsizetype n = values.size();
    return n % 2 ? values.at(n / 2) : (values.at(n / 2 - 1) + values.at(n / 2)) / 2;
}

QString option(const QStringList &args, const QString &name, const QString &fallback = {})
{
    const qsizetype i = args.indexOf(name);
    return i >= 0 && i + 1 < args.size() ? args.at(i + 1) : fallback;
}

void clearFolder(const QString &path)
{
    QDir(path).removeRecursively();
    QDir().mkpath(path);
}

// One row of the table: a step of kQualitySteps as the program runs it, or
// a trial with other values for the search.
struct Row
{
    VideoCodec codec = VideoCodec::H264;
    Quality quality = Quality::High;
    std::optional<int> crf; // trials only
    QString preset;         // trials only
    QString parameters;     // trials only: the encoder's own parameters, key=value:...
    QString label() const
    {
        QString l = videoCodecName(codec) + ' ' + qualityName(quality);
        if (crf)
            l = videoCodecName(codec) + ' ' + preset + '/' + QString::number(*crf);
        if (!parameters.isEmpty())
            l += ' ' + parameters;
        return l;
    }
    QString fileName() const
    {
        QString name = label();
        for (QChar &c : name)
            if (!c.isLetterOrNumber() && c != '-' && c != '.')
                c = '_';
        return name + ".mp4";
    }
};

struct RowResult
{
    EncodeSettings settings;
    QList<double> seconds;
    qint64 bytes = 0;
    qint64 packets = 0;
    double psnrY = 0, psnrAll = 0, ssimY = 0, ssimAll = 0;
    bool ok = true;
};

struct Clip
{
    QString name;
    QString folder;
    QString source;
    MediaInfo info;
    QString frameList;
    QString filters; // what the encoder command does to the frames before encoding
    int frames = 0;
    double fullUpscaleSeconds = 0; // the x2 enlargement of every frame, 0 when reused
    QList<double> subsetX2, subsetX4;
    QList<RowResult> results;
};

bool makeCartoonSource(const QString &tools, const QString &path)
{
    // 23.976 frames a second, as most animation is; x264 at the quality a
    // downloaded episode has.
    const double fps = 24000.0 / 1001.0;
    const int frames = int(kClipSeconds * fps);
    const CartoonClip clip(kClipWidth, kClipHeight);
    QByteArray raw;
    raw.reserve(qsizetype(frames) * kClipWidth * kClipHeight * 3);
    for (int i = 0; i < frames; ++i) {
        const QImage f = clip.frame(i, fps);
        for (int y = 0; y < f.height(); ++y)
            raw.append(reinterpret_cast<const char *>(f.constScanLine(y)), f.width() * 3);
    }
    return runTool({toolPath(tools, "ffmpeg"), {"-hide_banner",
                                                "-v",
                                                "error",
                                                "-y",
                                                "-f",
                                                "rawvideo",
                                                "-pix_fmt",
                                                "rgb24",
                                                "-s",
                                                QString("%1x%2").arg(kClipWidth).arg(kClipHeight),
                                                "-framerate",
                                                "24000/1001",
                                                "-i",
                                                "pipe:0",
                                                "-c:v",
                                                "libx264",
                                                "-crf",
                                                "18",
                                                "-preset",
                                                "medium",
                                                "-pix_fmt",
                                                "yuv420p",
                                                path}},
                   raw)
        .ok;
}

bool makePhotoSource(const QString &tools, const QString &picture, const QString &path)
{
    // Cut to 16:9, sampled up four times so the pan moves in quarter pixels,
    // then 200 frames of zoom (1 to 1.2) and pan with fresh grain on each.
    const int frames = int(kClipSeconds * 25);
    const QString pan =
        QString("crop=740:416:0:42,scale=2960:1664:flags=lanczos,"
                "zoompan=z='1+0.2*on/%1':x='(iw-iw/zoom)*on/%1':y='(ih-ih/zoom)/2':d=%1:"
                "s=%2x%3:fps=25,noise=alls=3:allf=t,format=yuv420p")
            .arg(frames)
            .arg(kClipWidth)
            .arg(kClipHeight);
    return runTool({toolPath(tools, "ffmpeg"),
                    {"-hide_banner", "-v", "error", "-y", "-i", picture, "-vf", pan, "-frames:v",
                     QString::number(frames), "-c:v", "libx264", "-crf", "18", "-preset", "medium",
                     path}})
        .ok;
}

bool probe(const QString &tools, Clip *clip)
{
    const ToolRun r = runTool(probeCommand(tools, clip->source));
    QString error;
    if (!r.ok || !MediaInfo::fromFfprobeJson(r.output, &clip->info, &error)) {
        std::printf("   %s: %s\n", qPrintable(clip->source), qPrintable(error));
        return false;
    }
    return true;
}

// Decodes into in/ and writes the concat list beside the enlarged frames in
// out/, exactly as the job runner does for one chunk: every frame's time from
// ffprobe, the pictures from the decoder.
bool decodeFrames(const QString &tools, Clip *clip, QList<qint64> *timesUs)
{
    const ToolRun timing = runTool(frameTimesCommand(tools, clip->source, clip->info.videoIndex));
    QList<FrameTime> frames;
    QString error;
    bool startOk = true;
    const qint64 fileStartUs =
        microsecondsFromText(QString::number(clip->info.start, 'f', 6), &startOk);
    if (!timing.ok || !frameTimesFromFfprobeJson(timing.output, clip->info.timeBase,
                                                 startOk ? fileStartUs : 0, &frames, &error) ||
        frames.isEmpty()) {
        std::printf("   reading the frame times failed: %s\n", qPrintable(error));
        return false;
    }
    FrameClock clock(clip->info.timeBase, clip->info.frameRate);
    for (const FrameTime &f : frames)
        timesUs->append(clock.place(f));

    const QString in = clip->folder + "/in";
    clearFolder(in);
    FrameSource source;
    source.start(decodeCommand(tools, clip->source, clip->info, 0), clip->info.width,
                 clip->info.height);
    FetchedFrames got;
    QEventLoop loop;
    QObject::connect(&source, &FrameSource::fetched, &loop, [&](const FetchedFrames &r) {
        got = r;
        loop.quit();
    });
    source.fetch(in, 1, int(frames.size()));
    loop.exec();
    if (!got.error.isEmpty() || got.count != frames.size()) {
        std::printf("   decoding failed: %d of %d frames; %s\n", got.count, int(frames.size()),
                    qPrintable(got.error));
        return false;
    }
    return true;
}

bool writeFrameList(Clip *clip, const QList<qint64> &timesUs)
{
    QStringList names;
    for (qsizetype i = 0; i < timesUs.size(); ++i)
        names << frameFileName(i + 1);
    const FrameClock clock(clip->info.timeBase, clip->info.frameRate);
    OsError error;
    return ConcatList::ofFrames(names, ConcatList::durationsOf(timesUs, clock.nominalDurationUs()),
                                clip->info.timeBase)
        .write(clip->frameList, &error);
}

ToolCommand upscaleWithScale(const QString &tools, const QString &in, const QString &out, int scale)
{
    return upscaleCommand(tools, UpscalerTool::ProcessorTool, in, out, scale);
}

bool prepare(const QString &tools, Clip *clip, const QString &pictures)
{
    QDir().mkpath(clip->folder);
    clip->source = clip->folder + "/source.mp4";
    clip->frameList = clip->folder + "/out/frames.ffconcat";
    if (!QFileInfo::exists(clip->source)) {
        const bool made =
            clip->name == "anime"
                ? makeCartoonSource(tools, clip->source)
                : makePhotoSource(tools, pictures + "/motorcycle_left.png", clip->source);
        if (!made)
            return false;
    }
    if (!probe(tools, clip))
        return false;
    if (QFileInfo::exists(clip->frameList)) {
        // Enlarged by an earlier run: only the time base the decoder reports
        // is needed again, and it is in the list.
        QFile f(clip->frameList);
        f.open(QIODevice::ReadOnly);
        const QString list = QString::fromUtf8(f.readAll());
        static const QRegularExpression rate("option framerate (\\d+)/(\\d+)");
        const auto m = rate.match(list);
        if (m.hasMatch())
            clip->info.timeBase = {m.captured(2).toLongLong(), m.captured(1).toLongLong()};
        clip->frames = int(list.count("\nfile "));
        return clip->frames > 0;
    }
    QList<qint64> timesUs;
    if (!decodeFrames(tools, clip, &timesUs))
        return false;
    clip->frames = int(timesUs.size());
    const QString out = clip->folder + "/out";
    clearFolder(out);
    const ToolRun up =
        runTool(upscaleCommand(tools, UpscalerTool::ProcessorTool, clip->folder + "/in", out, 2));
    if (!up.ok)
        return false;
    clip->fullUpscaleSeconds = up.seconds;
    return writeFrameList(clip, timesUs);
}

void timeNetworks(const QString &tools, Clip *clip, int subset, bool x4First)
{
    const QString in = clip->folder + "/subset";
    clearFolder(in);
    for (int i = 1; i <= subset && i <= clip->frames; ++i)
        QFile::copy(clip->folder + "/in/" + frameFileName(i), in + '/' + frameFileName(i));
    for (int k = 0; k < 2; ++k) {
        const int scale = (k == 0) == x4First ? 4 : 2;
        const QString out = clip->folder + "/subset-x" + QString::number(scale);
        clearFolder(out);
        const ToolRun r = runTool(upscaleWithScale(tools, in, out, scale));
        if (r.ok)
            (scale == 2 ? clip->subsetX2 : clip->subsetX4) << r.seconds;
    }
}

QString encoderFilters(const ToolCommand &encode)
{
    const qsizetype i = encode.arguments.indexOf("-vf");
    return i >= 0 ? encode.arguments.value(i + 1) : QString();
}

// PSNR and SSIM of `encoded` against the enlarged frames it was made from,
// both in the YUV the encoder saw (the encode command's own conversion
// applied to the frames), paired frame by frame.
void measureQuality(const QString &tools, const Clip &clip, const QString &encoded,
                    RowResult *result)
{
    const QString graph = QString("[0:v]settb=1/25,setpts=N[d];"
                                  "[1:v]%1,settb=1/25,setpts=N,split[r1][r2];"
                                  "[d][r1]psnr[p];[p][r2]ssim")
                              .arg(clip.filters);
    const ToolRun r = runTool({toolPath(tools, "ffmpeg"),
                               {"-hide_banner", "-nostdin", "-i", encoded, "-f", "concat", "-safe",
                                "0", "-i", clip.frameList, "-lavfi", graph, "-f", "null", "-"}});
    const QString log = QString::fromUtf8(r.errors);
    static const QRegularExpression psnr("PSNR y:([0-9.]+) u:[0-9.]+ v:[0-9.]+ average:([0-9.]+)");
    static const QRegularExpression ssim("SSIM Y:([0-9.]+) .* All:([0-9.]+)");
    const auto p = psnr.match(log), s = ssim.match(log);
    result->psnrY = p.captured(1).toDouble();
    result->psnrAll = p.captured(2).toDouble();
    result->ssimY = s.captured(1).toDouble();
    result->ssimAll = s.captured(2).toDouble();
    if (!p.hasMatch() || !s.hasMatch())
        result->ok = false;

    const ToolRun count =
        runTool({toolPath(tools, "ffprobe"),
                 {"-v", "error", "-select_streams", "v:0", "-count_packets", "-show_entries",
                  "stream=nb_read_packets", "-of", "csv=p=0", encoded}});
    result->packets = count.output.trimmed().toLongLong();
    if (result->packets != clip.frames)
        result->ok = false;
}

void encodeRow(const QString &tools, Clip *clip, const Row &row, RowResult *result, bool measure)
{
    const QString encoded = clip->folder + "/encoded/" + row.fileName();
    QFile::remove(encoded);
    ToolCommand command =
        encodeSegmentCommand(tools, clip->frameList, clip->info, result->settings, encoded);
    clip->filters = encoderFilters(command);
    if (!row.parameters.isEmpty()) {
        // A trial of the encoder's own parameters: added to those the
        // program passes, if any.
        const QString option = row.codec == VideoCodec::AV1
                                   ? "-svtav1-params"
                                   : "-" + result->settings.encoder.mid(3) + "-params";
        const qsizetype i = command.arguments.indexOf(option);
        if (i >= 0) {
            command.arguments[i + 1] += ':' + row.parameters;
        } else {
            const qsizetype output = command.arguments.size() - 1;
            command.arguments.insert(output, row.parameters);
            command.arguments.insert(output, option);
        }
    }
    const ToolRun r = runTool(command);
    if (!r.ok) {
        result->ok = false;
        return;
    }
    result->seconds << r.seconds;
    result->bytes = QFileInfo(encoded).size();
    if (measure)
        measureQuality(tools, *clip, encoded, result);
}

const RowResult *find(const QList<Row> &rows, const QList<RowResult> &results, VideoCodec codec,
                      Quality quality)
{
    for (qsizetype i = 0; i < rows.size(); ++i)
        if (!rows.at(i).crf && rows.at(i).codec == codec && rows.at(i).quality == quality)
            return &results.at(i);
    return nullptr;
}

double x2SecondsPerFrame(const Clip &clip, int subset)
{
    if (clip.fullUpscaleSeconds > 0)
        return clip.fullUpscaleSeconds / clip.frames;
    if (clip.subsetX2.isEmpty())
        return 0;
    return median(clip.subsetX2) / std::min(subset, clip.frames);
}

bool report(const Clip &clip, const QList<Row> &rows, int subset)
{
    const double sourceBytes = double(QFileInfo(clip.source).size());
    const double upscalePerFrame = x2SecondsPerFrame(clip, subset);
    std::printf("\n%s: %dx%d, %d frames at %.3f fps, source %.2f MB (x264 CRF 18), enlarged to "
                "%dx%d\n",
                qPrintable(clip.name), clip.info.width, clip.info.height, clip.frames,
                clip.info.frameRate.value(), sourceBytes / 1e6, clip.info.width * 2,
                clip.info.height * 2);
    if (clip.fullUpscaleSeconds > 0)
        std::printf("   x2 enlargement of all frames: %.1f s (%.3f s a frame)\n",
                    clip.fullUpscaleSeconds, upscalePerFrame);
    else if (!clip.subsetX2.isEmpty())
        std::printf("   x2 enlargement reused; %.3f s a frame from the %d-frame runs\n",
                    upscalePerFrame, subset);
    const double x2 = median(clip.subsetX2), x4 = median(clip.subsetX4);
    if (!clip.subsetX2.isEmpty())
        std::printf("   network time on the first %d frames (median of %lld rounds): x2 %.2f s, "
                    "x4 %.2f s, x2/x4 = %.3f\n",
                    std::min(subset, clip.frames), qlonglong(clip.subsetX2.size()), x2, x4,
                    x4 > 0 ? x2 / x4 : 0.0);
    std::printf("   %-22s %4s %-7s %8s %6s %6s %7s %7s %8s %8s %8s %7s\n", "codec, quality", "crf",
                "preset", "MB", "xsrc", "%H264", "PSNR-Y", "PSNR", "SSIM-Y", "SSIM", "encode s",
                "/upsc");
    const RowResult *h264 = find(rows, clip.results, VideoCodec::H264, Quality::High);
    const RowResult *sizeBase = h264 ? h264 : &clip.results.first();
    bool allOk = true;
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const RowResult &r = clip.results.at(i);
        const double secs = median(r.seconds);
        std::printf("   %-22s %4d %-7s %8.2f %6.2f %5.0f%% %7.2f %7.2f %8.5f %8.5f %8.1f %7.3f%s\n",
                    qPrintable(rows.at(i).label()), r.settings.crf, qPrintable(r.settings.preset),
                    double(r.bytes) / 1e6, double(r.bytes) / sourceBytes,
                    sizeBase->bytes ? 100.0 * double(r.bytes) / double(sizeBase->bytes) : 0.0,
                    r.psnrY, r.psnrAll, r.ssimY, r.ssimAll, secs,
                    upscalePerFrame > 0 ? secs / (upscalePerFrame * clip.frames) : 0.0,
                    r.ok ? "" : "  FAILED (encode, measurement or frame count)");
        allOk = allOk && r.ok;
    }

    // The targets: H.265 and AV1 High against H.264 High, every encode
    // within a quarter of the upscaling time.
    if (h264) {
        auto judge = [&](VideoCodec codec, double sizeLimit) {
            const RowResult *r = find(rows, clip.results, codec, Quality::High);
            if (!r)
                return;
            const double size = double(r->bytes) / double(h264->bytes);
            const double db = r->psnrAll - h264->psnrAll;
            std::printf("   %s High: %.0f %% of H.264 High (target <= %.0f %%), PSNR %+.2f dB "
                        "(target >= -0.5): %s\n",
                        qPrintable(videoCodecName(codec)), 100 * size, 100 * sizeLimit, db,
                        size <= sizeLimit && db >= -0.5 ? "met" : "NOT MET");
        };
        judge(VideoCodec::H265, 0.60);
        judge(VideoCodec::AV1, 0.50);
    }
    for (VideoCodec codec : {VideoCodec::H264, VideoCodec::H265, VideoCodec::AV1}) {
        const RowResult *high = find(rows, clip.results, codec, Quality::High);
        const RowResult *balanced = find(rows, clip.results, codec, Quality::Balanced);
        const RowResult *small = find(rows, clip.results, codec, Quality::Small);
        if (!high || !balanced || !small || !high->bytes || !balanced->bytes)
            continue;
        std::printf("   %s steps: High->Balanced %+.2f dB, %.0f %% of the size; "
                    "Balanced->Small %+.2f dB, %.0f %% of the size\n",
                    qPrintable(videoCodecName(codec)), balanced->psnrAll - high->psnrAll,
                    100.0 * double(balanced->bytes) / double(high->bytes),
                    small->psnrAll - balanced->psnrAll,
                    100.0 * double(small->bytes) / double(balanced->bytes));
    }
    double slowest = 0;
    for (const RowResult &r : clip.results)
        slowest = std::max(slowest, median(r.seconds));
    if (upscalePerFrame > 0)
        std::printf("   slowest encode / upscaling = %.3f (target <= 0.25)\n",
                    slowest / (upscalePerFrame * clip.frames));
    // The enlargement of all frames ran before the encodes; the N-frame runs
    // ran between them, so they saw the same load.
    if (clip.fullUpscaleSeconds > 0 && !clip.subsetX2.isEmpty()) {
        const double interleaved = median(clip.subsetX2) / std::min(subset, clip.frames);
        std::printf("   against the x2 time a frame of the %d-frame runs between the encodes "
                    "(%.3f s, start-up included): %.3f\n",
                    std::min(subset, clip.frames), interleaved,
                    slowest / (interleaved * clip.frames));
    }
    return allOk;
}

bool parseTrials(const QString &text, QList<Row> *rows)
{
    for (const QString &item : text.split(',', Qt::SkipEmptyParts)) {
        const QStringList parts = item.split(':');
        Row row;
        bool crfOk = false;
        if (parts.size() < 3 || !videoCodecFromName(parts.at(0), &row.codec))
            return false;
        row.preset = parts.at(1);
        row.crf = parts.at(2).toInt(&crfOk);
        row.parameters = parts.mid(3).join(':');
        if (!crfOk)
            return false;
        *rows << row;
    }
    return true;
}

} // namespace

int runCodecBench(const QStringList &args)
{
    const int rounds = std::max(1, option(args, "--rounds", "2").toInt());
    const int subset = std::max(0, option(args, "--subset", "24").toInt());
    const QStringList clipNames = option(args, "--clips", "anime,natural").split(',');
    const QString pictures = option(args, "--pictures");
    const QString tools = qEnvironmentVariable("FRAMELOOM_BIN_DIR",
                                               QCoreApplication::applicationDirPath() + "/../bin") +
                          "/realesrgan";
    QTemporaryDir temporary;
    const QString work = option(args, "--work", temporary.path());

    const EncoderSupport support = EncoderSupport::ask(tools);
    QList<Row> rows;
    if (!args.contains("--trials-only")) {
        for (VideoCodec c : {VideoCodec::H264, VideoCodec::H265, VideoCodec::AV1})
            for (Quality q : {Quality::High, Quality::Balanced, Quality::Small})
                rows << Row{c, q, std::nullopt, {}, {}};
    }
    if (!parseTrials(option(args, "--try"), &rows)) {
        std::printf("--try takes CODEC:PRESET:CRF[:PARAMETERS] items separated by commas\n");
        return 2;
    }
    for (const Row &row : rows) {
        if (!support.has(row.codec)) {
            std::printf("the ffmpeg in %s has no encoder for %s\n", qPrintable(tools),
                        qPrintable(videoCodecName(row.codec)));
            return 1;
        }
    }

    std::printf("codecs: %d rounds, tools in %s, work in %s\n", rounds, qPrintable(tools),
                qPrintable(work));
    QList<Clip> clips;
    for (const QString &name : clipNames) {
        if (name == "natural" && !QFileInfo::exists(pictures + "/motorcycle_left.png")) {
            std::printf("natural: skipped, --pictures names no folder with motorcycle_left.png\n");
            continue;
        }
        if (name != "anime" && name != "natural") {
            std::printf("unknown clip %s (anime, natural)\n", qPrintable(name));
            return 2;
        }
        Clip clip;
        clip.name = name;
        clip.folder = work + '/' + name;
        std::printf("%s: making, decoding and enlarging...\n", qPrintable(name));
        std::fflush(stdout);
        if (!prepare(tools, &clip, pictures))
            return 1;
        QDir().mkpath(clip.folder + "/encoded");
        for (const Row &row : rows) {
            RowResult r;
            r.settings = encodeSettingsFor(row.codec, row.quality, support.encoderFor(row.codec),
                                           clip.info, 2, "mp4");
            if (row.crf) {
                r.settings.crf = *row.crf;
                r.settings.preset = row.preset;
            }
            clip.results << r;
        }
        clips << clip;
    }

    // Rounds: the network times alternate which scale goes first, and the
    // encodes run in an order that turns and reverses, so that neither the
    // load of other processes nor a warm cache favours one row.
    for (int round = 0; round < rounds; ++round) {
        for (Clip &clip : clips) {
            std::printf("round %d, %s\n", round + 1, qPrintable(clip.name));
            std::fflush(stdout);
            if (subset > 0)
                timeNetworks(tools, &clip, subset, round % 2 == 1);
            const qsizetype n = rows.size();
            for (qsizetype k = 0; k < n; ++k) {
                qsizetype i = (k + round * 3) % n;
                if (round % 2 == 1)
                    i = n - 1 - i;
                encodeRow(tools, &clip, rows.at(i), &clip.results[i], round == 0);
            }
        }
    }

    std::printf("\nThe machine may be shared with other work: compare figures within one run.\n"
                "PSNR and SSIM: the encoded video against its own enlarged frames, in the\n"
                "YUV 4:2:0 the encoder is given; PSNR is ffmpeg's average over the planes.\n"
                "xsrc: size against the source; %%H264: against H.264 High; /upsc: encode\n"
                "time against the x2 upscaling time of the same frames.\n");
    bool ok = true;
    for (const Clip &clip : clips)
        ok = report(clip, rows, subset) && ok;
    return ok ? 0 : 1;
}

} // namespace fl::bench
