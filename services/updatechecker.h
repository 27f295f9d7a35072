#pragma once

#include "services/updatecheckstate.h"

#include <QString>
#include <QStringList>
#include <QThread>

#include <optional>

namespace fl {

// Everything the check needs from the GUI thread, taken before it starts.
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

// Asks the maker's web service once for the current version, on its own
// thread, and publishes the verdict through UpdateCheckState.
class UpdateChecker : public QThread
{
    Q_OBJECT
public:
    UpdateChecker(const CheckConfig &config, UpdateCheckState &state, QObject *parent = nullptr);

    // The whole check, on the calling thread, which must not be the main
    // thread (it waits for the service); sets checkDone as its last step.
    void check();

    // The date text the day counter compares ("today" of the config, else now).
    QString todayText() const;

protected:
    void run() override;

private:
    void log(const QString &message);

    CheckConfig m_config;
    UpdateCheckState &m_state;
};

} // namespace fl
