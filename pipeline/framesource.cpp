#include "pipeline/framesource.h"
#include "platform/childprocess.h"

#include "pipeline/framecheck.h"
#include "pipeline/silenceclock.h"
#include "platform/backgroundwork.h"
#include "upscaler/imageio.h"
#include "upscaler/rgbimage.h"
#include "upscaler/upscalererror.h"

#include <QFile>
#include <QProcess>
#include <condition_variable>
#include <cstring>
#include <mutex>

namespace fl {

namespace {

// Quality of the frames handed to the upscaler: high, so the AI model
// enlarges the picture and not the compression's blocks.
constexpr int kFrameQuality = 97;
// The decoder's last lines, for the error text when it fails.
constexpr int kLinesKept = 12;
// How often the reader looks whether it is to stop while it waits for the
// decoder: the longest a stop takes to reach the decoder.
constexpr int kPollMs = 50;

} // namespace

// What the owner's thread and the reading job share.
struct FrameSource::Shared
{
    std::mutex mutex;
    std::condition_variable wake;
    bool stop = false;
    bool requested = false;
    QString folder;
    qint64 firstNumber = 0;
    int count = 0;

    bool stopped()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return stop;
    }
};

FrameSource::FrameSource(QObject *parent) : QObject(parent), m_work(new BackgroundWork(this))
{
    qRegisterMetaType<FetchedFrames>();
}

FrameSource::~FrameSource()
{
    stop();
}

void FrameSource::stop()
{
    if (!m_shared)
        return;
    {
        std::lock_guard<std::mutex> lock(m_shared->mutex);
        m_shared->stop = true;
    }
    m_shared->wake.notify_all();
    m_shared.reset();
}

void FrameSource::fetch(const QString &folder, qint64 firstNumber, int count)
{
    if (!m_shared)
        return;
    {
        std::lock_guard<std::mutex> lock(m_shared->mutex);
        m_shared->folder = folder;
        m_shared->firstNumber = firstNumber;
        m_shared->count = count;
        m_shared->requested = true;
    }
    m_shared->wake.notify_all();
}

namespace {

// The reading job's side: decoder output in, JPEG files and results out.
class DecoderReader
{
public:
    DecoderReader(QProcess &process, int width, int height, FrameFormat format,
                  qint64 silenceLimitMs)
        : m_process(process), m_width(width), m_height(height), m_format(format),
          m_frameBytes(qsizetype(width) * height * 3 * (format == FrameFormat::Png16 ? 2 : 1))
    {
        m_silence.start(process.processId(), silenceLimitMs);
    }

    // A fetch begins: the decoder waited for it, which was no silence.
    void fetchBegins() { m_silence.heard(); }
    // The decoder gave no sign of life for the limit while a frame was
    // awaited.
    bool silent() const { return m_silent; }

    qsizetype frameBytes() const { return m_frameBytes; }

    // Reads the rest of one frame; false at the decoder's end, when it was
    // silent too long or when `stopped` says so.
    template <typename Stopped> bool readFrame(QByteArray &frame, Stopped stopped)
    {
        while (frame.size() < m_frameBytes) {
            if (stopped())
                return false;
            const QByteArray piece = m_process.read(m_frameBytes - frame.size());
            if (!piece.isEmpty()) {
                m_silence.heard();
                frame += piece;
                continue;
            }
            readErrors();
            if (m_process.state() == QProcess::NotRunning) {
                // The last bytes may still be in the buffer.
                if (m_process.bytesAvailable() > 0)
                    continue;
                return false;
            }
            if (m_silence.expired()) {
                m_silent = true;
                return false;
            }
            m_process.waitForReadyRead(kPollMs);
        }
        return true;
    }

    void readErrors()
    {
        const QByteArray said = m_process.readAllStandardError();
        if (!said.isEmpty())
            m_silence.heard();
        m_errors += said;
        qsizetype start = 0;
        for (qsizetype i = 0; i < m_errors.size(); ++i) {
            const char c = m_errors.at(i);
            if (c != '\n' && c != '\r')
                continue;
            if (i > start) {
                m_lastLines.append(QString::fromUtf8(m_errors.constData() + start, i - start));
                if (m_lastLines.size() > kLinesKept)
                    m_lastLines.removeFirst();
            }
            start = i + 1;
        }
        m_errors.remove(0, start);
    }

    // The decoder's own words on why it failed: its last line that is not
    // part of its report on the input.
    QString failure(const QString &fallback) const
    {
        for (auto it = m_lastLines.crbegin(); it != m_lastLines.crend(); ++it) {
            const QString l = it->trimmed();
            if (!l.isEmpty() && !l.startsWith(QLatin1String("Stream #")) &&
                !l.startsWith(QLatin1String("Input #")) && !l.startsWith(QLatin1String("Output #")))
                return l;
        }
        return fallback;
    }

    // Writes one frame as a JPEG or 16-bit PNG file; an empty text when it
    // worked.
    QString writeFrame(const QByteArray &frame, const QString &path) const
    {
        const bool deep = m_format == FrameFormat::Png16;
        RgbImage image(m_width, m_height, deep ? 2 : 1);
        if (deep) {
            // rgb48le: each sample low byte first, whatever this machine's order.
            const auto *bytes = reinterpret_cast<const std::uint8_t *>(frame.constData());
            for (std::size_t i = 0; i < image.pixels.size() / 2; ++i)
                image.setSample16(i, std::uint16_t(bytes[2 * i] | (bytes[2 * i + 1] << 8)));
        } else {
            std::memcpy(image.pixels.data(), frame.constData(), image.pixels.size());
        }
        std::vector<std::uint8_t> bytes;
        try {
            bytes = deep ? encodePng(image) : encodeJpeg(image, kFrameQuality);
        } catch (const UpscalerError &e) {
            return QString::fromStdString(e.what());
        }
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly))
            return path + QStringLiteral(": ") + f.errorString();
        const qint64 size = qint64(bytes.size());
        if (f.write(reinterpret_cast<const char *>(bytes.data()), size) != size || !f.flush()) {
            const QString reason = f.errorString();
            f.close();
            f.remove();
            return path + QStringLiteral(": ") + reason;
        }
        return {};
    }

private:
    QProcess &m_process;
    int m_width;
    int m_height;
    FrameFormat m_format;
    qsizetype m_frameBytes;
    QByteArray m_errors;
    QStringList m_lastLines;
    SilenceClock m_silence;
    bool m_silent = false;
};

// The whole life of one decoder, on a pool thread.
void readDecoder(const std::shared_ptr<FrameSource::Shared> &shared, const ToolCommand &decoder,
                 int width, int height, FrameFormat format, qint64 silenceLimitMs,
                 const std::function<void(int)> &report,
                 const std::function<void(const FetchedFrames &)> &deliver)
{
    QProcess process;
    // The decoder fills the gaps the upscaler leaves, not its cores.
    makeToolProcess(process, ToolPriority::Background);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.setReadChannel(QProcess::StandardOutput);
    process.start(decoder.program, decoder.arguments, QIODevice::ReadOnly);
    const bool started = process.waitForStarted(10000);
    DecoderReader reader(process, width, height, format, started ? silenceLimitMs : 0);
    auto stopped = [&] { return shared->stopped(); };

    bool ended = false;
    while (true) {
        QString folder;
        qint64 number = 0;
        int count = 0;
        {
            std::unique_lock<std::mutex> lock(shared->mutex);
            shared->wake.wait(lock, [&] { return shared->stop || shared->requested; });
            if (shared->stop)
                break;
            shared->requested = false;
            folder = shared->folder;
            number = shared->firstNumber;
            count = shared->count;
        }
        FetchedFrames result;
        if (!started) {
            result.error = process.errorString();
            result.endOfVideo = true;
            deliver(result);
            break;
        }
        QByteArray frame;
        frame.reserve(reader.frameBytes());
        reader.fetchBegins();
        while (!ended && result.count < count) {
            frame.clear();
            if (!reader.readFrame(frame, stopped)) {
                if (reader.silent()) {
                    result.silent = true;
                    result.error = QStringLiteral("the decoder gave no sign of life");
                    break;
                }
                ended = !stopped();
                break;
            }
            const QString path =
                folder + QLatin1Char('/') + frameFileName(number + result.count, format);
            const QString failed = reader.writeFrame(frame, path);
            if (!failed.isEmpty()) {
                result.error = failed;
                break;
            }
            ++result.count;
            report(result.count);
        }
        if (stopped())
            break;
        if (ended && result.error.isEmpty()) {
            // The decoder has written its last frame; its end follows at once.
            for (int i = 0; i < 600 && !stopped() && !process.waitForFinished(kPollMs); ++i) {
            }
            reader.readErrors();
            result.endOfVideo = true;
            if (process.state() != QProcess::NotRunning ||
                process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
                result.error = reader.failure(
                    QStringLiteral("ffmpeg ended with code %1").arg(process.exitCode()));
        }
        deliver(result);
        if (!result.error.isEmpty())
            break;
    }
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(5000);
    }
}

} // namespace

void FrameSource::start(const ToolCommand &decoder, int width, int height, FrameFormat format,
                        qint64 silenceLimitMs)
{
    stop();
    auto shared = std::make_shared<Shared>();
    m_shared = shared;
    // Results travel to this object's thread; one for a source that was
    // stopped or restarted meanwhile is dropped there.
    const BackgroundWork::Post post = m_work->poster();
    auto deliver = [this, shared, post](const FetchedFrames &r) {
        post([this, shared, r] {
            if (shared == m_shared)
                emit fetched(r);
        });
    };
    auto report = [this, shared, post](int written) {
        post([this, shared, written] {
            if (shared == m_shared)
                emit progress(written);
        });
    };
    m_work->start(
        [shared, decoder, width, height, format, silenceLimitMs, report, deliver] {
            readDecoder(shared, decoder, width, height, format, silenceLimitMs, report, deliver);
        },
        BackgroundWork::Priority::Background);
}

} // namespace fl
