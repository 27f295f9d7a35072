#include "services/updatechecker.h"

#include "core/identity.h"
#include "platform/sysinfo.h"
#include "services/checkanswer.h"
#include "services/postform.h"
#include "services/registrysettings.h"
#include "services/scramble.h"
#include "services/serviceaddress.h"

#include <QDate>
#include <QLocale>
#include <QRegularExpression>

namespace fl {
namespace {

const QString Section = QStringLiteral("Settings");
const QString CheckPath = QStringLiteral("/php/check2.php");

// Requests per calendar day: the service is asked at most this often.
constexpr int MaximumRequestsPerDay = 5;
// The popup comes up on no more than this many of a day's requests.
constexpr int MaximumPopupsPerDay = 3;

} // namespace

UpdateCheckState &updateCheckState()
{
    static UpdateCheckState state;
    return state;
}

CheckConfig CheckConfig::fromProgram()
{
    CheckConfig c;
    c.serviceBase = serviceHost();
    c.appTitle = identity().title;
    c.appVersion = identity().version;
    return c;
}

UpdateChecker::UpdateChecker(const CheckConfig &config, UpdateCheckState &state, QObject *parent)
    : QObject(parent), m_config(config), m_state(state), m_post(new FormPost(this))
{
}

UpdateChecker::~UpdateChecker()
{
    // The post is a child: deleting it drops its request without finished().
    m_post->disconnect(this);
}

QString UpdateChecker::todayText() const
{
    if (!m_config.today.isEmpty())
        return m_config.today;
    return QLocale::system().toString(QDate::currentDate(), QLocale::ShortFormat);
}

void UpdateChecker::log(const QString &message)
{
    if (!m_state.checkLog.isEmpty())
        m_state.checkLog += QStringLiteral("\r\r");
    m_state.checkLog += message;
    m_state.checkFailed = true;
}

void UpdateChecker::start()
{
    if (m_running)
        return;
    m_running = true;
    m_inClear = false;
    UpdateCheckState &s = m_state;
    s.checkDone = false;
    s.checkLog.clear();
    s.checkFailed = false;

    m_guid = deviceGuidOf(m_config.machineId ? *m_config.machineId : readMachineId());

    RegistrySettings registry(m_config.registryFile);
    if (!registry.isOpen())
        log(QStringLiteral("Error: Registry open problem!"));

    const QString lastCheck = registry.readString(Section, QStringLiteral("LastUpdateCheck"), {});
    const int lastCount = registry.readInteger(Section, QStringLiteral("LastUpdateCheckCount"), 0);
    const QString storedUrl = registry.readString(Section, QStringLiteral("CurrentURL"), {});
    if (!storedUrl.isEmpty())
        s.downloadUrl = unscrambleText(storedUrl);
    s.showUpdate = registry.readInteger(Section, QStringLiteral("ShowUpdate"), 1);

    const QString today = todayText();
    const bool sameDay = lastCheck == today;
    if (s.showUpdate == 0 || (sameDay && lastCount >= MaximumRequestsPerDay)) {
        // Nothing to ask today; finished() still comes from the event loop.
        QMetaObject::invokeMethod(this, &UpdateChecker::publish, Qt::QueuedConnection);
        return;
    }
    // Counted before asking, so a request that fails still counts.
    m_count = sameDay ? lastCount + 1 : 1;
    registry.writeString(Section, QStringLiteral("LastUpdateCheck"), today);
    registry.writeInteger(Section, QStringLiteral("LastUpdateCheckCount"), m_count);
    registry.flush();

    m_fields = QStringList{
        QStringLiteral("cmd=check"),
        QStringLiteral("appname=") + m_config.appTitle,
        QStringLiteral("version=") + m_config.appVersion,
        QStringLiteral("os=") + osDescription(),
    };
    const QString locale = localeCode();
    if (locale.isEmpty())
        log(QStringLiteral("Error: LocaleName2 problem!"));
    else
        m_fields << QStringLiteral("local=") + locale;

    m_post->disconnect(this);
    connect(m_post, &FormPost::finished, this, &UpdateChecker::secureAnswered);
    m_post->start(QStringLiteral("https://") + m_config.serviceBase + CheckPath,
                  m_fields + QStringList{QStringLiteral("guid=") + m_guid}, m_config.timeoutMs);
}

void UpdateChecker::stop()
{
    if (!m_running)
        return;
    m_post->disconnect(this);
    m_post->abort();
    log((m_inClear ? QStringLiteral("HTTP Response:\r") : QStringLiteral("HTTPS Response:\r")) +
        QStringLiteral("Cancelled"));
    m_running = false;
    m_state.checkDone = true;
    QMetaObject::invokeMethod(this, &UpdateChecker::finished, Qt::QueuedConnection);
}

void UpdateChecker::secureAnswered()
{
    m_post->disconnect(this);
    const PostResult &reply = m_post->result();
    if (reply.ok) {
        judge(reply.body, false);
        return;
    }
    log(QStringLiteral("HTTPS Response:\r") + reply.error);
    // Plain HTTP can be read and changed by anyone on the way. The request
    // then goes without the device GUID (as from a machine that has none),
    // and the answer is trusted for the version only.
    m_inClear = true;
    connect(m_post, &FormPost::finished, this, &UpdateChecker::clearAnswered);
    m_post->start(QStringLiteral("http://") + m_config.serviceBase + CheckPath,
                  m_fields + QStringList{QStringLiteral("guid=")}, m_config.timeoutMs);
}

void UpdateChecker::clearAnswered()
{
    m_post->disconnect(this);
    const PostResult &reply = m_post->result();
    if (!reply.ok) {
        log(QStringLiteral("HTTP Response:\r") + reply.error);
        judge({}, true);
        return;
    }
    // The plain-HTTP answer stands; earlier troubles no longer matter.
    m_state.checkLog.clear();
    m_state.checkFailed = false;
    judge(reply.body, true);
}

void UpdateChecker::judge(const QString &answer, bool answeredInClear)
{
    UpdateCheckState &s = m_state;
    static const QRegularExpression lineBreak(QStringLiteral("\r\n|\r|\n"));
    const QStringList lines = answer.split(lineBreak);
    if (answer.startsWith(QLatin1String("ERROR")))
        log(QStringLiteral("INVALIDSERVERRESPONSE"));

    if (!s.checkFailed) {
        const QString status = extractTagValue(lines.value(3), QStringLiteral("result"));
        if (status != QLatin1String("0") && status != QLatin1String("1"))
            log(QStringLiteral("INVALIDSERVERRESPONSE"));
    }

    if (!s.checkFailed) {
        RegistrySettings registry(m_config.registryFile);
        s.latestVersion = extractTagValue(lines.value(0), QStringLiteral("version"));
        registry.writeString(Section, QStringLiteral("CurrentVersion"), s.latestVersion);
        // An address written by whoever sat on a plain connection is
        // neither opened nor kept: the popup then offers the web site.
        s.downloadUrl =
            answeredInClear ? QString() : extractTagValue(lines.value(1), QStringLiteral("url"));
        registry.writeString(Section, QStringLiteral("CurrentURL"), scrambleText(s.downloadUrl));
        registry.flush();
        s.popupDue = s.latestVersion != m_config.appVersion && isNumericVersion(s.latestVersion) &&
                     s.showUpdate == 1 && m_count <= MaximumPopupsPerDay;
    }
    publish();
}

void UpdateChecker::publish()
{
    m_running = false;
    m_state.checkDone = true;
    emit finished();
}

} // namespace fl
