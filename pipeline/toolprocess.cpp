#include "pipeline/toolprocess.h"

#include "platform/childprocess.h"

#include <QTimer>
#include <algorithm>

namespace fl {

ToolProcess::ToolProcess(QObject *parent, ToolPriority priority)
    : QObject(parent), m_priority(priority), m_silenceCheck(new QTimer(this))
{
    connect(m_silenceCheck, &QTimer::timeout, this, &ToolProcess::checkSilence);
}

ToolProcess::~ToolProcess()
{
    // Nothing waits here: a tool still running is killed and reaped later.
    QProcess *old = m_process;
    if (!old || old->state() == QProcess::NotRunning)
        return;
    m_process = nullptr;
    old->disconnect(this);
    old->setParent(nullptr);
    QObject::connect(old, &QProcess::finished, old, &QObject::deleteLater);
    old->kill();
}

quint64 ToolProcess::start(const QString &program, const QStringList &arguments, Output output)
{
    // A tool that was stopped but whose end has not been reported yet must not
    // share the pipe or the bookkeeping with the new one.
    retireRunningProcess();

    auto *process = new QProcess(this);
    makeToolProcess(*process, m_priority);
    m_process = process;
    m_output = output;
    process->setProcessChannelMode(output == Output::Lines ? QProcess::MergedChannels
                                                           : QProcess::SeparateChannels);
    connect(process, &QProcess::readyReadStandardOutput, this,
            [this, process] { onReadyRead(process); });
    connect(process, &QProcess::readyReadStandardError, this,
            [this, process] { onReadyRead(process); });
    connect(process, &QProcess::finished, this,
            [this, process](int code, QProcess::ExitStatus status) {
                onFinished(process, code, status);
            });
    connect(process, &QProcess::errorOccurred, this,
            [this, process](QProcess::ProcessError error) { onErrorOccurred(process, error); });

    m_halfLine.clear();
    m_collected.clear();
    m_exitCode = 0;
    m_crashed = false;
    m_endedSilent = false;
    m_silenceKilled = false;
    ++m_serial;
    m_pending = true;
    // ReadWrite keeps the child's standard input open; nothing is written.
    process->start(program, arguments, QIODevice::ReadWrite);
    m_silenceCheck->stop();
    if (m_silenceLimitMs > 0 && process->state() != QProcess::NotRunning) {
        m_silence.start(process->processId(), m_silenceLimitMs);
        // Often enough that the limit is kept to a few percent.
        m_silenceCheck->start(int(std::clamp<qint64>(m_silenceLimitMs / 20, 10, 5000)));
    }
    return m_serial;
}

void ToolProcess::checkSilence()
{
    if (!m_process || m_process->state() == QProcess::NotRunning) {
        m_silenceCheck->stop();
        return;
    }
    if (!m_silence.expired())
        return;
    m_silenceCheck->stop();
    m_silenceKilled = true;
    m_process->kill();
}

void ToolProcess::retireRunningProcess()
{
    m_silenceCheck->stop();
    QProcess *old = m_process;
    if (!old)
        return;
    m_process = nullptr;
    old->disconnect(this);
    if (m_pending) {
        // Its end is owed to the caller even though nobody waits for it.
        m_pending = false;
        reportFinished(m_serial);
    }
    if (old->state() == QProcess::NotRunning) {
        old->deleteLater();
        return;
    }
    // Killed and reaped in the background; the window never waits for it.
    connect(old, &QProcess::finished, old, &QObject::deleteLater);
    old->kill();
}

void ToolProcess::reportFinished(quint64 serial)
{
    // Always from the event loop, never from inside the caller's own call.
    QMetaObject::invokeMethod(
        this, [this, serial] { emit finished(serial); }, Qt::QueuedConnection);
}

void ToolProcess::stop()
{
    m_silenceCheck->stop();
    if (m_process && m_process->state() != QProcess::NotRunning)
        m_process->kill();
}

void ToolProcess::onReadyRead(QProcess *process)
{
    if (process != m_process)
        return;
    m_silence.heard();
    if (m_output == Output::Collected) {
        m_collected += process->readAllStandardOutput();
        splitLines(process->readAllStandardError());
    } else {
        splitLines(process->readAllStandardOutput());
    }
}

void ToolProcess::splitLines(const QByteArray &data)
{
    m_halfLine += data;
    // Console tools end lines with LF or CR LF, and redraw progress lines with
    // a lone CR; each counts as the end of a line.
    qsizetype start = 0;
    for (qsizetype i = 0; i < m_halfLine.size(); ++i) {
        const char c = m_halfLine.at(i);
        if (c != '\n' && c != '\r')
            continue;
        if (i > start)
            emit outputLine(QString::fromLocal8Bit(m_halfLine.mid(start, i - start)));
        start = i + 1;
    }
    m_halfLine.remove(0, start);
}

void ToolProcess::onFinished(QProcess *process, int exitCode, QProcess::ExitStatus status)
{
    if (process != m_process)
        return;
    onReadyRead(process);
    if (!m_halfLine.isEmpty())
        emit outputLine(QString::fromLocal8Bit(std::exchange(m_halfLine, {})));
    m_silenceCheck->stop();
    m_exitCode = exitCode;
    m_crashed = status == QProcess::CrashExit;
    m_endedSilent = m_silenceKilled;
    if (m_pending) {
        m_pending = false;
        emit finished(m_serial);
    }
}

void ToolProcess::onErrorOccurred(QProcess *process, QProcess::ProcessError error)
{
    if (process != m_process)
        return;
    // A crash is followed by finished(); only a failed start ends here.
    if (error != QProcess::FailedToStart)
        return;
    m_exitCode = -1;
    m_crashed = true;
    // QProcess may report this from inside start(); the caller hears of it
    // only after start() has returned, as with any other end.
    const quint64 serial = m_serial;
    const QString text = process->errorString();
    QMetaObject::invokeMethod(
        this,
        [this, serial, text] {
            if (!m_pending || serial != m_serial)
                return;
            emit startFailed(serial, text);
            m_pending = false;
            emit finished(serial);
        },
        Qt::QueuedConnection);
}

} // namespace fl
