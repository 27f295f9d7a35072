#pragma once

#include <QByteArray>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>

#include "pipeline/silenceclock.h"
#include "platform/childprocess.h"

class QTimer;

namespace fl {

// Runs one console tool at a time: program plus argument vector (no shell, so
// every argument reaches the tool whole), its output as lines (or standard
// output kept whole, see Output), standard input an open pipe that receives
// nothing. Every start() is
// followed by exactly one finished(), also when the tool could not be
// started or was stopped, and always after start() has returned. Each start()
// gets a serial number that its finished() carries, so a caller can tell a
// late end of a tool it has already given up on from the end of the tool it
// is waiting for. Nothing here waits for a process, not even the destructor
// (a tool still running then is killed and reaped in the background).
class ToolProcess : public QObject
{
    Q_OBJECT
public:
    explicit ToolProcess(QObject *parent = nullptr, ToolPriority priority = ToolPriority::Normal);
    ~ToolProcess() override;

    // How the tool's output arrives.
    enum class Output
    {
        Lines,     // standard output and error merged, as lines
        Collected, // standard output kept whole (a report), standard error as lines
    };

    // Starts the tool and returns the serial number of this start.
    quint64 start(const QString &program, const QStringList &arguments,
                  Output output = Output::Lines);
    // The standard output of the last tool started with Output::Collected.
    QByteArray collectedOutput() const { return m_collected; }
    // Kills the running tool; its finished() follows later. Nothing runs:
    // nothing happens.
    void stop();

    // How the last finished tool ended.
    int exitCode() const { return m_exitCode; }
    bool crashed() const { return m_crashed; }

    // A tool that gives no sign of life (see SilenceClock) for `ms` is
    // stopped; its finished() follows as for any other end, and
    // endedSilent() tells why. 0 (the default): never.
    void setSilenceLimit(qint64 ms) { m_silenceLimitMs = ms; }
    // The caller saw the running tool make progress (files it writes).
    void noteProgress() { m_silence.heard(); }
    // The last finished tool was stopped because it was silent too long.
    bool endedSilent() const { return m_endedSilent; }

signals:
    void outputLine(const QString &line);
    // The tool could not be started; comes before its finished().
    void startFailed(quint64 serial, const QString &systemText);
    void finished(quint64 serial);

private:
    void onReadyRead(QProcess *process);
    void splitLines(const QByteArray &data);
    void onFinished(QProcess *process, int exitCode, QProcess::ExitStatus status);
    void onErrorOccurred(QProcess *process, QProcess::ProcessError error);
    void reportFinished(quint64 serial);
    void retireRunningProcess();
    void checkSilence();

    ToolPriority m_priority;
    QProcess *m_process = nullptr;
    QByteArray m_halfLine;
    QByteArray m_collected;
    Output m_output = Output::Lines;
    quint64 m_serial = 0;
    bool m_pending = false; // a finished() is still owed for m_serial
    int m_exitCode = 0;
    bool m_crashed = false;
    qint64 m_silenceLimitMs = 0;
    SilenceClock m_silence;
    QTimer *m_silenceCheck;
    bool m_silenceKilled = false; // the running tool was stopped for its silence
    bool m_endedSilent = false;
};

} // namespace fl
