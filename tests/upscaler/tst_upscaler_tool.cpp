// frameloom-upscale through the real binary: the Vulkan tool's command line,
// output names, formats, progress lines and every way a run can fail.

#include "testpictures.h"

#include "upscaler/dnnlnetwork.h"
#include "upscaler/imagecompare.h"
#include "upscaler/imageio.h"
#include "upscaler/upscaler.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#ifndef _WIN32
#include <sys/resource.h>
#endif

using namespace fl;

namespace {

// What one finished tool run left behind: its exit code, standard output split into non-empty
// lines, and standard error kept whole.
struct Run
{
    // Stays -1 when the process timed out or did not exit normally. failures() checks for it to
    // tell a crash or hang apart from a failure the tool reported itself.
    int exitCode = -1;
    QStringList stdoutLines;
    QString stderrText;
};

// Starts the tool and waits for it to finish, then reads both streams. The tool is the
// frameloom-upscale in the tools folder unless `tool` names another binary. An empty `environment`
// leaves the inherited one alone. `childSetup` runs inside the child before it executes the tool,
// but only off Windows.
Run runTool(const QStringList &arguments, const QProcessEnvironment &environment = {},
            std::function<void()> childSetup = {}, const QString &tool = {})
{
    QProcess process;
    if (!environment.isEmpty())
        process.setProcessEnvironment(environment);
#ifndef _WIN32
    // setChildProcessModifier runs its function in the forked child before exec. Limits set there,
    // such as the file size limit in failures(), bind the tool and not the test process.
    if (childSetup)
        process.setChildProcessModifier(childSetup);
#endif
    process.start(tool.isEmpty() ? fl::testing::toolsDir() + QStringLiteral("/frameloom-upscale")
                                 : tool,
                  arguments);
    Run run;
    // The wait is 300000 ms, five minutes. After a timeout or a crash, `run` comes back with
    // exitCode -1 and no output, so every caller's exit-code check fails on it.
    if (!process.waitForFinished(300000) || process.exitStatus() != QProcess::NormalExit)
        return run;
    run.exitCode = process.exitCode();
    // SkipEmptyParts drops the empty piece after the final newline. Three printed lines therefore
    // give three entries, which can be compared list to list with progressLines().
    run.stdoutLines = QString::fromUtf8(process.readAllStandardOutput())
                          .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    run.stderrText = QString::fromUtf8(process.readAllStandardError());
    return run;
}

// If the open fails, QVERIFY records the failure and returns from this helper only, so the calling
// test goes on and fails later on what it reads.
void writeBytes(const QString &path, const std::vector<std::uint8_t> &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(reinterpret_cast<const char *>(bytes.data()), qint64(bytes.size()));
}

// Hidden entries are included so that a leftover dot-named temporary file would show up. Sorting
// makes the result independent of the file system's order. A folder that does not exist gives an
// empty list, which failures() relies on when the output folder was never made.
QStringList allEntries(const QString &folder)
{
    QStringList entries =
        QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    entries.sort();
    return entries;
}

// What a run prints when none of its frames repeats any part of the one
// before.
QStringList progressLines(int total)
{
    QStringList lines;
    // For total = 2 this gives "frame 1/2 reused 0%", "frame 2/2 reused 0%", "reused 0% of the
    // pixels of 2 frame(s)".
    for (int i = 1; i <= total; ++i)
        lines << QStringLiteral("frame %1/%2 reused 0%").arg(i).arg(total);
    lines << QStringLiteral("reused 0% of the pixels of %1 frame(s)").arg(total);
    return lines;
}

// A missing or unreadable file gives an empty array. Two missing files would therefore compare
// equal, so callers compare the folder listings first.
QByteArray fileContents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Writes the same gray value into all three bytes of each pixel, clipped to the picture. For
// example, fill(frame, 0, 90, 12, 10, 250) on a 150x100 frame covers x 0..11 and y 90..99.
void fill(RgbImage &image, int x0, int y0, int width, int height, std::uint8_t value)
{
    for (int y = std::max(0, y0); y < std::min(image.height, y0 + height); ++y)
        for (int x = std::max(0, x0); x < std::min(image.width, x0 + width); ++x)
            std::fill_n(image.pixel(x, y), 3, value);
}

} // namespace

// Runs the built tool as a separate process on pictures written into a QTemporaryDir, which is
// removed when each slot ends. Where pixels are checked, the tool's output is compared with what
// the Upscaler library computes for the same input.
class UpscalerToolTest : public QObject
{
    Q_OBJECT

private slots:
    // A QSKIP in initTestCase skips every test of the class, since each one needs the model files.
    void initTestCase()
    {
        if (!QFile::exists(fl::testing::modelsDir() +
                           QStringLiteral("/realesr-animevideov3-x2.param")))
            QSKIP("no models in the tools folder: run scripts/setup");
    }

    void namesFormatsAndProgress_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QStringList>("expected");
        // a.jpg and a.png both want "a.<format>": the later keeps its whole
        // name, as realesrgan-ncnn-vulkan does.
        QTest::newRow("to jpg") << QStringLiteral("jpg")
                                << QStringList{"a.jpg", "a.png.jpg", "b.jpg", "c.jpg"};
        QTest::newRow("to png") << QStringLiteral("png")
                                << QStringList{"a.png", "a.png.png", "b.png", "c.png"};
    }

    // Six entries go into `in`, but only four are frames. For "png", the library's own result for
    // b.png serves as the reference.
    void namesFormatsAndProgress()
    {
        QFETCH(QString, format);
        QFETCH(QStringList, expected);
        QTemporaryDir work;
        const QString in = work.filePath(QStringLiteral("in"));
        const QString out = work.filePath(QStringLiteral("out"));
        // mkpath makes d.png a folder: an entry with a picture's name that must be passed over,
        // just like notes.txt below. c.JPEG checks that an upper-case extension still counts as a
        // frame.
        QVERIFY(QDir().mkpath(in + QStringLiteral("/d.png")));
        const RgbImage picture = fl::testing::naturalPicture(16, 12);
        writeBytes(in + QStringLiteral("/a.jpg"), encodeJpeg(picture));
        writeBytes(in + QStringLiteral("/a.png"), encodePng(picture));
        writeBytes(in + QStringLiteral("/b.png"), encodePng(fl::testing::noisePicture(16, 12, 2u)));
        writeBytes(in + QStringLiteral("/c.JPEG"), encodeJpeg(picture));
        writeBytes(in + QStringLiteral("/notes.txt"), {'h', 'i'});

        // No -m: the models beside the executable.
        const Run run = runTool({"-i", in, "-o", out, "-n", "realesr-animevideov3", "-s", "2", "-f",
                                 format, "-g", "0", "-t", "0", "-j", "1:2:2"});
        // A run that fails writes nothing useful to compare, so the exit code is checked first.
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.stdoutLines, progressLines(4));
        // Exactly the frames: no temporary name left behind.
        QCOMPARE(allEntries(out), expected);

        // The library with default options, used as the reference for the tool's output.
        Upscaler upscaler = Upscaler::fromModelsFolder(fl::testing::modelsDir().toStdString(),
                                                       "realesr-animevideov3", 2);
        const RgbImage expectedB = upscaler.upscale(fl::testing::noisePicture(16, 12, 2u));
        const RgbImage b = readImageFile((out + QStringLiteral("/b.") + format).toStdString());
        QCOMPARE(b.width, 32);
        QCOMPARE(b.height, 24);
        // PNG is lossless, so the tool may differ from the library by at most one level per
        // sample. JPEG output is only required to exceed 35 dB luma PSNR.
        if (format == QLatin1String("png"))
            QVERIFY(fl::testing::largestDifference(b, expectedB) <= 1);
        else
            QVERIFY(lumaPsnr(b, expectedB) > 35.0);
    }

    // A 16-bit PNG goes through in 16 bits, an 8-bit one beside it in 8;
    // ffmpeg, reading the files on its own, finds the samples that were
    // written into the input and that the library reads from the output.
    void sixteenBitFramesStaySixteenBit()
    {
        // ffmpeg serves as an independent decoder. Without it in the tools folder the test is
        // skipped.
        const QString ffmpeg = fl::testing::toolsDir() + QStringLiteral("/ffmpeg");
        if (!QFileInfo(ffmpeg).isExecutable())
            QSKIP("no ffmpeg in the tools folder: run scripts/setup");
        // Decodes a PNG to raw rgb48le on standard output: three 16-bit little-endian samples, six
        // bytes per pixel, with only errors logged.
        auto samplesByFfmpeg = [&](const QString &png) {
            QProcess p;
            p.start(ffmpeg,
                    {"-v", "error", "-i", png, "-f", "rawvideo", "-pix_fmt", "rgb48le", "-"});
            p.waitForFinished(60000);
            return p.readAllStandardOutput();
        };
        // Lays out a 16-bit image the way rgb48le does. pixels.size() / 2 is the sample count, and
        // each sample is written low byte first, so 0x1234 becomes 0x34 then 0x12.
        auto littleEndian = [](const RgbImage &image) {
            QByteArray bytes;
            for (std::size_t i = 0; i < image.pixels.size() / 2; ++i) {
                bytes += char(image.sample16(i) & 0xff);
                bytes += char(image.sample16(i) >> 8);
            }
            return bytes;
        };
        QTemporaryDir work;
        const QString in = work.filePath(QStringLiteral("in"));
        const QString out = work.filePath(QStringLiteral("out"));
        QVERIFY(QDir().mkpath(in));
        // The same picture in 16 and in 8 bits.
        const RgbImage deep = fl::testing::deepNaturalPicture(24, 16, false);
        // a.png is written in 16 bits and b.png in 8 bits. Both go into one folder so a single run
        // handles both depths.
        writeBytes(in + QStringLiteral("/a.png"), encodePng(deep));
        writeBytes(in + QStringLiteral("/b.png"), encodePng(toEightBits(deep)));
        // Checks the encoder before the tool: ffmpeg must read back exactly the samples encodePng
        // wrote.
        QCOMPARE(samplesByFfmpeg(in + QStringLiteral("/a.png")), littleEndian(deep));

        const Run run = runTool({"-i", in, "-o", out, "-s", "2", "-f", "png"});
        QCOMPARE(run.exitCode, 0);
        // AsStored keeps each file's own depth, checked just below as 2 bytes per sample for a and
        // 1 for b.
        const RgbImage a =
            readImageFile((out + QStringLiteral("/a.png")).toStdString(), SampleDepth::AsStored);
        const RgbImage b =
            readImageFile((out + QStringLiteral("/b.png")).toStdString(), SampleDepth::AsStored);
        QCOMPARE(a.bytesPerSample, 2);
        QCOMPARE(b.bytesPerSample, 1);
        // ffmpeg and the library must read the same samples from the tool's 16-bit output.
        QCOMPARE(samplesByFfmpeg(out + QStringLiteral("/a.png")), littleEndian(a));
        Upscaler upscaler = Upscaler::fromModelsFolder(fl::testing::modelsDir().toStdString(),
                                                       "realesr-animevideov3", 2);
        // The 8-bit frame must match the library's 8-bit result within one level. The 16-bit
        // result, rounded to 8 bits, must agree with it just as closely.
        QVERIFY(fl::testing::largestDifference(b, upscaler.upscale(toEightBits(deep))) <= 1);
        QVERIFY(fl::testing::largestDifference(toEightBits(a), b) <= 1);
        // An 8-bit level widened to 16 bits is a multiple of 257, since 128 becomes 128 * 257 =
        // 32896. More than 90% of samples falling between such values shows the output was really
        // computed in 16 bits, not widened from 8.
        std::size_t finer = 0;
        for (std::size_t i = 0; i < b.pixels.size(); ++i)
            finer += a.sample16(i) % 257 != 0;
        QVERIFY2(finer > b.pixels.size() * 9 / 10, qPrintable(QString::number(finer)));
    }

    // With a file rather than a folder as input, the output is written to the named file. One
    // frame gives one frame line plus the summary, and scale 4 turns 10x8 into 40x32.
    void singleFile()
    {
        QTemporaryDir work;
        const QString in = work.filePath(QStringLiteral("frame.png"));
        const QString out = work.filePath(QStringLiteral("big.jpg"));
        writeBytes(in, encodePng(fl::testing::naturalPicture(10, 8)));
        const Run run = runTool({"-i", in, "-o", out, "-s", "4"});
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.stdoutLines, progressLines(1));
        const RgbImage big = readImageFile(out.toStdString());
        QCOMPARE(big.width, 40);
        QCOMPARE(big.height, 32);
    }

    // A folder of frames, run with reuse (the default) and with --no-reuse:
    // the same output files, byte for byte; each frame's line says what the
    // library reports as copied for that frame, and the last line sums up.
    void reuseGivesTheSameFrames_data()
    {
        QTest::addColumn<QString>("precision");
        QTest::newRow("bf16") << QStringLiteral("bf16");
        QTest::newRow("f32") << QStringLiteral("f32");
        // Windows of another size compute the same 8-bit codes.
        if (DnnlNetwork::hasInt8DotProducts())
            QTest::newRow("int8") << QStringLiteral("int8");
    }

    void reuseGivesTheSameFrames()
    {
        QFETCH(QString, precision);
        QTemporaryDir work;
        const QString in = work.filePath(QStringLiteral("in"));
        QVERIFY(QDir().mkpath(in));
        // 150x100: neither side a multiple of the 16-pixel cells.
        std::vector<RgbImage> frames;
        RgbImage frame = fl::testing::naturalPicture(150, 100);
        frames.push_back(frame);         // the first: nothing to reuse
        frames.push_back(frame);         // repeated whole
        // This frame differs from the one before only in the 12x10 square at x 0..11, y 90..99,
        // inside the mirrored border.
        fill(frame, 0, 90, 12, 10, 250); // at the bottom-left corner, under the border
        frames.push_back(frame);
        // Erasing the old square to 0 before drawing the new one at (4, 88) means this frame
        // differs from the last both where the square was and where it now is.
        fill(frame, 0, 90, 12, 10, 0);
        fill(frame, 4, 88, 12, 10, 250); // moved on
        // x = 149 is the last column. 150 = 9 * 16 + 6, so this pixel lies in a cell only 6 pixels
        // wide.
        frame.pixel(149, 2)[0] ^= 0x80;  // and a flicker in the last, partial cell
        frames.push_back(frame);
        frames.push_back(fl::testing::naturalPicture(90, 70));   // another size
        frames.push_back(fl::testing::noisePicture(90, 70, 3u)); // all new
        // The names 000.png to 005.png are zero-padded to three digits, so name order is frame
        // order.
        for (std::size_t i = 0; i < frames.size(); ++i)
            writeBytes(in + QStringLiteral("/%1.png").arg(i, 3, 10, QLatin1Char('0')),
                       encodePng(frames[i]));

        const QString reusing = work.filePath(QStringLiteral("reusing"));
        const QString plain = work.filePath(QStringLiteral("plain"));
        // The same folder run twice, the second time with --no-reuse, so the two runs differ only
        // in reuse.
        const Run reuseRun =
            runTool({"-i", in, "-o", reusing, "-s", "2", "-f", "png", "--precision", precision});
        const Run plainRun = runTool({"-i", in, "-o", plain, "-s", "2", "-f", "png", "--precision",
                                      precision, "--no-reuse"});
        QCOMPARE(reuseRun.exitCode, 0);
        QCOMPARE(plainRun.exitCode, 0);
        const QStringList names = allEntries(plain);
        QCOMPARE(int(names.size()), int(frames.size()));
        QCOMPARE(allEntries(reusing), names);
        // Files are compared byte for byte rather than by pixels, so the encoded output must also
        // be identical.
        for (const QString &name : names)
            QVERIFY2(fileContents(reusing + QLatin1Char('/') + name) ==
                         fileContents(plain + QLatin1Char('/') + name),
                     qPrintable(name));

        // What the library copies for the same frames.
        UpscalerOptions options;
        // Any value other than "f32" or "int8" maps to Bf16.
        options.precision = precision == QLatin1String("f32")    ? UpscalerOptions::Precision::F32
                            : precision == QLatin1String("int8") ? UpscalerOptions::Precision::Int8
                                                                 : UpscalerOptions::Precision::Bf16;
        // The calibration file the tool finds beside itself, so the library can run in int8 as the
        // tool does.
        options.int8Calibration =
            (fl::testing::toolsDir() + QStringLiteral("/realesr-animevideov3.int8")).toStdString();
        Upscaler upscaler = Upscaler::fromModelsFolder(fl::testing::modelsDir().toStdString(),
                                                       "realesr-animevideov3", 2, options);
        QStringList expected;
        RgbImage previousSource, previousResult;
        long long reusedPixels = 0, pixels = 0;
        std::vector<int> percents;
        // Replays the frames through the library in order, carrying the previous source and result
        // as the tool does. The first frame has nothing before it.
        for (std::size_t i = 0; i < frames.size(); ++i) {
            Upscaler::Reused reused;
            RgbImage result = upscaler.upscale(frames[i], previousSource, previousResult, &reused);
            previousSource = frames[i];
            previousResult = std::move(result);
            reusedPixels += reused.pixels;
            pixels += reused.of;
            // Integer division truncates: 14999 of 15000 pixels reused gives 99%, never 100.
            percents.push_back(int(reused.pixels * 100 / reused.of));
            expected << QStringLiteral("frame %1/%2 reused %3%")
                            .arg(i + 1)
                            .arg(frames.size())
                            .arg(percents.back());
        }
        // The summary weighs each frame by its size rather than averaging the percentages. Four
        // 150x100 and two 90x70 frames give 72600 pixels in all.
        expected << QStringLiteral("reused %1% of the pixels of %2 frame(s)")
                        .arg(reusedPixels * 100 / pixels)
                        .arg(frames.size());
        QCOMPARE(reuseRun.stdoutLines, expected);
        // Nothing before the first frame, everything of the repeated one,
        // some of the local changes, nothing after a change of size or of
        // everything.
        QCOMPARE(percents, (std::vector<int>{0, 100, percents[2], percents[3], 0, 0}));
        QVERIFY(percents[2] > 0 && percents[2] < 100);
        QVERIFY(percents[3] > 0 && percents[3] < 100);

        // Without reuse, each frame line has no percentage and there is no summary line.
        QStringList plainLines;
        for (std::size_t i = 1; i <= frames.size(); ++i)
            plainLines << QStringLiteral("frame %1/%2").arg(i).arg(frames.size());
        QCOMPARE(plainRun.stdoutLines, plainLines);
    }

    // Each row names a way to fail and the texts standard error must contain.
    void failures_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QStringList>("mentions");
        QTest::newRow("truncated JPEG")
            << QStringLiteral("corrupt")
            << QStringList{QStringLiteral("b.jpg"), QStringLiteral("damaged")};
        QTest::newRow("output folder under a file")
            << QStringLiteral("unwritable") << QStringList{QStringLiteral("blocker/out")};
        QTest::newRow("full disk")
            << QStringLiteral("full")
            << QStringList{QStringLiteral("a.png"), QStringLiteral("File too large")};
        QTest::newRow("missing model file")
            << QStringLiteral("no-model")
            << QStringList{QStringLiteral("realesr-animevideov3-x2.param")};
        QTest::newRow("unknown layer")
            << QStringLiteral("unknown-layer")
            << QStringList{QStringLiteral("realesr-animevideov3-x2.param"),
                           QStringLiteral("Swish")};
    }

    // Builds the input for one failure from the row, runs the tool, and checks that it reports the
    // failure without crashing. Whatever it wrote must still be whole frames.
    void failures()
    {
        QFETCH(QString, failure);
        QFETCH(QStringList, mentions);
        QTemporaryDir work;
        const QString in = work.filePath(QStringLiteral("in"));
        QString out = work.filePath(QStringLiteral("out"));
        QString models = fl::testing::modelsDir();
        QVERIFY(QDir().mkpath(in));
        writeBytes(in + QStringLiteral("/a.jpg"),
                   encodeJpeg(fl::testing::noisePicture(32, 24, 4u)));
        std::vector<std::uint8_t> second = encodeJpeg(fl::testing::noisePicture(32, 24, 5u));
        // Keeping two thirds of the JPEG leaves a.jpg readable and b.jpg damaged, so one frame can
        // succeed before the failure.
        if (failure == QLatin1String("corrupt"))
            second.resize(second.size() * 2 / 3);
        writeBytes(in + QStringLiteral("/b.jpg"), second);

        std::function<void()> childSetup;
        if (failure == QLatin1String("unwritable")) {
            // Root may write anywhere, but not below a regular file.
            writeBytes(work.filePath(QStringLiteral("blocker")), {'x'});
            out = work.filePath(QStringLiteral("blocker/out"));
        } else if (failure == QLatin1String("full")) {
#ifdef _WIN32
            QSKIP("no file size limit to stand in for a full disk");
#else
            // Writes beyond 100 bytes fail with EFBIG, as on a full disk.
            childSetup = [] {
                const rlimit limit{100, 100};
                setrlimit(RLIMIT_FSIZE, &limit);
                std::signal(SIGXFSZ, SIG_IGN);
            };
#endif
        } else if (failure == QLatin1String("no-model")) {
            // An empty models folder, so the .param file cannot be found.
            models = work.filePath(QStringLiteral("models"));
            QVERIFY(QDir().mkpath(models));
        } else if (failure == QLatin1String("unknown-layer")) {
            models = work.filePath(QStringLiteral("models"));
            QVERIFY(QDir().mkpath(models));
            const QString name = QStringLiteral("/realesr-animevideov3-x2");
            QFile original(fl::testing::modelsDir() + name + QStringLiteral(".param"));
            QVERIFY(original.open(QIODevice::ReadOnly));
            QByteArray param = original.readAll();
            // Both strings are 13 characters, so each changed line keeps its length. Every
            // occurrence is replaced.
            param.replace("PixelShuffle ", "Swish        ");
            QFile changed(models + name + QStringLiteral(".param"));
            QVERIFY(changed.open(QIODevice::WriteOnly));
            changed.write(param);
            changed.close();
            // The weights are copied unchanged, so only the unknown layer type makes the load
            // fail.
            QVERIFY(QFile::copy(fl::testing::modelsDir() + name + QStringLiteral(".bin"),
                                models + name + QStringLiteral(".bin")));
        }

        const Run run =
            runTool({"-i", in, "-o", out, "-s", "2", "-f", "png", "-m", models}, {}, childSetup);
        // A nonzero exit code other than -1 means the tool exited on its own with a failure,
        // rather than crashing or timing out.
        QVERIFY2(run.exitCode != 0 && run.exitCode != -1, qPrintable(run.stderrText));
        for (const QString &mention : mentions)
            QVERIFY2(run.stderrText.contains(mention), qPrintable(run.stderrText));
        // Whatever was written carries a frame's name and is whole.
        for (const QString &name : allEntries(out)) {
            // A dot-prefixed name would be a temporary file left behind. Each file present must
            // decode to a non-empty picture.
            QVERIFY2(!name.startsWith(QLatin1Char('.')), qPrintable(name));
            QVERIFY(!readImageFile((out + QLatin1Char('/') + name).toStdString()).isEmpty());
        }
        // At most one frame line and no summary. The corrupt row may print a.jpg's line before
        // b.jpg fails.
        QVERIFY(run.stdoutLines.size() < 2);
    }

    void int8PrecisionAndFallback_data()
    {
        QTest::addColumn<QString>("calibration");
        QTest::addColumn<QString>("expectedPrecision");
        QTest::addColumn<QString>("warning");
        // The tool finds the calibration beside itself; a copy of the tool
        // in another folder has none, or a damaged one.
        QTest::newRow("calibration beside the tool")
            << QStringLiteral("shipped") << QStringLiteral("int8") << QString();
        QTest::newRow("no calibration") << QStringLiteral("missing") << QStringLiteral("fallback")
                                        << QStringLiteral("cannot open");
        QTest::newRow("damaged calibration")
            << QStringLiteral("truncated") << QStringLiteral("fallback")
            << QStringLiteral("damaged");
    }

    void int8PrecisionAndFallback()
    {
        QFETCH(QString, calibration);
        QFETCH(QString, expectedPrecision);
        QFETCH(QString, warning);
        QTemporaryDir work;
        QString tool;
        const QString shipped =
            fl::testing::toolsDir() + QStringLiteral("/realesr-animevideov3.int8");
        const QString copied = work.filePath(QStringLiteral("realesr-animevideov3.int8"));
        if (calibration != QLatin1String("shipped")) {
            // A copy of the tool in the temporary folder finds no calibration beside it, or the
            // truncated copy written below. Setting owner permissions makes the copy executable.
            tool = work.filePath(QStringLiteral("frameloom-upscale"));
            QVERIFY(
                QFile::copy(fl::testing::toolsDir() + QStringLiteral("/frameloom-upscale"), tool));
            QVERIFY(QFile::setPermissions(tool,
                                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        }
        if (calibration == QLatin1String("truncated")) {
            QFile original(shipped);
            QVERIFY(original.open(QIODevice::ReadOnly));
            const QByteArray bytes = original.readAll();
            QFile damaged(copied);
            QVERIFY(damaged.open(QIODevice::WriteOnly));
            // Cutting the last 100 bytes leaves a file that exists but cannot be read whole.
            damaged.write(bytes.left(bytes.size() - 100));
        }
        const QString in = work.filePath(QStringLiteral("frame.png"));
        const QString out = work.filePath(QStringLiteral("big.png"));
        const RgbImage picture = fl::testing::naturalPicture(24, 16);
        writeBytes(in, encodePng(picture));
        // -v makes the tool report the frame count and precision on standard error, as " frame(s),
        // <precision>, ".
        const Run run = runTool({"-i", in, "-o", out, "-s", "2", "-m", fl::testing::modelsDir(),
                                 "--precision", "int8", "-v"},
                                {}, {}, tool);
        QCOMPARE(run.exitCode, 0);

        const bool fallback = expectedPrecision == QLatin1String("fallback");
        // When int8 falls back, the expected precision is bf16 where the CPU has native bf16, and
        // f32 otherwise.
        const QString precision =
            fallback ? QString::fromLatin1(DnnlNetwork::hasNativeBf16() ? "bf16" : "f32")
                     : expectedPrecision;
        QVERIFY2(run.stderrText.contains(QStringLiteral(" frame(s), %1, ").arg(precision)),
                 qPrintable(run.stderrText));
        if (warning.isEmpty()) {
            QVERIFY2(!run.stderrText.contains(QLatin1String("warning")),
                     qPrintable(run.stderrText));
        } else {
            // Says so on standard error, naming the file and what is wrong.
            const QString line = run.stderrText.split(QLatin1Char('\n'))
                                     .filter(QLatin1String("warning"))
                                     .join(QLatin1Char('\n'));
            QVERIFY2(line.contains(QLatin1String("int8 is not available")) &&
                         line.contains(copied) && line.contains(warning),
                     qPrintable(run.stderrText));
        }
        // Automatic precision read the same file.
        if (DnnlNetwork::hasInt8DotProducts()) {
            // On fallback, automatic precision must give the same reason as the int8 warning.
            // Otherwise it must mention the calibration's measurement.
            const QString automatic =
                fallback ? warning : QStringLiteral("its calibration measured");
            QVERIFY2(run.stderrText.contains(QStringLiteral("automatic precision: ")) &&
                         run.stderrText.split(QLatin1Char('\n'))
                             .filter(QLatin1String("automatic precision: "))
                             .join(QString())
                             .contains(automatic),
                     qPrintable(run.stderrText));
        }

        // The picture is the one the library makes in that precision.
        UpscalerOptions options;
        // The reference uses the shipped calibration even in fallback rows. It must name the same
        // precision as the tool, and its pixels must equal the tool's PNG exactly.
        options.precision = fallback
                                ? (DnnlNetwork::hasNativeBf16() ? UpscalerOptions::Precision::Bf16
                                                                : UpscalerOptions::Precision::F32)
                                : UpscalerOptions::Precision::Int8;
        options.int8Calibration = shipped.toStdString();
        Upscaler upscaler = Upscaler::fromModelsFolder(fl::testing::modelsDir().toStdString(),
                                                       "realesr-animevideov3", 2, options);
        QCOMPARE(QString::fromStdString(upscaler.precisionName()), precision);
        QCOMPARE(readImageFile(out.toStdString()).pixels, upscaler.upscale(picture).pixels);
    }

    void passiveWaiting_data()
    {
        QTest::addColumn<QString>("policy");
        // The GOMP_SPINCOUNT that GNU OpenMP reports: "0" for passive waiting.
        QTest::addColumn<QString>("spinCount");
        // Unset: the tool asks for passive waiting before OpenMP starts.
        QTest::newRow("not set") << QString() << QStringLiteral("0");
        // The user's choice stands.
        QTest::newRow("set to active") << QStringLiteral("active") << QStringLiteral("30000000000");
    }

    void passiveWaiting()
    {
        QFETCH(QString, policy);
        QFETCH(QString, spinCount);
        QTemporaryDir work;
        const QString in = work.filePath(QStringLiteral("f.png"));
        writeBytes(in, encodePng(fl::testing::naturalPicture(8, 8)));
        // Both variables are removed from the inherited environment so the machine's own settings
        // cannot decide the result. Only the row's policy is added back.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("OMP_WAIT_POLICY"));
        environment.remove(QStringLiteral("GOMP_SPINCOUNT"));
        if (!policy.isEmpty())
            environment.insert(QStringLiteral("OMP_WAIT_POLICY"), policy);
        // GNU OpenMP prints the settings it took when it loads.
        environment.insert(QStringLiteral("OMP_DISPLAY_ENV"), QStringLiteral("verbose"));
        const Run run = runTool({"-i", in, "-o", work.filePath(QStringLiteral("g.png")), "-s", "2"},
                                environment);
        QCOMPARE(run.exitCode, 0);
        // The last reported value is taken, in case the settings are printed more than once.
        const auto matches = QRegularExpression(QStringLiteral("GOMP_SPINCOUNT = '(\\d+)'"))
                                 .globalMatch(run.stderrText);
        QString last;
        // The loop steps through a copy of the match iterator, since `matches` is const.
        for (auto it = matches; it.hasNext();)
            last = it.next().captured(1);
        // Without such a line the OpenMP in use is not GNU's, so there is nothing to check.
        if (last.isEmpty())
            QSKIP("oneDNN does not run on GNU OpenMP here");
        QCOMPARE(last, spinCount);
    }
};

// Builds main with a QCoreApplication and no GUI.
QTEST_GUILESS_MAIN(UpscalerToolTest)
#include "tst_upscaler_tool.moc"
