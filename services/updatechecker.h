#pragma once

#include "services/updatecheckstate.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace fl {

class FormPost;
class RegistrySettings;

// Everything the check needs, taken before it starts.
struct CheckConfig
{
    QString serviceBase; // host[:port] of the maker's web service
    QString appTitle;
    QString appVersion;
    QString registryFile; // empty: the per-user native store
    QString today;        // empty: today in the user's short date format
    int timeoutMs = 10000;
    // The machine identifier the device GUID is derived from; unset: this
    // machine's own (readMachineId).
    std::optional<QByteArray> machineId;

    // The program's own values: the service host and the identity.
    static CheckConfig fromProgram();
};

// Asks the maker's web service once for the current version and publishes
// the verdict through UpdateCheckState. Asynchronous like FormPost: start()
// returns at once, the answer arrives through the event loop of the thread
// that owns the checker, and finished() follows exactly once per start(),
// always from the event loop. The state's checkDone is set as the last step,
// just before finished().
class UpdateChecker : public QObject
{
    Q_OBJECT
public:
    UpdateChecker(const CheckConfig &config, UpdateCheckState &state, QObject *parent = nullptr);
    // A check still running is abandoned without finished().
    ~UpdateChecker() override;

    // Ignored while a check is running.
    void start();
    // Abandons the request under way: the check ends at once as failed
    // ("Cancelled"), its state is published, and finished() follows from the
    // event loop. Nothing happens when no check is running.
    void stop();
    bool isRunning() const { return m_running; }

    // The date text the day counter compares ("today" of the config, else now).
    QString todayText() const;

signals:
    void finished();

private:
    void secureAnswered();
    void clearAnswered();
    void judge(const QString &answer, bool answeredInClear);
    void publish();
    void log(const QString &message);

    CheckConfig m_config;
    UpdateCheckState &m_state;
    FormPost *m_post;
    QStringList m_fields; // the request without the device GUID
    QString m_guid;
    int m_count = 0; // the request's number on this day
    bool m_running = false;
    bool m_inClear = false; // the plain-HTTP attempt is under way
};

} // namespace fl
