#include "pipeline/framesource.h"

#include "pipeline/framecheck.h"
#include "upscaler/imageio.h"
#include "upscaler/rgbimage.h"
#include "upscaler/upscalererror.h"

#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QThread>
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

} // namespace

// What the GUI thread and the reading thread share.
struct FrameSource::Shared
{
    std::mutex mutex;
    std::condition_variable wake;
    bool stop = false;
    bool requested = false;
    QString folder;
    qint64 firstNumber = 0;
    int count = 0;
};

FrameSource::FrameSource(QObject *parent) : QObject(parent)
{
    qRegisterMetaType<FetchedFrames>();
}

FrameSource::~FrameSource()
{
    stop();
}

void FrameSource::stop()
{
    if (!m_thread)
        return;
    {
        std::lock_guard<std::mutex> lock(m_shared->mutex);
        m_shared->stop = true;
    }
    m_shared->wake.notify_all();
    m_thread->wait();
    delete m_thread;
    m_thread = nullptr;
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

// The reading thread's side: decoder output in, JPEG files and results out.
class DecoderReader
{
public:
    DecoderReader(QProcess &process, int width, int height)
        : m_process(process), m_width(width), m_height(height),
          m_frameBytes(qsizetype(width) * height * 3)
    {
    }

    // Reads the rest of one frame; false at the decoder's end or when
    // `stopped` says so.
    template <typename Stopped> bool readFrame(QByteArray &frame, Stopped stopped)
    {
        while (frame.size() < m_frameBytes) {
            if (stopped())
                return false;
            const QByteArray piece = m_process.read(m_frameBytes - frame.size());
            if (!piece.isEmpty()) {
                frame += piece;
                continue;
            }
            readReport();
            if (m_process.state() == QProcess::NotRunning) {
                // The last bytes may still be in the buffer.
                if (m_process.bytesAvailable() > 0)
                    continue;
                return false;
            }
            m_process.waitForReadyRead(100);
        }
        return true;
    }

    // The timestamp of the frame just read. The decoder reports a frame before
    // its pixels leave it, but on another pipe: wait a little for the report.
    template <typename Stopped> DecodedFrame timeOfFrame(Stopped stopped)
    {
        readReport();
        for (int i = 0; i < 40 && m_report.pending() == 0 && !stopped() &&
                        m_process.state() != QProcess::NotRunning;
             ++i) {
            m_process.setReadChannel(QProcess::StandardError);
            m_process.waitForReadyRead(50);
            m_process.setReadChannel(QProcess::StandardOutput);
            readReport();
        }
        return m_report.take();
    }

    void readReport()
    {
        m_errors += m_process.readAllStandardError();
        qsizetype start = 0;
        for (qsizetype i = 0; i < m_errors.size(); ++i) {
            const char c = m_errors.at(i);
            if (c != '\n' && c != '\r')
                continue;
            if (i > start) {
                const QString line = QString::fromUtf8(m_errors.constData() + start, i - start);
                if (!m_report.addLine(line) && !line.startsWith(QLatin1String("frame="))) {
                    m_lastLines.append(line);
                    if (m_lastLines.size() > kLinesKept)
                        m_lastLines.removeFirst();
                }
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

    // Writes one frame as a JPEG file; an empty text when it worked.
    QString writeFrame(const QByteArray &frame, const QString &path) const
    {
        RgbImage image(m_width, m_height);
        std::memcpy(image.pixels.data(), frame.constData(), image.pixels.size());
        std::vector<std::uint8_t> bytes;
        try {
            bytes = encodeJpeg(image, kFrameQuality);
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

    Rational timeBase() const { return m_report.timeBase(); }

private:
    QProcess &m_process;
    int m_width;
    int m_height;
    qsizetype m_frameBytes;
    ShowinfoReader m_report;
    QByteArray m_errors;
    QStringList m_lastLines;
};

} // namespace

void FrameSource::start(const ToolCommand &decoder, int width, int height)
{
    stop();
    auto shared = std::make_shared<Shared>();
    m_shared = shared;
    // Results travel to this object's thread; one for a source that was
    // stopped or restarted meanwhile is dropped there.
    auto deliver = [this, shared](const FetchedFrames &r) {
        QMetaObject::invokeMethod(
            this,
            [this, shared, r] {
                if (shared == m_shared)
                    emit fetched(r);
            },
            Qt::QueuedConnection);
    };
    auto report = [this, shared](int written) {
        QMetaObject::invokeMethod(
            this,
            [this, shared, written] {
                if (shared == m_shared)
                    emit progress(written);
            },
            Qt::QueuedConnection);
    };

    m_thread = QThread::create([shared, decoder, width, height, deliver, report] {
        QProcess process;
        process.setProcessChannelMode(QProcess::SeparateChannels);
        process.setReadChannel(QProcess::StandardOutput);
        process.start(decoder.program, decoder.arguments, QIODevice::ReadOnly);
        const bool started = process.waitForStarted(10000);
        DecoderReader reader(process, width, height);
        auto stopped = [&] {
            std::lock_guard<std::mutex> lock(shared->mutex);
            return shared->stop;
        };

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
                continue;
            }
            QByteArray frame;
            frame.reserve(qsizetype(width) * height * 3);
            while (!ended && result.frames.size() < count) {
                frame.clear();
                if (!reader.readFrame(frame, stopped)) {
                    ended = !stopped();
                    break;
                }
                const DecodedFrame time = reader.timeOfFrame(stopped);
                const QString path =
                    folder + QLatin1Char('/') + frameFileName(number + result.frames.size());
                const QString failed = reader.writeFrame(frame, path);
                if (!failed.isEmpty()) {
                    result.error = failed;
                    break;
                }
                result.frames.append(time);
                report(int(result.frames.size()));
            }
            if (stopped())
                break;
            if (ended && result.error.isEmpty()) {
                process.waitForFinished(30000);
                reader.readReport();
                result.endOfVideo = true;
                if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
                    result.error = reader.failure(
                        QStringLiteral("ffmpeg ended with code %1").arg(process.exitCode()));
            }
            result.timeBase = reader.timeBase();
            deliver(result);
            if (!result.error.isEmpty())
                break;
        }
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    });
    m_thread->start();
}

} // namespace fl
