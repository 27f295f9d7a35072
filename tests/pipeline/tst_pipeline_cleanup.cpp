// What start-up clean-up removes of the program's own folders, and all the
// things it must leave: the user's folders and files, links and what they
// point to, folders of other users and of processes that still run.
#include "pipeline/workfolder.h"
#include "platform/fileidentity.h"
#include "platform/namedlock.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QProcess>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QtTest>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#ifndef Q_OS_WIN
#include <unistd.h>
#endif

using namespace fl;
namespace fs = std::filesystem;

namespace {

const QString kSettings = QStringLiteral("x2 libx264 crf18");

fs::path nativePath(const QString &path)
{
    return fs::path(QFile::encodeName(path).toStdString());
}

void writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(data);
}

QByteArray contentOf(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<none>");
}

// Everything under `root`, never following a link: "path -> target" for a
// link, "path/" for a folder, "path=content" for a file.
QStringList tree(const QString &root)
{
    QStringList out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(nativePath(root), ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const QString path = QFile::decodeName(QByteArray(it->path().c_str()));
        const QString rel = QDir(root).relativeFilePath(path);
        if (it->is_symlink())
            out << rel + " -> " +
                       QFile::decodeName(QByteArray(fs::read_symlink(it->path()).c_str()));
        else if (it->is_directory())
            out << rel + "/";
        else
            out << rel + "=" + QString::fromUtf8(contentOf(path));
    }
    out.sort();
    return out;
}

// Sets the time of change of `path` and everything under it a month back,
// never following a link (a link's target is not the folder's to age).
void makeOld(const QString &path)
{
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(24 * 30);
    std::error_code ec;
    if (fs::is_directory(fs::symlink_status(nativePath(path)))) {
        for (auto it = fs::recursive_directory_iterator(nativePath(path), ec);
             it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (!it->is_symlink())
                fs::last_write_time(it->path(), old, ec);
        }
    }
    if (!fs::is_symlink(fs::symlink_status(nativePath(path))))
        fs::last_write_time(nativePath(path), old, ec);
}

// Whether this process may give files to another user.
bool canGiveAway()
{
#ifdef Q_OS_WIN
    return false;
#else
    return ::geteuid() == 0;
#endif
}

// Gives `path` and everything under it to another user.
bool giveToAnotherUser(const QString &path)
{
#ifdef Q_OS_WIN
    Q_UNUSED(path);
    return false;
#else
    constexpr uid_t kNobody = 65534;
    bool ok = ::lchown(QFile::encodeName(path).constData(), kNobody, kNobody) == 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(nativePath(path), ec);
         it != fs::recursive_directory_iterator(); it.increment(ec))
        ok = ::lchown(it->path().c_str(), kNobody, kNobody) == 0 && ok;
    return ok;
#endif
}

// Another copy of the program, as a child process: it makes a run folder or
// opens a work folder, says where, and then either holds it until its input
// closes or dies at once, leaving everything as a crash would.
class OtherCopy
{
public:
    ~OtherCopy() { stop(); }

    // "--run-folder <temp> hold|die",
    // "--work-folder <root> <source> <lock folder> hold|die" or
    // "--part-folder <folder inside a video's work folder> hold|die".
    QString start(const QStringList &args)
    {
        m_process.start(QCoreApplication::applicationFilePath(), args);
        if (!m_process.waitForStarted(30000))
            return {};
        while (!m_process.canReadLine() && m_process.waitForReadyRead(30000)) {
        }
        const QString path = QString::fromUtf8(m_process.readLine()).trimmed();
        if (args.last() == "die")
            m_process.waitForFinished(30000);
        return path;
    }
    qint64 pid() const { return m_process.processId(); }
    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(30000))
            m_process.kill();
    }

private:
    QProcess m_process;
};

int runAsOtherCopy(const QStringList &args)
{
    const bool die = args.last() == "die";
    RunFolder run;
    WorkFolder work;
    QString path;
    QString error;
    if (args.first() == "--run-folder" && args.size() == 3) {
        if (!run.create(args.at(1), &error))
            return 1;
        path = run.path();
        writeFile(run.inFolder() + "/000001.png", "FRAME");
    } else if (args.first() == "--part-folder" && args.size() == 3) {
        // A part of a video that several copies share: a work folder inside
        // the video's.
        if (!makeOwnWorkFolder(QFileInfo(args.at(1)).absolutePath(), &error) ||
            work.openAt(args.at(1), QString(), args.at(1), kSettings, 0, &error) !=
                WorkFolder::Opened::Ok)
            return 1;
        path = work.path();
        writeFile(work.filePath("segment-000000.mkv"), "SEGMENT");
        if (!work.addSegment({"segment-000000.mkv", 0, 24, 0}, 958333, &error))
            return 1;
    } else if (args.first() == "--work-folder" && args.size() == 5) {
        const QString source = args.at(2);
        if (work.open(args.at(1), FileIdentity::of(source), source, kSettings, args.at(3),
                      &error) != WorkFolder::Opened::Ok)
            return 1;
        path = work.path();
        writeFile(work.filePath("segment-000000.mkv"), "SEGMENT");
        if (!work.addSegment({"segment-000000.mkv", 0, 24, 0}, 958333, &error))
            return 1;
    } else {
        return 2;
    }
    std::fputs(qPrintable(path + "\n"), stdout);
    std::fflush(stdout);
    if (die)
        std::_Exit(0); // no destructors: the folder and its locks stay
    QFile in;
    if (in.open(stdin, QIODevice::ReadOnly))
        in.readAll(); // until the test closes our input
    return 0;
}

// A work folder made by this process for `source`, left as a finished STOP
// leaves it: a segment, no lock.
QString makeIdleWorkFolder(const QString &root, const QString &source)
{
    WorkFolder w;
    QString error;
    if (w.open(root, FileIdentity::of(source), source, kSettings, QString(), &error) !=
        WorkFolder::Opened::Ok)
        return {};
    writeFile(w.filePath("segment-000000.mkv"), "SEGMENT");
    if (!w.addSegment({"segment-000000.mkv", 0, 24, 0}, 958333, &error))
        return {};
    return w.path(); // closed, and its lock let go, when `w` goes
}

// The work of a video that several copies share, left as stopped parts
// leave it: the video's folder, and a folder with a segment for each of
// parts `from` to `parts`.
QString makeIdleSharedWork(const QString &folder, int parts, int from = 1)
{
    QString error;
    if (!makeOwnWorkFolder(folder, &error))
        return {};
    for (int k = from; k <= parts; ++k) {
        WorkFolder w;
        if (w.openAt(folder + QString("/part-%1-of-%2").arg(k).arg(parts), QString(), folder,
                     kSettings, 0, &error) != WorkFolder::Opened::Ok)
            return {};
        writeFile(w.filePath("segment-000000.mkv"), "SEGMENT");
        if (!w.addSegment({"segment-000000.mkv", 0, 24, 0}, 958333, &error))
            return {};
    }
    return folder;
}

} // namespace

class TestPipelineCleanup : public QObject
{
    Q_OBJECT
private slots:
    void leavesWhatIsNotItsOwn();
    void workFolderLocks_data();
    void workFolderLocks();
    void workFolderMadeAtOnce_data();
    void workFolderMadeAtOnce();
    void removeOwnFolderKeepsWhatLinksPointTo_data();
    void removeOwnFolderKeepsWhatLinksPointTo();
};

// One clean-up of the temporary folder and of the work folders, among
// things that look like the program's but are not, or are not free to go.
// Everything is older than any limit unless said otherwise, so age is never
// what keeps a thing.
void TestPipelineCleanup::leavesWhatIsNotItsOwn()
{
#ifdef Q_OS_WIN
    QSKIP("symbolic links and file owners need rights on Windows");
#endif
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString r = root.path();
    const QString temp = r + "/temp";
    const QString work = r + "/work";
    const QString outside = r + "/outside";
    QDir().mkpath(temp);
    QDir().mkpath(work);
    QDir().mkpath(r + "/locks");

    // Files the user has elsewhere, reached through links.
    writeFile(outside + "/photos/beach.jpg", "BEACH");
    writeFile(outside + "/photos/hill.jpg", "HILL");
    writeFile(outside + "/marked-run/frameloom-run", "mark");
    writeFile(outside + "/marked-run/in/000001.png", "USER FRAME");
    writeFile(outside + "/documents/letter.txt", "Dear Sir");
    writeFile(outside + "/marked-work/frameloom-work", "mark");
    writeFile(outside + "/marked-work/progress.json", "{}");
    writeFile(outside + "/frames/keep.png", "KEEP");
    writeFile(outside + "/diary.txt", "dear diary");
    auto link = [](const QString &target, const QString &at) {
        QVERIFY2(QFile::link(target, at), qPrintable(at));
    };
    auto source = [&](const QString &name) {
        writeFile(r + "/sources/" + name, name.toUtf8());
        return r + "/sources/" + name;
    };
    auto hexName = [](char c) { return QString(32, QLatin1Char(c)); };

    struct Entry
    {
        QString what;
        QString path;
        bool stays;
        bool old;
    };
    QList<Entry> entries;

    // The temporary folder.
    writeFile(temp + "/frameloom-results/holiday.mp4", "HOLIDAY");
    entries << Entry{"a user's folder named like the program", temp + "/frameloom-results", true,
                     true};
    writeFile(temp + "/frameloom-abcdef/000001.png", "FRAME");
    entries << Entry{"a folder of a run folder's name without the mark", temp + "/frameloom-abcdef",
                     true, true};
    link(outside + "/photos", temp + "/frameloom-Ab12Cd");
    entries << Entry{"a link of a run folder's name to a folder of files",
                     temp + "/frameloom-Ab12Cd", true, true};
    link(outside + "/marked-run", temp + "/frameloom-Xy34Zw");
    entries << Entry{"a link of a run folder's name to a folder with the mark",
                     temp + "/frameloom-Xy34Zw", true, true};
    writeFile(temp + "/frameloom-Kl90Mn/000001.png", "FRAME");
    link(outside + "/diary.txt", temp + "/frameloom-Kl90Mn/frameloom-run");
    entries << Entry{"a run folder whose mark is a link", temp + "/frameloom-Kl90Mn", true, true};
    writeFile(temp + "/frameloom-Gh78Ij", "a file");
    entries << Entry{"a file of a run folder's name", temp + "/frameloom-Gh78Ij", true, true};
    OtherCopy liveRun;
    const QString liveRunFolder = liveRun.start({"--run-folder", temp, "hold"});
    QVERIFY(!liveRunFolder.isEmpty());
    entries << Entry{"the run folder of a copy that still runs", liveRunFolder, true, true};
    OtherCopy deadRun;
    const QString deadRunFolder = deadRun.start({"--run-folder", temp, "die"});
    QVERIFY(!deadRunFolder.isEmpty());
    QVERIFY(QFile::exists(deadRunFolder + "/frameloom-run"));
    link(outside + "/frames", deadRunFolder + "/in/linked");
    entries << Entry{"the run folder of a copy that died", deadRunFolder, false, true};
    if (canGiveAway()) {
        writeFile(temp + "/frameloom-Qr56St/frameloom-run", "mark");
        writeFile(temp + "/frameloom-Qr56St/in/000001.png", "THEIR FRAME");
        QVERIFY(giveToAnotherUser(temp + "/frameloom-Qr56St"));
        entries << Entry{"another user's run folder", temp + "/frameloom-Qr56St", true, true};
    }

    // The work folders.
    writeFile(work + "/thesis-draft/chapter1.txt", "It was a dark and stormy night.");
    entries << Entry{"a user's folder", work + "/thesis-draft", true, true};
    writeFile(work + "/" + hexName('a'), "a file of a work folder's name");
    entries << Entry{"a file of a work folder's name", work + "/" + hexName('a'), true, true};
    writeFile(work + "/" + hexName('b') + "/progress.json", "{}");
    writeFile(work + "/" + hexName('b') + "/segment-000000.mkv", "THEIRS");
    entries << Entry{"a folder of a work folder's name without the mark", work + "/" + hexName('b'),
                     true, true};
    link(outside + "/documents", work + "/" + hexName('c'));
    entries << Entry{"a link of a work folder's name to a folder of files",
                     work + "/" + hexName('c'), true, true};
    link(outside + "/marked-work", work + "/" + hexName('d'));
    entries << Entry{"a link of a work folder's name to a folder with the mark",
                     work + "/" + hexName('d'), true, true};
    OtherCopy liveWork;
    const QString liveWorkFolder =
        liveWork.start({"--work-folder", work, source("live.mp4"), r + "/locks", "hold"});
    QVERIFY(!liveWorkFolder.isEmpty());
    entries << Entry{"the work folder of a copy that still runs", liveWorkFolder, true, true};
    const QString recent = makeIdleWorkFolder(work, source("recent.mp4"));
    QVERIFY(!recent.isEmpty());
    entries << Entry{"a work folder stopped today", recent, true, false};
    if (canGiveAway()) {
        const QString theirs = makeIdleWorkFolder(work, source("theirs.mp4"));
        QVERIFY(!theirs.isEmpty());
        QVERIFY(giveToAnotherUser(theirs));
        entries << Entry{"another user's work folder", theirs, true, true};
    }
    const QString idle = makeIdleWorkFolder(work, source("idle.mp4"));
    QVERIFY(!idle.isEmpty());
    entries << Entry{"a work folder nobody has used for a month", idle, false, true};
    // The work of videos made in parts: a folder of parts inside the video's.
    OtherCopy livePart;
    const QString sharedLive = work + "/" + hexName('e');
    const QString livePartFolder =
        livePart.start({"--part-folder", sharedLive + "/part-1-of-2", "hold"});
    QVERIFY(!livePartFolder.isEmpty());
    QVERIFY(!makeIdleSharedWork(sharedLive, 2, 2).isEmpty());
    entries << Entry{"the parts of a video, one of them made by a copy that still runs",
                     sharedLive, true, true};
    const QString sharedToday = makeIdleSharedWork(work + "/" + hexName('f'), 2);
    QVERIFY(!sharedToday.isEmpty());
    entries << Entry{"the parts of a video, one of them stopped today", sharedToday, true, true};
    const QString sharedIdle = makeIdleSharedWork(work + "/" + hexName('0'), 3);
    QVERIFY(!sharedIdle.isEmpty());
    entries << Entry{"the parts of a video nobody has worked on for a month", sharedIdle, false,
                     true};

    // Left by a copy killed while it removed or made its folder: only the
    // lock (an earlier version removed the mark first), or only the mark.
    auto keepOnly = [](const QString &folder, const QString &kept) {
        for (const QFileInfo &e : QDir(folder).entryInfoList(
                 QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
            if (e.fileName() == kept)
                continue;
            if (e.isDir())
                QDir(e.absoluteFilePath()).removeRecursively();
            else
                QFile::remove(e.absoluteFilePath());
        }
    };
    OtherCopy lockOnlyRun;
    const QString lockOnlyRunFolder = lockOnlyRun.start({"--run-folder", temp, "die"});
    keepOnly(lockOnlyRunFolder, "lock");
    entries << Entry{"a run folder left with only its lock", lockOnlyRunFolder, false, true};
    OtherCopy markOnlyRun;
    const QString markOnlyRunFolder = markOnlyRun.start({"--run-folder", temp, "die"});
    keepOnly(markOnlyRunFolder, "frameloom-run");
    entries << Entry{"a run folder left with only its mark", markOnlyRunFolder, false, true};
    OtherCopy lockOnlyWork;
    const QString lockOnlyWorkFolder =
        lockOnlyWork.start({"--work-folder", work, source("half.mp4"), r + "/locks", "die"});
    keepOnly(lockOnlyWorkFolder, "lock");
    entries << Entry{"a work folder left with only its lock", lockOnlyWorkFolder, false, true};
    OtherCopy liveLockOnly;
    const QString liveLockOnlyFolder = liveLockOnly.start({"--run-folder", temp, "hold"});
    keepOnly(liveLockOnlyFolder, "lock");
    entries << Entry{"a run folder with only the lock of a copy that runs", liveLockOnlyFolder,
                     true, true};
    writeFile(temp + "/frameloom-Nt12Lk/lock", "my notes on locks");
    entries << Entry{"a folder of a run folder's name holding a file named lock",
                     temp + "/frameloom-Nt12Lk", true, true};
    // Names of the pattern with a line break after them: not the program's.
    OtherCopy newlineRun;
    const QString newlineRunFolder = newlineRun.start({"--run-folder", temp, "die"});
    QVERIFY(QDir().rename(newlineRunFolder, temp + "/frameloom-Nn4444\n"));
    entries << Entry{"a run folder's name and a line break", temp + "/frameloom-Nn4444\n", true,
                     true};
    OtherCopy newlineWork;
    const QString newlineWorkFolder =
        newlineWork.start({"--work-folder", work, source("newline.mp4"), r + "/locks", "die"});
    QVERIFY(QDir().rename(newlineWorkFolder, work + "/" + hexName('e') + "\n"));
    entries << Entry{"a work folder's name and a line break", work + "/" + hexName('e') + "\n",
                     true, true};

    for (const Entry &e : std::as_const(entries))
        if (e.old)
            makeOld(e.path);
    // A copy that runs keeps its lock fresh.
    touchLock(liveWorkFolder + "/lock");
    touchLock(livePartFolder + "/lock");
    // A part stopped today: its record is new.
    fs::last_write_time(nativePath(sharedToday + "/part-2-of-2/progress.json"),
                        fs::file_time_type::clock::now());

    const QStringList before = tree(r);
    RunFolder::removeLeftovers(temp);
    WorkFolder::removeStale(work, 7);
    const QStringList after = tree(r);

    // Exactly what was to go has gone; every other entry, every file behind
    // a link, byte for byte, is as it was.
    QStringList expected = before;
    for (const Entry &e : std::as_const(entries)) {
        const QString rel = QDir(r).relativeFilePath(e.path);
        if (!e.stays) {
            expected.removeIf([&](const QString &line) {
                return line.startsWith(rel + "/") || line.startsWith(rel + "=") ||
                       line.startsWith(rel + " -> ");
            });
        }
        QVERIFY2(fs::exists(fs::symlink_status(nativePath(e.path))) == e.stays, qPrintable(e.what));
    }
    QCOMPARE(after, expected);
}

// The lock a work folder holds for the copy of the program working on it:
// another machine's is taken over only once it has gone untouched for the
// stale time, one of a process on this machine as soon as that process is
// gone; the work in the folder stays for whoever takes it over.
void TestPipelineCleanup::workFolderLocks_data()
{
    QTest::addColumn<QString>("owner"); // "other machine", "gone", "alive"
    QTest::addColumn<bool>("ownerUsesLockFolder");
    QTest::addColumn<int>("minutes"); // since the owner last touched the lock
    QTest::addColumn<bool>("takenOver");

    QTest::newRow("another machine's, untouched for 11 minutes")
        << "other machine" << false << 11 << true;
    QTest::newRow("another machine's, touched a minute ago")
        << "other machine" << false << 1 << false;
    QTest::newRow("a process on this machine that is gone") << "gone" << true << 0 << true;
    QTest::newRow("a process on this machine that runs") << "alive" << true << 0 << false;
    QTest::newRow("a process on this machine that runs, seen by the folder's lock alone")
        << "alive" << false << 0 << false;
}

void TestPipelineCleanup::workFolderLocks()
{
    QFETCH(QString, owner);
    QFETCH(bool, ownerUsesLockFolder);
    QFETCH(int, minutes);
    QFETCH(bool, takenOver);

    QTemporaryDir root;
    const QString r = root.path();
    const QString work = r + "/work";
    const QString locks = r + "/locks";
    QDir().mkpath(locks);
    writeFile(r + "/clip.mp4", "VIDEO");
    const QString source = r + "/clip.mp4";
    const FileIdentity identity = FileIdentity::of(source);

    OtherCopy other;
    QString folder;
    if (owner == "other machine") {
        folder = makeIdleWorkFolder(work, source);
        QVERIFY(!folder.isEmpty());
        // As QLockFile writes it on a machine of another name and identity.
        writeFile(folder + "/lock", "4242\nframeloom\nrender-farm-7\n"
                                    "5f0c1e2d3b4a59687766554433221100\n"
                                    "0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9\n");
    } else {
        folder =
            other.start({"--work-folder", work, source, ownerUsesLockFolder ? locks : QString(),
                         owner == "gone" ? "die" : "hold"});
        QVERIFY(!folder.isEmpty());
    }
    const QString lock = folder + "/lock";
    const auto touched = fs::file_time_type::clock::now() - std::chrono::minutes(minutes);
    fs::last_write_time(nativePath(lock), touched);
    const QByteArray lockBefore = contentOf(lock);

    WorkFolder mine;
    QString error;
    const WorkFolder::Opened opened = mine.open(work, identity, source, kSettings, locks, &error);

    if (takenOver) {
        QCOMPARE(opened, WorkFolder::Opened::Ok);
        QCOMPARE(mine.path(), folder);
        // The lock is this process's now, and the work done so far is kept.
        qint64 pid = 0;
        QVERIFY(QLockFile(lock).getLockInfo(&pid, nullptr, nullptr));
        QCOMPARE(pid, QCoreApplication::applicationPid());
        QCOMPARE(mine.segments().size(), 1);
        QCOMPARE(mine.framesDone(), qint64(24));
    } else {
        QCOMPARE(opened, WorkFolder::Opened::Busy);
        QVERIFY(!mine.isOpen());
        QCOMPARE(contentOf(lock), lockBefore);
        QCOMPARE(contentOf(folder + "/segment-000000.mkv"), QByteArray("SEGMENT"));
        // Nor does a Busy leave this process holding the user's lock.
        if (!ownerUsesLockFolder) {
            const auto userLock = takeProcessLock(locks + "/" + identity.key() + ".lock");
            QVERIFY(userLock);
        }
    }
}

// Tasks of one video started at the same moment, maybe on machines of their
// own, make its shared work folder at once: a task that finds it made but not
// yet marked by another takes it, while a folder of the user's at that name
// stays the user's.
void TestPipelineCleanup::workFolderMadeAtOnce_data()
{
    QTest::addColumn<QStringList>("inside"); // what the folder holds when found
    QTest::addColumn<bool>("taken");
    QTest::newRow("made by another task, not marked yet") << QStringList{} << true;
    QTest::newRow("its mark being written by another task")
        << QStringList{"frameloom-work.Xy12Ab"} << true;
    QTest::newRow("a folder of the user's") << QStringList{"holiday.mp4"} << false;
}

void TestPipelineCleanup::workFolderMadeAtOnce()
{
    QFETCH(QStringList, inside);
    QFETCH(bool, taken);
    QTemporaryDir root;
    const QString folder = root.path() + "/0123456789abcdef0123456789abcdef";
    QVERIFY(QDir().mkpath(folder));
    for (const QString &name : inside)
        writeFile(folder + "/" + name, name.toUtf8());
    QString error;
    QCOMPARE(makeOwnWorkFolder(folder, &error), taken);
    QCOMPARE(QFileInfo::exists(folder + "/frameloom-work"), taken);
    if (!taken)
        QCOMPARE(error, QDir::toNativeSeparators(folder));
    for (const QString &name : inside)
        QCOMPARE(contentOf(folder + "/" + name), name.toUtf8());
}

// Removing a folder of the program's own never reaches through a link: not
// when the folder given is a link, not for a link inside it.
void TestPipelineCleanup::removeOwnFolderKeepsWhatLinksPointTo_data()
{
    QTest::addColumn<bool>("folderIsLink");
    QTest::newRow("the folder is a link to the user's folder") << true;
    QTest::newRow("the folder holds links to a folder and to a file") << false;
}

void TestPipelineCleanup::removeOwnFolderKeepsWhatLinksPointTo()
{
#ifdef Q_OS_WIN
    QSKIP("symbolic links need rights on Windows");
#endif
    QFETCH(bool, folderIsLink);
    QTemporaryDir root;
    const QString r = root.path();
    writeFile(r + "/user/photos/beach.jpg", "BEACH");
    writeFile(r + "/user/diary.txt", "dear diary");
    const QStringList userBefore = tree(r + "/user");
    const QString own = r + "/own";
    if (folderIsLink) {
        QVERIFY(QFile::link(r + "/user", own));
    } else {
        writeFile(own + "/in/000001.png", "FRAME");
        QVERIFY(QFile::link(r + "/user/photos", own + "/in/photos"));
        QVERIFY(QFile::link(r + "/user/diary.txt", own + "/diary"));
    }

    QCOMPARE(removeOwnFolder(own), !folderIsLink);

    QCOMPARE(fs::exists(fs::symlink_status(nativePath(own))), folderIsLink);
    QCOMPARE(tree(r + "/user"), userBefore);
}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc > 1 &&
        (qstrcmp(argv[1], "--run-folder") == 0 || qstrcmp(argv[1], "--work-folder") == 0 ||
         qstrcmp(argv[1], "--part-folder") == 0))
        return runAsOtherCopy(app.arguments().mid(1));
    TestPipelineCleanup test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_pipeline_cleanup.moc"
