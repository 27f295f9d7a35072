#pragma once

#include <QByteArray>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace fl {

// Runs one console tool at a time: program plus argument vector (no shell, so
// every argument reaches the tool whole), standard output and error merged,
// standard input an open pipe that receives nothing. Every execute() is
// followed by exactly one terminated(), also when the tool could not be
// started or was stopped. Each execute() gets a serial number that its
// terminated() carries, so a caller can tell a late end of a tool it has
// already given up on from the end of the tool it is waiting for.
class DosCommand : public QObject
{
    Q_OBJECT
public:
    explicit DosCommand(QObject *parent = nullptr);
    ~DosCommand() override;

    // Starts the tool and returns the serial number of this start.
    quint64 execute(const QString &program, const QStringList &arguments);
    // Kills the running tool; its terminated() follows later. Nothing runs:
    // nothing happens.
    void stop();
    // Kills the running tool and waits (bounded) until it is gone; used when
    // the window closes, so no tool is left running behind it.
    void stopAndWait(int msecs = 5000);
    bool isRunning() const;

    // How the last finished tool ended.
    int exitCode() const { return m_exitCode; }
    bool crashed() const { return m_crashed; }

signals:
    void newLine(const QString &line);
    // The tool could not be started; comes before its terminated().
    void executeError(quint64 serial, const QString &systemText);
    void terminated(quint64 serial);

private:
    void onReadyRead();
    void onFinished(int exitCode, QProcess::ExitStatus status);
    void onErrorOccurred(QProcess::ProcessError error);
    void flushHalfLine();
    void retireRunningProcess();

    QProcess *m_process = nullptr;
    QByteArray m_halfLine;
    quint64 m_serial = 0;
    bool m_pending = false; // a terminated() is still owed for m_serial
    int m_exitCode = 0;
    bool m_crashed = false;
};

} // namespace fl
