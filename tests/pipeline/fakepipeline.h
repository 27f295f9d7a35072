#pragma once
// Shared by the pipeline tests: a recording window stand-in, options, and a
// tools folder of stand-ins for ffmpeg, ffprobe and the upscalers (see
// faketool.cpp for what they do).
#include "pipeline/jobrunner.h"
#include "pipeline/runmodel.h"
#include "pipeline/runoptions.h"
#include "pipeline/runtexts.h"
#include "pipeline/runui.h"
#include "videolist/videolistmodel.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QStringList>
#include <QTemporaryDir>
#include <filesystem>
#include <system_error>

namespace fl::test {

// What the runner asked of the window, recorded.
struct FakeUi : RunUi
{
    QList<StartProblem> refusals;
    QList<int> failedVideos;
    QList<int> asked;           // videos whose original could be deleted instead
    bool deleteInstead = false; // the answer to each question
    bool answerLater = false;   // keep the answer for the test to give
    std::function<void(bool)> pendingAnswer;
    int beeps = 0;

    void startRefused(StartProblem p, const QString &) override { refusals << p; }
    void videoFailed(int index) override { failedVideos << index; }
    void askDeleteInstead(int index, const Failure &, std::function<void(bool)> answer) override
    {
        asked << index;
        if (answerLater)
            pendingAnswer = std::move(answer);
        else
            answer(deleteInstead);
    }
    void beep() override { ++beeps; }
};

// The row's status and tooltip as the window shows them, in English.
inline QString statusOf(const RunModel &model, int row)
{
    return RunTexts(RunTexts::Wording::English).statusText(model.video(row));
}
inline QString reasonOf(const RunModel &model, int row)
{
    return RunTexts(RunTexts::Wording::English).statusTip(model.video(row));
}

inline QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline void writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(content);
}

// What the stand-in encoder wrote: each frame's number and time.
struct FakeResult
{
    int width = 0, height = 0;
    QList<qint64> frames;  // frame numbers in order
    QList<qint64> timesUs; // their times
    QStringList streams;   // "-map 1:n" of the source's other streams
    QStringList lines;

    static FakeResult read(const QString &path)
    {
        FakeResult r;
        const QString text = QString::fromUtf8(readAll(path));
        r.lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        for (const QString &line : std::as_const(r.lines)) {
            const QStringList w = line.split(QLatin1Char(' '));
            if (w.value(0) == QLatin1String("size")) {
                r.width = w.value(1).toInt();
                r.height = w.value(2).toInt();
            } else if (w.value(0) == QLatin1String("frame")) {
                r.frames << w.value(1).toLongLong();
                r.timesUs << w.value(2).toLongLong();
            } else if (w.value(0) == QLatin1String("stream")) {
                r.streams << w.value(1);
            }
        }
        return r;
    }
    // Frames 0, 1, ..., count - 1, each once and in order.
    static QList<qint64> sequence(qint64 count)
    {
        QList<qint64> s;
        for (qint64 i = 0; i < count; ++i)
            s << i;
        return s;
    }
};

// A temporary tree: tools/, data/, tmp/ and a videos folder whose name has
// blanks, '%', '$', quotes and non-ASCII letters.
struct Sandbox
{
    QTemporaryDir root;
    QString tools, data, temp, videos;

    explicit Sandbox(bool withFfmpeg = true, bool withUpscalers = true)
    {
        const QString r = root.path();
        tools = r + QStringLiteral("/my tools/realesrgan");
        data = r + QStringLiteral("/data folder/");
        temp = r + QStringLiteral("/tmp 50%");
        videos = r + QStringLiteral("/Vidéos 100% $HOME 'x'");
        for (const QString &d : {tools, data, temp, videos})
            QDir().mkpath(d);
        const QString fake = QStringLiteral(FRAMELOOM_FAKE_TOOL);
        QStringList names;
        if (withFfmpeg)
            names << QStringLiteral("ffmpeg") << QStringLiteral("ffprobe");
        if (withUpscalers)
            names << QStringLiteral("realesrgan-ncnn-vulkan")
                  << QStringLiteral("frameloom-upscale");
        for (const QString &n : names)
            QFile::link(fake, tools + QLatin1Char('/') + n);
    }
    // Removed by bytes: QTemporaryDir cannot reach a name that is not UTF-8
    // and would leave the tree behind.
    ~Sandbox()
    {
        std::error_code ignored;
        std::filesystem::remove_all(QFile::encodeName(root.path()).toStdString(), ignored);
    }
    Sandbox(const Sandbox &) = delete;
    Sandbox &operator=(const Sandbox &) = delete;

    // A stand-in video: `description` in faketool.cpp's terms, e.g. "frames=10".
    QString video(const QString &name, const QByteArray &description = "frames=3") const
    {
        const QString p = videos + QLatin1Char('/') + name;
        writeFile(p, description + "\n");
        return p;
    }

    void setControl(const QString &name, bool on = true) const
    {
        if (on)
            writeFile(tools + QLatin1Char('/') + name, "1");
        else
            QFile::remove(tools + QLatin1Char('/') + name);
    }

    // The logged calls, each as its argument list (program name first).
    QList<QStringList> calls() const
    {
        QList<QStringList> out;
        for (const QByteArray &line : readAll(tools + QStringLiteral("/calls.log")).split('\n')) {
            if (!line.isEmpty())
                out << QString::fromUtf8(line).split(QLatin1Char('\t'));
        }
        return out;
    }
    int countCalls(const QString &what) const
    {
        int n = 0;
        for (const QStringList &c : calls())
            n += c.join(QLatin1Char(' ')).contains(what) ? 1 : 0;
        return n;
    }
    // Files and folders the runs left in the temporary folder.
    QStringList leftovers() const
    {
        return QDir(temp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    }
};

} // namespace fl::test
