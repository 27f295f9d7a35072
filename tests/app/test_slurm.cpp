// The Slurm recipe (packaging/frameloom-slurm) on a real Slurm: munge,
// slurmctld and slurmd started on this machine with a configuration of the
// test's own in a temporary folder, and stopped by their process ids at the
// end. A 300-frame clip is made in two parts as a job array, joined by a job
// that depends on it, and compared with a single run of the same clip: every
// decoded frame byte for byte and every frame's time.
#include "tests/pipeline/realtools.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <arpa/inet.h>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using namespace fl::test;

namespace {

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(content) == content.size();
}

// A TCP port nobody listens on now.
int freePort()
{
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (s >= 0 && ::bind(s, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr *>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    if (s >= 0)
        ::close(s);
    return port;
}

QString program(const QString &name)
{
    return QStandardPaths::findExecutable(name, {"/usr/sbin", "/usr/bin", "/sbin", "/bin"});
}

// Every decoded frame of every stream, with its time: ffmpeg's framemd5.
QStringList frameDigests(const QString &path)
{
    QByteArray out;
    run("ffmpeg", {"-v", "error", "-i", path, "-map", "0", "-f", "framemd5", "-"}, &out);
    QStringList lines;
    for (const QByteArray &line : out.split('\n'))
        if (!line.isEmpty() && !line.startsWith('#'))
            lines << QString::fromUtf8(line);
    return lines;
}

// A Slurm of one node, this machine, with munge on a socket of its own.
class Cluster
{
public:
    ~Cluster() { stop(); }

    bool start(QString *why)
    {
        const QString d = m_dir.path();
        // munged wants every folder on its socket's path open to all.
        QFile::setPermissions(d, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                     QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                                     QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                     QFileDevice::ExeOther);
        QDir().mkpath(d + "/state");
        QDir().mkpath(d + "/spool");
        if (!run(program("mungekey"), {"--create", "--keyfile=" + d + "/munge.key"})) {
            *why = "mungekey failed";
            return false;
        }
        const QString socket = d + "/munge.socket";
        if (!startDaemon(program("munged"),
                         {"-F", "--key-file=" + d + "/munge.key", "--socket=" + socket,
                          "--pid-file=" + d + "/munged.pid", "--log-file=" + d + "/munged.log",
                          "--seed-file=" + d + "/munged.seed"},
                         why))
            return false;
        if (!waitFor([&] { return QFileInfo::exists(socket); }, 30000)) {
            *why = "munged made no socket: " + QString::fromUtf8(readAll(d + "/munged.log"));
            return false;
        }
        const QString host = QSysInfo::machineHostName().section('.', 0, 0);
        const int cpus = QThread::idealThreadCount();
        m_conf = d + "/slurm.conf";
        writeFile(d + "/plugstack.conf", "");
        const QString conf =
            QString("ClusterName=frameloom\n"
                    "SlurmctldHost=%1(127.0.0.1)\n"
                    "SlurmctldPort=%2\nSlurmdPort=%3\n"
                    "SlurmUser=root\nSlurmdUser=root\n"
                    "AuthType=auth/munge\nCredType=cred/munge\n"
                    // A requeued job waits as long as a credential lasts
                    // (two minutes unless told) before it starts again.
                    "AuthInfo=socket=%4,cred_expire=30\n"
                    "StateSaveLocation=%5/state\nSlurmdSpoolDir=%5/spool\n"
                    "SlurmctldPidFile=%5/slurmctld.pid\nSlurmdPidFile=%5/slurmd.pid\n"
                    "SlurmctldLogFile=%5/slurmctld.log\nSlurmdLogFile=%5/slurmd.log\n"
                    "PlugStackConfig=%5/plugstack.conf\n"
                    "ProctrackType=proctrack/linuxproc\nTaskPlugin=task/none\n"
                    "JobAcctGatherType=jobacct_gather/none\n"
                    "AccountingStorageType=accounting_storage/none\n"
                    "JobCompType=jobcomp/filetxt\nJobCompLoc=%5/jobs.txt\n"
                    "SchedulerType=sched/backfill\n"
                    "SelectType=select/cons_tres\nSelectTypeParameters=CR_CPU\n"
                    "MpiDefault=none\nSwitchType=switch/none\nReturnToService=2\n"
                    // A machine this loaded answers late; finished jobs stay listed.
                    "MessageTimeout=60\nSlurmdTimeout=600\nSlurmctldTimeout=600\n"
                    "KillWait=10\nMinJobAge=3600\n"
                    "NodeName=frameloom NodeHostname=%1 NodeAddr=127.0.0.1 CPUs=%6 "
                    "State=UNKNOWN\n"
                    "PartitionName=test Nodes=ALL Default=YES MaxTime=INFINITE State=UP\n")
                .arg(host)
                .arg(freePort())
                .arg(freePort())
                .arg(socket, d)
                .arg(cpus);
        writeFile(m_conf, conf.toUtf8());
        if (!startDaemon(program("slurmctld"), {"-D", "-i", "-f", m_conf}, why) ||
            !startDaemon(program("slurmd"), {"-D", "-N", "frameloom", "-f", m_conf}, why))
            return false;
        if (!waitFor([&] { return command("sinfo", {"-h", "-N", "-o", "%T"}).trimmed() == "idle"; },
                     120000)) {
            *why = "the node did not come up: " +
                   QString::fromUtf8(readAll(d + "/slurmctld.log").right(2000) +
                                     readAll(d + "/slurmd.log").right(2000));
            return false;
        }
        return true;
    }

    // Ends every job, then the daemons, each by its process id.
    void stop()
    {
        if (!m_conf.isEmpty() && !m_daemons.empty()) {
            command("scancel", {"--user=" + qEnvironmentVariable("USER", "root")});
            waitFor([&] { return command("squeue", {"-h", "-o", "%i"}).trimmed().isEmpty(); },
                    60000);
        }
        while (!m_daemons.empty()) {
            QProcess &p = *m_daemons.back();
            if (p.state() != QProcess::NotRunning) {
                p.terminate();
                if (!p.waitForFinished(30000)) {
                    p.kill();
                    p.waitForFinished(10000);
                }
            }
            m_daemons.pop_back();
        }
    }

    QString folder() const { return m_dir.path(); }

    // What Slurm's commands and the jobs they submit need to find this cluster.
    QProcessEnvironment environment(QProcessEnvironment env) const
    {
        env.insert("SLURM_CONF", m_conf);
        return env;
    }

    QString command(const QString &name, const QStringList &args, int *code = nullptr) const
    {
        QProcess p;
        p.setProcessEnvironment(environment(QProcessEnvironment::systemEnvironment()));
        p.start(program(name), args);
        p.waitForFinished(120000);
        if (code)
            *code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        return QString::fromUtf8(p.readAllStandardOutput());
    }

    // The state of a job ("RUNNING", "COMPLETED", ...), also for a while
    // after it ended.
    QString state(const QString &job) const
    {
        return command("squeue", {"-h", "--states=all", "-j", job, "-o", "%T"}).trimmed();
    }

    template <typename Done> static bool waitFor(Done done, int ms)
    {
        QElapsedTimer clock;
        clock.start();
        while (!done()) {
            if (clock.elapsed() > ms)
                return false;
            QThread::msleep(200);
        }
        return true;
    }

private:
    bool startDaemon(const QString &path, const QStringList &args, QString *why)
    {
        auto p = std::make_unique<QProcess>();
        p->setProcessEnvironment(environment(QProcessEnvironment::systemEnvironment()));
        p->setProcessChannelMode(QProcess::MergedChannels);
        p->setStandardOutputFile(m_dir.path() + "/" + QFileInfo(path).fileName() + ".out");
        p->start(path, args);
        if (!p->waitForStarted(30000)) {
            *why = path + ": " + p->errorString();
            return false;
        }
        m_daemons.push_back(std::move(p));
        return true;
    }

    QTemporaryDir m_dir;
    QString m_conf;
    std::vector<std::unique_ptr<QProcess>> m_daemons;
};

// The built program in a folder of its own (its data folder beside it), the
// tools of the build beside it.
struct Installed
{
    QTemporaryDir root;
    QString program, home, temp;

    Installed()
    {
        const QString app = root.path() + "/app";
        QDir().mkpath(app);
        program = app + "/frameloom";
        const QString built = qEnvironmentVariable("FRAMELOOM_BIN_DIR");
        QFile::copy(built + "/frameloom", program);
        QFile::link(built + "/realesrgan", app + "/realesrgan");
        home = root.path() + "/home";
        temp = root.path() + "/tmp";
        QDir().mkpath(home + "/run");
        QDir().mkpath(temp);
        QFile::setPermissions(home + "/run", QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                 QFileDevice::ExeOwner);
    }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            env.remove(QString::fromLatin1(name));
        env.insert("HOME", home);
        env.insert("XDG_RUNTIME_DIR", home + "/run");
        env.insert("TMPDIR", temp);
        return env;
    }
};

} // namespace

class TestSlurm : public QObject
{
    Q_OBJECT

    Cluster m_cluster;
    Installed m_app;
    QString m_clip;
    QStringList m_single; // a single run's result, frame by frame

    struct Submitted
    {
        QString array, join;
        QString outputs; // where the tasks' output files are
        QString work, results;
    };

    // The recipe's command, as the README gives it, with a work folder and
    // a result folder of this submission's own.
    Submitted submit(const QString &name)
    {
        Submitted s;
        const QString base = m_app.root.path() + "/" + name;
        s.outputs = base + "/outputs";
        s.work = base + "/shared work";
        s.results = base + "/results";
        for (const QString &d : {s.outputs, s.work, s.results})
            QDir().mkpath(d);
        QProcess p;
        QProcessEnvironment env = m_cluster.environment(m_app.environment());
        env.insert("FRAMELOOM", m_app.program);
        env.insert("FRAMELOOM_SBATCH", "--cpus-per-task=1");
        env.insert("FRAMELOOM_COMMENT_EVERY", "0");
        // As from inside an allocation (salloc, an interactive job), which
        // names a job of its own: the recipe still submits.
        env.insert("SLURM_JOB_ID", "999999");
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(s.outputs);
        const QString recipe = qEnvironmentVariable("FRAMELOOM_SOURCE_DIR") + "/packaging/frameloom-slurm";
        p.start("bash", {recipe, m_clip, "2", "--upscale-on", "cpu", "--work-folder", s.work,
                         "--destination", s.results});
        p.waitForFinished(120000);
        const QString said = QString::fromUtf8(p.readAllStandardOutput());
        const QRegularExpressionMatch m =
            QRegularExpression("^Parts: job (\\d+) \\(tasks 1 to 2\\); join: job (\\d+)\\n$")
                .match(said);
        if (p.exitCode() == 0 && m.hasMatch()) {
            s.array = m.captured(1);
            s.join = m.captured(2);
        } else {
            qWarning("%s%s", qPrintable(said), p.readAllStandardError().constData());
        }
        return s;
    }

    bool waitForEnd(const Submitted &s)
    {
        return Cluster::waitFor(
            [&] {
                return m_cluster.command("squeue", {"-h", "-j", s.array + "," + s.join, "-o", "%i"})
                    .trimmed()
                    .isEmpty();
            },
            1800000);
    }

    QString output(const Submitted &s, const QString &task) const
    {
        return QString::fromUtf8(
            readAll(s.outputs + "/frameloom-" + (task.isEmpty() ? s.join : s.array + "_" + task) +
                    ".out"));
    }

    // Every task and the join completed; the result is the single run's.
    void checkOutcome(const Submitted &s)
    {
        for (const QString &job : {s.array + "_1", s.array + "_2", s.join})
            QVERIFY2(m_cluster.state(job) == "COMPLETED",
                     qPrintable(job + " " + m_cluster.state(job) + "\n" +
                                output(s, job.section('_', 1)) +
                                readAll(m_cluster.folder() + "/slurmctld.log").right(3000)));
        const QString result = s.results + "/clip.mp4";
        QVERIFY2(QFileInfo::exists(result), qPrintable(QDir(s.results).entryList().join(", ")));
        const QStringList parts = frameDigests(result);
        QCOMPARE(parts.size(), m_single.size());
        QCOMPARE(parts, m_single);
        // The join found the video joined by the last part to finish.
        QVERIFY2(output(s, {}).contains("\n[1/1] Completed: " + result + "\n"),
                 qPrintable(output(s, {})));
    }

private slots:
    void initTestCase()
    {
        for (const char *p : {"munged", "mungekey", "slurmctld", "slurmd", "sbatch", "squeue",
                              "scontrol", "sacct", "sinfo", "scancel"})
            QVERIFY2(!program(p).isEmpty(),
                     qPrintable(QString("%1 is missing: run scripts/setup").arg(p)));
        if (::geteuid() != 0)
            QSKIP("starting slurmd takes root");
        QString why;
        QVERIFY2(m_cluster.start(&why), qPrintable(why));

        // 12 seconds at 25 frames a second, with sound.
        m_clip = m_app.root.path() + "/videos/clip.mp4";
        QDir().mkpath(QFileInfo(m_clip).absolutePath());
        QVERIFY(ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25:duration=12", "-f",
                        "lavfi", "-i", "sine=frequency=440:duration=12", "-c:v", "libx264",
                        "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", m_clip}));
        const QString single = m_app.root.path() + "/single";
        QDir().mkpath(single);
        QProcess p;
        p.setProcessEnvironment(m_app.environment());
        p.start(m_app.program, {"--batch", "--upscale-on", "cpu", "--destination", single, m_clip});
        QVERIFY(p.waitForFinished(900000));
        QVERIFY2(p.exitCode() == 0, (p.readAllStandardOutput() + p.readAllStandardError()).constData());
        m_single = frameDigests(single + "/clip.mp4");
        QVERIFY(m_single.size() > 300); // the picture's 300 frames and the sound's
    }

    void cleanupTestCase() { m_cluster.stop(); }

    void partsAsAJobArray()
    {
        const Submitted s = submit("array");
        QVERIFY(!s.array.isEmpty());
        QVERIFY(waitForEnd(s));
        checkOutcome(s);
        // Each part's lines are in its output, its last one in its
        // job's comment.
        for (const QString task : {"1", "2"}) {
            const QString out = output(s, task);
            QVERIFY2(out.contains(QRegularExpression("\\n\\[1/1\\] Upscaling \\d+ % \\(\\d+/\\d+\\)")),
                     qPrintable(out));
            const QString comment = m_cluster
                                        .command("squeue", {"-h", "--states=all", "-j",
                                                            s.array + "_" + task, "-o", "%k"})
                                        .trimmed();
            QVERIFY2(comment.startsWith("[1/1] Part done: " + task + "/2") ||
                         comment.startsWith("[1/1] Completed: "),
                     qPrintable(comment));
        }
        // The parts and the join as sacct lists them, by their own job numbers.
        const QStringList ids =
            m_cluster
                .command("squeue", {"-h", "--states=all", "-j", s.array + "," + s.join, "-o", "%A"})
                .split('\n', Qt::SkipEmptyParts);
        QCOMPARE(ids.size(), 3);
        QStringList states;
        for (const QString &line : m_cluster.command("sacct", {"-c", "-n", "-P", "-o", "JobID,State"})
                                       .split('\n', Qt::SkipEmptyParts))
            if (ids.contains(line.section('|', 0, 0)))
                states << line.section('|', 1);
        QCOMPARE(states, QStringList(3, "COMPLETED"));
    }

    // A part requeued while it runs continues within its own frames, and
    // the video is still the single run's.
    void requeuedPartResumes()
    {
        const Submitted s = submit("requeued");
        QVERIFY(!s.array.isEmpty());
        // Part 1 holds frames 0 to 269, in chunks of 30 and 240: requeued
        // once its first chunk is recorded.
        const QString task = s.array + "_1";
        QVERIFY(Cluster::waitFor(
            [&] {
                QDirIterator it(s.work, {"progress.json"}, QDir::Files,
                                QDirIterator::Subdirectories);
                while (it.hasNext()) {
                    const QString record = it.next();
                    if (record.contains("/part-1-of-2/") && readAll(record).contains("segment-"))
                        return true;
                }
                return false;
            },
            900000));
        QCOMPARE(m_cluster.state(task), QString("RUNNING"));
        int code = -1;
        m_cluster.command("scontrol", {"requeue", task}, &code);
        QCOMPARE(code, 0);
        QVERIFY(waitForEnd(s));
        checkOutcome(s);
        // Its output holds both runs: the second resumed after the first chunk.
        const QString out = output(s, "1");
        const qsizetype resumed = out.indexOf("\n[1/1] Resuming at 11 %\n");
        QVERIFY2(resumed > 0, qPrintable(out));
        QVERIFY2(!out.left(resumed).contains(QRegularExpression("\\] (Part done|Completed|Failed): ")),
                 qPrintable(out));
    }
};

QTEST_GUILESS_MAIN(TestSlurm)
#include "test_slurm.moc"
