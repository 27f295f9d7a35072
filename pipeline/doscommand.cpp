#include "pipeline/doscommand.h"

namespace fl {

DosCommand::DosCommand(QObject *parent) : QObject(parent) {}

DosCommand::~DosCommand()
{
    if (m_process) {
        m_process->disconnect(this);
        if (m_process->state() != QProcess::NotRunning) {
            m_process->kill();
            m_process->waitForFinished(5000);
        }
    }
}

quint64 DosCommand::execute(const QString &program, const QStringList &arguments)
{
    // A tool that was stopped but whose end has not been reported yet must not
    // share the pipe or the bookkeeping with the new one.
    retireRunningProcess();

    m_process = new QProcess(this);
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    connect(m_process, &QProcess::readyReadStandardOutput, this, &DosCommand::onReadyRead);
    connect(m_process, &QProcess::finished, this, &DosCommand::onFinished);
    connect(m_process, &QProcess::errorOccurred, this, &DosCommand::onErrorOccurred);

    m_halfLine.clear();
    m_exitCode = 0;
    m_crashed = false;
    ++m_serial;
    m_pending = true;
    // ReadWrite keeps the child's standard input open; nothing is written.
    m_process->start(program, arguments, QIODevice::ReadWrite);
    return m_serial;
}

void DosCommand::retireRunningProcess()
{
    if (!m_process)
        return;
    QProcess *old = m_process;
    m_process = nullptr;
    if (old->state() != QProcess::NotRunning) {
        old->kill();
        // Usually immediate; finished() then reports the old serial synchronously.
        m_process = old;
        old->waitForFinished(3000);
        m_process = nullptr;
    }
    if (m_pending) {
        // Still not reaped (or never reported): owe the caller its end anyway.
        m_pending = false;
        emit terminated(m_serial);
    }
    old->disconnect(this);
    if (old->state() == QProcess::NotRunning)
        old->deleteLater();
    else
        connect(old, &QProcess::finished, old, &QObject::deleteLater);
}

void DosCommand::stop()
{
    if (m_process && m_process->state() != QProcess::NotRunning)
        m_process->kill();
}

void DosCommand::stopAndWait(int msecs)
{
    if (!m_process || m_process->state() == QProcess::NotRunning)
        return;
    m_process->kill();
    m_process->waitForFinished(msecs);
}

bool DosCommand::isRunning() const
{
    return m_process && m_process->state() != QProcess::NotRunning;
}

void DosCommand::onReadyRead()
{
    auto *p = qobject_cast<QProcess *>(sender());
    if (!p || p != m_process)
        return;
    m_halfLine += p->readAllStandardOutput();
    // Console tools end lines with LF or CR LF, and redraw progress lines with
    // a lone CR; each counts as the end of a line.
    qsizetype start = 0;
    for (qsizetype i = 0; i < m_halfLine.size(); ++i) {
        const char c = m_halfLine.at(i);
        if (c != '\n' && c != '\r')
            continue;
        if (i > start)
            emit newLine(QString::fromLocal8Bit(m_halfLine.mid(start, i - start)));
        start = i + 1;
    }
    m_halfLine.remove(0, start);
}

void DosCommand::flushHalfLine()
{
    if (!m_halfLine.isEmpty()) {
        emit newLine(QString::fromLocal8Bit(m_halfLine));
        m_halfLine.clear();
    }
}

void DosCommand::onFinished(int exitCode, QProcess::ExitStatus status)
{
    auto *p = qobject_cast<QProcess *>(sender());
    if (!p || p != m_process)
        return;
    m_halfLine += p->readAllStandardOutput();
    onReadyRead();
    flushHalfLine();
    m_exitCode = exitCode;
    m_crashed = status == QProcess::CrashExit;
    if (m_pending) {
        m_pending = false;
        emit terminated(m_serial);
    }
}

void DosCommand::onErrorOccurred(QProcess::ProcessError error)
{
    auto *p = qobject_cast<QProcess *>(sender());
    if (!p || p != m_process)
        return;
    // A crash is followed by finished(); only a failed start ends here.
    if (error != QProcess::FailedToStart)
        return;
    m_exitCode = -1;
    m_crashed = true;
    // QProcess may report this from inside start(); the caller hears of it
    // only after execute() has returned, as with any other end.
    const quint64 serial = m_serial;
    const QString text = p->errorString();
    QMetaObject::invokeMethod(
        this,
        [this, serial, text] {
            emit executeError(serial, text);
            if (m_pending && serial == m_serial) {
                m_pending = false;
                emit terminated(serial);
            }
        },
        Qt::QueuedConnection);
}

} // namespace fl
