// Where an encoded result goes, and what happens to the original when a
// file operation fails on the way or the program dies in the middle.
#include "pipeline/fileops.h"
#include "pipeline/placedresults.h"
#include "pipeline/placement.h"
#include "pipeline/placementjournal.h"
#include "pipeline/runoptions.h"
#include "platform/fileidentity.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QtTest>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <unistd.h>

using namespace fl;

namespace {

// Thrown by the fake operations to stand for the process dying at that
// moment: placement has no clean-up on the way out, so what is on disk when
// it is thrown is what a crash would leave.
struct ProcessDied
{
};

// Real file operations, except at the step named in `failing`, which fails
// with `code`, or after (or in the middle of) which the process dies. The
// trash moves files into a folder the test can inspect. With `noExchange`
// the file system cannot swap two names (as FAT and many network shares).
struct FaultyOps : FileOps
{
    enum Fault
    {
        Fails,
        DiesAfter,
        DiesDuring, // copy only: half the result is written
    };
    // "journal", "copy", "exchange", "hold" (the original to a hidden
    // name), "trash", "rename", "remove-original", "forget"
    QString failing;
    Fault fault = Fails;
    int code = 0;
    bool noExchange = false;
    QString trashFolder;
    QStringList calls;

    // True when the step is to fail now; runs `step` first when the process
    // is to die after it.
    template <typename Step> bool failsAt(const QString &name, OsError *e, Step step)
    {
        calls << name;
        if (failing != name)
            return false;
        if (fault == DiesAfter) {
            step();
            throw ProcessDied{};
        }
        *e = OsError::fromCode(code);
        return true;
    }

    bool writeFile(const QString &path, const QByteArray &content, OsError *e) override
    {
        bool ok = true;
        if (failsAt("journal", e, [&] { ok = FileOps::writeFile(path, content, e); }))
            return false;
        return ok && FileOps::writeFile(path, content, e);
    }
    bool copy(const QString &from, const QString &to, OsError *e) override
    {
        if (failing == "copy" && fault != DiesAfter) {
            calls << "copy";
            // A partial file exists when the error (or the end) comes.
            QFile f(to);
            if (f.open(QIODevice::WriteOnly))
                f.write("NE");
            f.close();
            if (fault == DiesDuring)
                throw ProcessDied{};
            *e = OsError::fromCode(code);
            return false;
        }
        if (failsAt("copy", e, [&] { FileOps::copy(from, to, e); }))
            return false;
        return FileOps::copy(from, to, e);
    }
    bool remove(const QString &path, OsError *e) override
    {
        // A placement removes its record, a partial copy of its own, or the
        // original it was told to delete (which holds OLD in these tests,
        // under whatever name).
        if (path.contains("/placements/")) {
            if (failsAt("forget", e, [&] { FileOps::remove(path, e); }))
                return false;
        } else if (contentOf(path) != "OLD") {
            calls << "remove";
        } else if (failsAt("remove-original", e, [&] { FileOps::remove(path, e); })) {
            return false;
        }
        return FileOps::remove(path, e);
    }
    bool rename(const QString &from, const QString &to, OsError *e) override
    {
        // Taking the original from its name to a hidden one, giving it back,
        // or any other.
        const bool hidden = isPartialName(QFileInfo(to).fileName());
        if (!hidden && isPartialName(QFileInfo(from).fileName()) && contentOf(from) == "OLD") {
            calls << "release";
            return FileOps::rename(from, to, e);
        }
        const QString step = hidden ? "hold" : "rename";
        if (failsAt(step, e, [&] { FileOps::rename(from, to, e); }))
            return false;
        return FileOps::rename(from, to, e);
    }
    bool exchange(const QString &a, const QString &b, OsError *e) override
    {
        if (noExchange) {
            *e = OsError::fromCode(EINVAL);
            return false;
        }
        if (failsAt("exchange", e, [&] { FileOps::exchange(a, b, e); }))
            return false;
        return FileOps::exchange(a, b, e);
    }
    bool trashAs(const QString &path, const QString &shownAs, OsError *e) override
    {
        const QString into = trashFolder + "/" + QFileInfo(shownAs).fileName();
        if (failsAt("trash", e, [&] { FileOps::rename(path, into, e); }))
            return false;
        return FileOps::rename(path, into, e);
    }

    static QByteArray contentOf(const QString &path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
};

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

std::filesystem::path nativePath(const QString &path)
{
    return std::filesystem::path(QFile::encodeName(path).toStdString());
}

// Partial copies have random names; the tests see them all as one.
QString withPartialNamesAlike(QString path)
{
    static const QRegularExpression re("\\.fl-[A-Za-z0-9]{6}\\.part");
    return path.replace(re, ".fl-XXXXXX.part");
}

// Every file under the folder, relative, with its content; the data folder
// is left out.
QStringList snapshot(const QString &root)
{
    QStringList out;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString p = it.next();
        const QString rel = QDir(root).relativeFilePath(p);
        if (!rel.startsWith("data/"))
            out << withPartialNamesAlike(rel) + "=" + QString::fromUtf8(contentOf(p));
    }
    out.sort();
    return out;
}

// Files under the folder whose name says they are partial copies.
QStringList partialCopies(const QString &root)
{
    QStringList out;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString p = it.next();
        if (p.endsWith(".part"))
            out << p;
    }
    return out;
}

QStringList filesIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden);
}

// Names near the length limit of 255 bytes: the 246 bytes that used to hang
// the trash, the limit itself, and one of two-, three- and four-byte
// characters (a surrogate pair in UTF-16) that a shortened copy name must
// not cut in half.
struct TestName
{
    const char *label;
    QString name;
};
QList<TestName> testNames()
{
    return {
        {"short name", "clip.mp4"},
        {"246 bytes", QString(242, 'v') + ".mp4"},
        {"255 bytes", QString(251, 'a') + ".mp4"},
        {"254 bytes of UTF-8", "abcdefg" + QString::fromUtf8("é日🎬").repeated(27) + ".mp4"},
    };
}

PlacementChoice choiceFor(ResultAction action, const QString &destination, bool recycle,
                          const QString &dataFolder, const QString &resultExtension = QString())
{
    PlacementChoice c;
    c.action = action;
    c.sameFolder = destination.isEmpty();
    c.destinationFolder = destination;
    c.sendToRecycleBin = recycle;
    c.dataFolder = dataFolder;
    c.resultExtension = resultExtension;
    return c;
}

// A folder for one placement: v/ with the original (OLD), trash/ and out/,
// and the result (NEW) in the data folder.
struct Placing
{
    QTemporaryDir root;
    QString r = root.path();
    QString data = r + "/data/";
    QString original;
    QString temp = data + "temp.mp4";

    explicit Placing(const QString &name = "clip.mp4") : original(r + "/v/" + name)
    {
        QDir(r).mkpath("trash");
        QDir(r).mkpath("out");
        writeFile(original, "OLD");
        writeFile(temp, "NEW");
    }
};

// Where a placement of `original` is to put its result, found before it
// runs: the original's own name, or the first free name of the result's.
QString expectedTarget(const PlacementChoice &choice, const QString &original)
{
    const QString intended = intendedResultPath(choice, original);
    if (choice.action == ResultAction::ResizeOriginal && intended == original)
        return original;
    return makeUniqueFileName(intended);
}

// The child-process side of the tests that need the desktop's trash: GLib
// reads the home and XDG folders once per process, so each case runs in a
// process of its own that starts with the case's environment.
//   --place <original> <result> <data folder>: places with the trash and
//     the system's own file operations and prints the outcome;
//   --check <original> <copies|trash|delete>: prints what
//     checkPlacementPossible says.
int runForParent(const QString &mode, const QStringList &args)
{
    QJsonObject j;
    if (mode == "--place" && args.size() == 3) {
        const PlacementChoice choice =
            choiceFor(ResultAction::ResizeOriginal, QString(), true, args.at(2));
        const PlacementOutcome o = placeResult(args.at(0), args.at(1), choice, FileOps::system());
        j = QJsonObject{{"placed", o.placed},
                        {"target", o.target},
                        {"step", int(o.failure.step)},
                        {"cause", int(o.failure.cause)},
                        {"code", o.failure.system.code},
                        {"message", o.failure.system.message},
                        {"path", o.failure.path},
                        {"original", int(o.failure.original)},
                        {"keptResult", o.failure.keptResult}};
    } else if (mode == "--check" && args.size() == 2) {
        const QString way = args.at(1);
        const PlacementChoice choice =
            choiceFor(way == "copies" ? ResultAction::CreateCopies : ResultAction::ResizeOriginal,
                      QString(), way == "trash", QString());
        const std::optional<Failure> f = checkPlacementPossible(choice, args.at(0));
        j = QJsonObject{{"refused", f.has_value()}};
        if (f) {
            j.insert("step", int(f->step));
            j.insert("cause", int(f->cause));
            j.insert("code", f->system.code);
            j.insert("path", f->path);
        }
    } else {
        return 2;
    }
    std::fputs(QJsonDocument(j).toJson(QJsonDocument::Compact).constData(), stdout);
    return 0;
}

// Runs this executable as the child above, with `home` as the home folder
// (and its data folder under it unless `dataHome` says otherwise).
QJsonObject runChild(const QString &home, const QString &dataHome, const QString &cwd,
                     const QStringList &args)
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home);
    env.insert("XDG_DATA_HOME", dataHome);
    child.setProcessEnvironment(env);
    child.setWorkingDirectory(cwd);
    child.start(QCoreApplication::applicationFilePath(), args);
    // Only a guard against a hang, as the trash once looped on long names.
    if (!child.waitForFinished(120000) || child.exitCode() != 0)
        return {};
    return QJsonDocument::fromJson(child.readAllStandardOutput()).object();
}

// A record's name as placement makes it: 12 letters and digits.
const QString kRecord = QStringLiteral("Ab12Cd34Ef56");

} // namespace

class TestPipelinePlacement : public QObject
{
    Q_OBJECT
private slots:
    void placesResult_data();
    void placesResult();
    void faultTable_data();
    void faultTable();
    void nameTakenAtTheLastMoment_data();
    void nameTakenAtTheLastMoment();
    void originalChangedMeanwhile_data();
    void originalChangedMeanwhile();
    void recovery_data();
    void recovery();
    void recoveryLeavesOtherFilesAlone();
    void recoveryTriesAgainNextStart_data();
    void recoveryTriesAgainNextStart();
    void placedResults_data();
    void placedResults();
    void placedResultByAnyName_data();
    void placedResultByAnyName();
    void placedResultOfAnEarlierVersion();
    void placementPossible_data();
    void placementPossible();
    void uniqueNames_data();
    void uniqueNames();
    void uniqueNameSearchEnds();
    void systemCopyReportsErrors();
    void systemExchangeIsOneStep();
    void desktopTrash_data();
    void desktopTrash();
};

void TestPipelinePlacement::placesResult_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("destination"); // "" = same folder; else relative to the root
    QTest::addColumn<bool>("recycle");
    QTest::addColumn<QString>("resultExtension"); // "" = the original's
    QTest::addColumn<QString>("original");        // relative to the root
    QTest::addColumn<QStringList>("existing");    // further files, "path=content"
    QTest::addColumn<QString>("failing");
    QTest::addColumn<QStringList>("expectedFiles"); // whole tree afterwards (data/ excluded)
    QTest::addColumn<bool>("placed");
    QTest::addColumn<bool>("originalLeft");
    QTest::addColumn<int>("cause"); // when not placed
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("kept");
    QTest::addColumn<bool>("noExchange"); // the file system cannot swap two names

    const QString copies = "Resize and Create Copies";
    const QString inPlace = "Resize Original";
    const int none = -1;
    QTest::newRow("copy beside original") << copies << "" << true << ""
                                          << "v/clip.mp4" << QStringList{} << ""
                                          << QStringList{"v/clip (2).mp4=NEW", "v/clip.mp4=OLD"}
                                          << true << false << none << 0 << "" << false;
    QTest::newRow("copy beside original, (2) taken")
        << copies << "" << true << ""
        << "v/clip.mp4" << QStringList{"v/clip (2).mp4=X"} << ""
        << QStringList{"v/clip (2).mp4=X", "v/clip (3).mp4=NEW", "v/clip.mp4=OLD"} << true << false
        << none << 0 << "" << false;
    QTest::newRow("destination without trailing separator")
        << copies << "out" << true << ""
        << "v/clip.mp4" << QStringList{} << "" << QStringList{"out/clip.mp4=NEW", "v/clip.mp4=OLD"}
        << true << false << none << 0 << "" << false;
    QTest::newRow("destination already has the name")
        << copies << "out" << true << ""
        << "v/clip.mp4" << QStringList{"out/clip.mp4=X"} << ""
        << QStringList{"out/clip (2).mp4=NEW", "out/clip.mp4=X", "v/clip.mp4=OLD"} << true << false
        << none << 0 << "" << false;
    QTest::newRow("upper-case copy") << copies << "" << true << ""
                                     << "v/CLIP.AVI" << QStringList{} << ""
                                     << QStringList{"v/CLIP (2).AVI=NEW", "v/CLIP.AVI=OLD"} << true
                                     << false << none << 0 << "" << false;
    QTest::newRow("upper-case in place")
        << inPlace << "" << false << ""
        << "v/CLIP.AVI" << QStringList{} << "" << QStringList{"v/CLIP.AVI=NEW"} << true << false
        << none << 0 << "" << false;
    // The same file type written another way is no change of type: one
    // rename over the original, no second file beside it.
    QTest::newRow("in place, the type named in other case")
        << inPlace << "" << false << "mp4"
        << "v/clip.MP4" << QStringList{} << "" << QStringList{"v/clip.MP4=NEW"} << true << false
        << none << 0 << "" << false;
    QTest::newRow("in place, recycle") << inPlace << "" << true << ""
                                       << "v/clip.mp4" << QStringList{} << ""
                                       << QStringList{"trash/clip.mp4=OLD", "v/clip.mp4=NEW"}
                                       << true << false << none << 0 << "" << false;
    QTest::newRow("in place, delete")
        << inPlace << "" << false << ""
        << "v/clip.mp4" << QStringList{} << "" << QStringList{"v/clip.mp4=NEW"} << true << false
        << none << 0 << "" << false;
    // Where the file system cannot swap two names, the original is taken to
    // a hidden name, compared there, and then goes.
    QTest::newRow("in place, recycle, no swapping")
        << inPlace << "" << true << ""
        << "v/clip.mp4" << QStringList{} << ""
        << QStringList{"trash/clip.mp4=OLD", "v/clip.mp4=NEW"} << true << false << none << 0 << ""
        << true;
    QTest::newRow("in place, delete, no swapping")
        << inPlace << "" << false << ""
        << "v/clip.mp4" << QStringList{} << "" << QStringList{"v/clip.mp4=NEW"} << true << false
        << none << 0 << "" << true;
    QTest::newRow("delete fails, no swapping: original kept")
        << inPlace << "" << false << ""
        << "v/clip.mp4" << QStringList{} << "hold" << QStringList{"v/clip.mp4=OLD"} << false
        << false << int(Cause::CannotSave) << EACCES << "" << true;
    QTest::newRow("in place ignores the destination")
        << inPlace << "out" << false << ""
        << "v/clip.mp4" << QStringList{} << "" << QStringList{"v/clip.mp4=NEW"} << true << false
        << none << 0 << "" << false;
    QTest::newRow("delete fails: original kept")
        << inPlace << "" << false << ""
        << "v/clip.mp4" << QStringList{} << "exchange" << QStringList{"v/clip.mp4=OLD"} << false
        << false << int(Cause::CannotSave) << EACCES << "" << false;
    QTest::newRow("recycle fails: original kept")
        << inPlace << "" << true << ""
        << "v/clip.mp4" << QStringList{} << "trash" << QStringList{"v/clip.mp4=OLD"} << false
        << false << int(Cause::CannotTrash) << EBUSY << "" << false;
    QTest::newRow("copy fails in place: original kept, no partial")
        << inPlace << "" << false << ""
        << "v/clip.mp4" << QStringList{} << "copy" << QStringList{"v/clip.mp4=OLD"} << false
        << false << int(Cause::CannotSave) << ENOSPC << "" << false;
    QTest::newRow("copy fails for a copy: no partial")
        << copies << "out" << true << ""
        << "v/clip.mp4" << QStringList{} << "copy" << QStringList{"v/clip.mp4=OLD"} << false
        << false << int(Cause::CannotSave) << ENOSPC << "" << false;
    QTest::newRow("last step fails after the original is gone: result kept")
        << inPlace << "" << true << ""
        << "v/clip.mp4" << QStringList{} << "rename"
        << QStringList{"trash/clip.mp4=OLD", "v/.fl-XXXXXX.part=NEW"} << false << false
        << int(Cause::CannotPutInPlace) << EXDEV << "v/.fl-XXXXXX.part" << true;
    QTest::newRow("last step fails for a copy: nothing left over")
        << copies << "" << true << ""
        << "v/clip.mp4" << QStringList{} << "rename" << QStringList{"v/clip.mp4=OLD"} << false
        << false << int(Cause::CannotSave) << EXDEV << "" << false;

    // The result's file type differs from the original's: a clip.mkv of the
    // user's beside the original is never overwritten, in any way of placing.
    const QStringList userMkv{"v/clip.mkv=USER"};
    QTest::newRow("webm to mkv, copy beside, clip.mkv there")
        << copies << "" << true << "mkv"
        << "v/clip.webm" << userMkv << ""
        << QStringList{"v/clip (2).mkv=NEW", "v/clip.mkv=USER", "v/clip.webm=OLD"} << true << false
        << none << 0 << "" << false;
    QTest::newRow("webm to mkv, copy into a folder")
        << copies << "out" << true << "mkv"
        << "v/clip.webm" << userMkv << ""
        << QStringList{"out/clip.mkv=NEW", "v/clip.mkv=USER", "v/clip.webm=OLD"} << true << false
        << none << 0 << "" << false;
    QTest::newRow("webm to mkv, copy into a folder that has clip.mkv")
        << copies << "out" << true << "mkv"
        << "v/clip.webm" << QStringList{"v/clip.mkv=USER", "out/clip.mkv=OURS"} << ""
        << QStringList{"out/clip (2).mkv=NEW", "out/clip.mkv=OURS", "v/clip.mkv=USER",
                       "v/clip.webm=OLD"}
        << true << false << none << 0 << "" << false;
    QTest::newRow("webm to mkv, in place, recycle, clip.mkv there")
        << inPlace << "" << true << "mkv"
        << "v/clip.webm" << userMkv << ""
        << QStringList{"trash/clip.webm=OLD", "v/clip (2).mkv=NEW", "v/clip.mkv=USER"} << true
        << false << none << 0 << "" << false;
    QTest::newRow("webm to mkv, in place, delete, clip.mkv there")
        << inPlace << "" << false << "mkv"
        << "v/clip.webm" << userMkv << "" << QStringList{"v/clip (2).mkv=NEW", "v/clip.mkv=USER"}
        << true << false << none << 0 << "" << false;
    QTest::newRow("webm to mkv, in place, delete")
        << inPlace << "" << false << "mkv"
        << "v/clip.webm" << QStringList{} << "" << QStringList{"v/clip.mkv=NEW"} << true << false
        << none << 0 << "" << false;
    QTest::newRow("webm to mkv, in place, delete, the original cannot be removed")
        << inPlace << "" << false << "mkv"
        << "v/clip.webm" << userMkv << "remove-original"
        << QStringList{"v/clip (2).mkv=NEW", "v/clip.mkv=USER", "v/clip.webm=OLD"} << true << true
        << none << 0 << "" << false;
    QTest::newRow("webm to mkv, in place, delete, the new name cannot be taken")
        << inPlace << "" << false << "mkv"
        << "v/clip.webm" << userMkv << "rename" << QStringList{"v/clip.mkv=USER", "v/clip.webm=OLD"}
        << false << false << int(Cause::CannotSave) << EACCES << "" << false;
    QTest::newRow("webm to mkv, in place, recycle, the new name cannot be taken")
        << inPlace << "" << true << "mkv"
        << "v/clip.webm" << userMkv << "rename"
        << QStringList{"trash/clip.webm=OLD", "v/.fl-XXXXXX.part=NEW", "v/clip.mkv=USER"} << false
        << false << int(Cause::CannotPutInPlace) << EACCES << "v/.fl-XXXXXX.part" << false;
}

void TestPipelinePlacement::placesResult()
{
    QFETCH(QString, action);
    QFETCH(QString, destination);
    QFETCH(bool, recycle);
    QFETCH(QString, resultExtension);
    QFETCH(QString, original);
    QFETCH(QStringList, existing);
    QFETCH(QString, failing);
    QFETCH(QStringList, expectedFiles);
    QFETCH(bool, placed);
    QFETCH(bool, originalLeft);
    QFETCH(int, cause);
    QFETCH(int, code);
    QFETCH(QString, kept);
    QFETCH(bool, noExchange);

    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString r = root.path();
    QDir(r).mkpath("trash");
    QDir(r).mkpath("out");
    QDir(r).mkpath("data");
    const QString ext =
        resultExtension.isEmpty() ? QFileInfo(original).suffix().toLower() : resultExtension;
    const QString temp = r + "/data/temp." + ext;
    writeFile(r + "/" + original, "OLD");
    writeFile(temp, "NEW");
    for (const QString &e : existing)
        writeFile(r + "/" + e.section('=', 0, 0), e.section('=', 1).toLatin1());

    const bool resize = action == "Resize Original";
    const PlacementChoice choice =
        choiceFor(resize ? ResultAction::ResizeOriginal : ResultAction::CreateCopies,
                  destination.isEmpty() ? QString() : r + "/" + destination, recycle, r + "/data",
                  resultExtension);
    FaultyOps ops;
    ops.failing = failing;
    ops.code = code ? code : EACCES;
    ops.trashFolder = r + "/trash";
    ops.noExchange = noExchange;

    const PlacementOutcome out = placeResult(r + "/" + original, temp, choice, ops);

    QCOMPARE(out.placed, placed);
    QCOMPARE(out.originalLeft, originalLeft);
    QCOMPARE(out.bytes, placed ? qint64(3) : qint64(0));
    // Space comes free only where the original went.
    QCOMPARE(out.freedBytes, placed && resize && !originalLeft ? qint64(3) : qint64(0));
    if (placed) {
        QCOMPARE(contentOf(out.target), QByteArray("NEW"));
        // The original goes only after the copy is complete.
        if (resize) {
            const qsizetype copied = ops.calls.indexOf("copy");
            for (const char *step : {"trash", "exchange", "hold", "remove-original"})
                QVERIFY(!ops.calls.contains(step) || copied < ops.calls.indexOf(step));
        }
    } else {
        // Which video, which step, why, and what became of the original.
        QCOMPARE(out.failure.step, Step::Placing);
        QCOMPARE(int(out.failure.cause), cause);
        QCOMPARE(out.failure.system.code, code);
        QCOMPARE(out.failure.path, r + "/" + original);
        QCOMPARE(out.failure.original,
                 kept.isEmpty() ? OriginalState::Kept : OriginalState::InTrash);
    }
    QCOMPARE(withPartialNamesAlike(out.failure.keptResult),
             kept.isEmpty() ? QString() : r + "/" + kept);
    // The result in the work folder is the caller's: it stays, whatever
    // happened, until the video is known to be done.
    QCOMPARE(contentOf(temp), QByteArray("NEW"));
    QCOMPARE(snapshot(r), expectedFiles);
}

namespace {

// The ways of placing the fault table goes through, and their steps in
// order.
struct PlacingWay
{
    const char *label;
    ResultAction action;
    bool recycle;
    bool intoFolder;
    const char *resultExtension; // "" = the original's
    QStringList steps;
    // The step after which the result is safe: the original's name (or its
    // new name) holds it, or the copy has its name; or, for the trash, the
    // original is gone and the next start-up gives the result its name.
    QString decisive;
    bool noExchange = false; // the file system cannot swap two names
};

QList<PlacingWay> placingWays()
{
    const auto resize = ResultAction::ResizeOriginal;
    const auto copies = ResultAction::CreateCopies;
    return {
        // The result and the original swap names; the original, under the
        // hidden name then, goes to the trash or is deleted.
        {"replace, trash",
         resize,
         true,
         false,
         "",
         {"journal", "copy", "exchange", "trash", "forget"},
         "trash"},
        {"replace, delete",
         resize,
         false,
         false,
         "",
         {"journal", "copy", "exchange", "remove-original", "forget"},
         "remove-original"},
        // No swapping: the original is held under a hidden name, then goes.
        {"replace, trash, no swapping",
         resize,
         true,
         false,
         "",
         {"journal", "copy", "hold", "trash", "rename", "forget"},
         "trash",
         true},
        {"replace, delete, no swapping",
         resize,
         false,
         false,
         "",
         {"journal", "copy", "hold", "rename", "remove-original", "forget"},
         "rename",
         true},
        {"copy beside", copies, true, false, "", {"journal", "copy", "rename", "forget"}, "rename"},
        {"copy into folder",
         copies,
         true,
         true,
         "",
         {"journal", "copy", "rename", "forget"},
         "rename"},
        {"replace, trash, new name",
         resize,
         true,
         false,
         "mkv",
         {"journal", "copy", "hold", "trash", "rename", "forget"},
         "trash"},
        // Once the result has its new name, the original's removal is what
        // the choice asked for: a crash before it is finished at start-up.
        {"replace, delete, new name",
         resize,
         false,
         false,
         "mkv",
         {"journal", "copy", "rename", "hold", "remove-original", "forget"},
         "rename"},
    };
}

} // namespace

// Every step of every way of placing, failing with each error or with the
// process dying there, for names short and near the limit. After the
// placement and after the next start-up's recovery: the original or the
// complete result is under the original's name (or the result's new one),
// or the outcome names the file that holds the only copy; no partial copy
// is left anywhere.
void TestPipelinePlacement::faultTable_data()
{
    QTest::addColumn<int>("way");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("failing"); // "" for none
    QTest::addColumn<int>("fault");
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("cause");                    // of a failure placeResult returns
    QTest::addColumn<bool>("resultInPlace");           // after recovery
    QTest::addColumn<QByteArray>("underOriginalName"); // after recovery
    QTest::addColumn<bool>("newFileMade");             // a copy or the result under its new name

    struct Failing
    {
        const char *label;
        FaultyOps::Fault fault;
        int code;
    };
    const QList<Failing> failures = {
        {"ENOSPC", FaultyOps::Fails, ENOSPC},
        {"EACCES", FaultyOps::Fails, EACCES},
        {"EXDEV", FaultyOps::Fails, EXDEV},
        {"EIO", FaultyOps::Fails, EIO},
        {"ENAMETOOLONG", FaultyOps::Fails, ENAMETOOLONG},
        {"dies after", FaultyOps::DiesAfter, 0},
        {"dies during", FaultyOps::DiesDuring, 0},
    };

    const QList<PlacingWay> ways = placingWays();
    for (const TestName &n : testNames()) {
        for (int w = 0; w < ways.size(); ++w) {
            const PlacingWay &way = ways[w];
            const bool replaces = way.action == ResultAction::ResizeOriginal;
            const bool newName = qstrlen(way.resultExtension) > 0;
            auto add = [&](const QString &step, const Failing *f, bool done) {
                const QString row = QStringLiteral("%1 / %2 / %3 %4")
                                        .arg(QLatin1String(way.label), QLatin1String(n.label),
                                             step.isEmpty() ? "no fault" : step,
                                             f ? QLatin1String(f->label) : QLatin1String());
                const bool fails = f && f->fault == FaultyOps::Fails;
                const bool afterDecisive =
                    way.steps.indexOf(step) > way.steps.indexOf(way.decisive);
                // The result has its name, the original could not be taken
                // from its own or deleted: both stay, and the user is told.
                const bool originalLeft =
                    fails && afterDecisive && (step == "hold" || step == "remove-original");
                int cause = -1;
                if (fails && (step == "journal" || step == "copy"))
                    cause = int(Cause::CannotSave);
                else if (fails && (step == "trash" ||
                                   ((step == "exchange" || step == "hold") && way.recycle)))
                    cause = int(Cause::CannotTrash);
                else if (fails &&
                         (step == "exchange" || step == "hold" || step == "remove-original") &&
                         !originalLeft)
                    cause = int(Cause::CannotSave);
                else if (fails && step == "rename")
                    cause =
                        int(way.recycle && replaces ? Cause::CannotPutInPlace : Cause::CannotSave);
                // Without swapping, the original that could not be deleted
                // goes beside the result that took its name.
                const bool leftBeside = originalLeft && !newName;
                QByteArray atName = "OLD";
                if (replaces && done && (!originalLeft || leftBeside))
                    atName = newName ? "<none>" : "NEW";
                QTest::newRow(qPrintable(row))
                    << w << n.name << step << int(f ? f->fault : FaultyOps::Fails)
                    << (f ? f->code : 0) << cause << done << atName
                    << (done && (!replaces || newName));
            };
            add(QString(), nullptr, true);
            for (const QString &step : way.steps) {
                const qsizetype at = way.steps.indexOf(step);
                const qsizetype decisive = way.steps.indexOf(way.decisive);
                for (const Failing &f : failures) {
                    if (f.fault == FaultyOps::DiesDuring && step != "copy")
                        continue;
                    // The result is in place when the decisive step was done:
                    // it failed later, or the process died right after it.
                    // A failing last rename after the trash is finished at
                    // the next start-up.
                    const bool done = at > decisive ||
                                      (at == decisive && f.fault == FaultyOps::DiesAfter) ||
                                      (way.decisive == "trash" && step == "rename");
                    add(step, &f, done);
                }
            }
        }
    }
}

void TestPipelinePlacement::faultTable()
{
    QFETCH(int, way);
    QFETCH(QString, name);
    QFETCH(QString, failing);
    QFETCH(int, fault);
    QFETCH(int, code);
    QFETCH(int, cause);
    QFETCH(bool, resultInPlace);
    QFETCH(QByteArray, underOriginalName);
    QFETCH(bool, newFileMade);
    const PlacingWay w = placingWays().at(way);

    const Placing p(name);
    QVERIFY(p.root.isValid());
    const QString &r = p.r, &data = p.data, &original = p.original, &temp = p.temp;
    const QString records = data + "placements";
    const bool replaces = w.action == ResultAction::ResizeOriginal;
    const PlacementChoice choice = choiceFor(w.action, w.intoFolder ? r + "/out" : QString(),
                                             w.recycle, data, QLatin1String(w.resultExtension));
    const QString target = expectedTarget(choice, original);

    FaultyOps ops;
    ops.failing = failing;
    ops.fault = FaultyOps::Fault(fault);
    ops.code = code;
    ops.trashFolder = r + "/trash";
    ops.noExchange = w.noExchange;

    bool died = false;
    QString leftAt; // the original that could not be deleted
    PlacementOutcome out;
    try {
        out = placeResult(original, temp, choice, ops);
    } catch (const ProcessDied &) {
        died = true;
    }
    // The work folder's result is the caller's to remove, whatever happened.
    QCOMPARE(contentOf(temp), QByteArray("NEW"));

    if (!died) {
        QCOMPARE(out.placed, cause < 0);
        const bool originalLeft = out.placed && (failing == "remove-original" || failing == "hold");
        QCOMPARE(out.originalLeft, originalLeft);
        if (out.placed) {
            QCOMPARE(out.target, target);
            QCOMPARE(contentOf(target), QByteArray("NEW"));
            QCOMPARE(out.freedBytes, replaces && !originalLeft ? qint64(3) : qint64(0));
            if (!replaces)
                QCOMPARE(contentOf(original), QByteArray("OLD"));
            // Where the original that could not go is, the user is told.
            if (originalLeft) {
                leftAt = out.originalLeftAt;
                QCOMPARE(contentOf(leftAt), QByteArray("OLD"));
                QVERIFY(!isPartialName(QFileInfo(leftAt).fileName()));
            }
        } else {
            // The user learns which video, why, and what became of it.
            QCOMPARE(out.failure.step, Step::Placing);
            QCOMPARE(int(out.failure.cause), cause);
            QCOMPARE(out.failure.system.code, code);
            QCOMPARE(out.failure.path, original);
            if (out.failure.keptResult.isEmpty()) {
                QCOMPARE(out.failure.original, OriginalState::Kept);
                QCOMPARE(contentOf(original), QByteArray("OLD"));
            } else {
                QCOMPARE(out.failure.original, OriginalState::InTrash);
                QCOMPARE(contentOf(out.failure.keptResult), QByteArray("NEW"));
                QVERIFY(!QFile::exists(original));
            }
        }
        // Nothing hidden is left, except the only copy the user was told of.
        QStringList expectedPartials;
        if (!out.failure.keptResult.isEmpty())
            expectedPartials << out.failure.keptResult;
        QCOMPARE(partialCopies(r), expectedPartials);
        // A record stays only for what the next start-up has to finish.
        const bool recordLeft = !out.failure.keptResult.isEmpty() || failing == "forget";
        QCOMPARE(filesIn(records).size(), recordLeft ? 1 : 0);
    }

    // The next start-up, with nothing failing any more. It tells of every
    // placement whose partial copy it finds.
    bool partialsBefore = false;
    for (const QString &name : filesIn(records)) {
        QFile f(records + "/" + name);
        if (name.endsWith(".placement") && f.open(QIODevice::ReadOnly))
            partialsBefore =
                partialsBefore ||
                QFile::exists(
                    QJsonDocument::fromJson(f.readAll()).object().value("partial").toString());
    }
    FileOps &healthy = FileOps::system();
    const QList<RecoveryNotice> notices = recoverInterruptedPlacements(data, healthy);
    QCOMPARE(notices.isEmpty(), !partialsBefore);
    for (const RecoveryNotice &n : notices) {
        QCOMPARE(n.original, original);
        if (resultInPlace) {
            QCOMPARE(n.kind, RecoveryNotice::Saved);
            QCOMPARE(n.target, target);
        } else {
            QCOMPARE(n.kind, RecoveryNotice::RemovedUnfinished);
            QVERIFY(n.originalKept);
        }
    }

    QCOMPARE(contentOf(original), underOriginalName);
    QStringList newFiles;
    for (const QString &folder : {r + "/v", r + "/out"}) {
        for (const QString &f : filesIn(folder)) {
            if (folder + "/" + f != original && folder + "/" + f != leftAt) {
                QCOMPARE(contentOf(folder + "/" + f), QByteArray("NEW"));
                newFiles << folder + "/" + f;
            }
        }
    }
    QCOMPARE(newFiles, newFileMade ? QStringList{target} : QStringList());
    for (const QString &f : std::as_const(newFiles))
        QVERIFY(QFile::encodeName(QFileInfo(f).fileName()).size() <= 255);
    // The original is never simply gone: replaced, deleted as chosen once its
    // result had its name, or in the trash; nothing else goes to the trash.
    const bool trashed = w.recycle && replaces && resultInPlace;
    QCOMPARE(filesIn(r + "/trash"), trashed ? QStringList{name} : QStringList());
    if (trashed)
        QCOMPARE(contentOf(r + "/trash/" + name), QByteArray("OLD"));
    // A run of the same list finds a result put in the original's place, and
    // only that.
    const bool replaced = replaces && resultInPlace && underOriginalName != "OLD";
    QCOMPARE(PlacedResults(data).placedResultFor(original), replaced ? target : QString());
    QCOMPARE(partialCopies(r), QStringList());
    QCOMPARE(filesIn(records), QStringList());
    // A second start finds nothing more to do.
    QCOMPARE(recoverInterruptedPlacements(data, healthy).size(), 0);
}

namespace {

// The user changes the original while its video is enlarged, the way
// editors, downloaders and file managers do.
void changeOriginal(const QString &change, const QString &root, const QString &original)
{
    const QByteArray newer = "THE USER'S NEWER VIDEO";
    if (change == "replaced by rename") {
        writeFile(root + "/v/download.tmp", newer);
        QVERIFY(std::rename(QFile::encodeName(root + "/v/download.tmp").constData(),
                            QFile::encodeName(original).constData()) == 0);
    } else if (change == "overwritten in place") {
        QFile f(original);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(newer);
    } else if (change == "same size and time, other bytes") {
        const auto time = std::filesystem::last_write_time(nativePath(original));
        writeFile(original, "NOW");
        std::filesystem::last_write_time(nativePath(original), time);
    } else if (change == "deleted") {
        QVERIFY(QFile::remove(original));
    } else if (change == "its folder renamed") {
        QVERIFY(QDir().rename(root + "/v", root + "/renamed"));
    }
}

// Real operations that let the user change the original at the last moment:
// as the original is taken from its name (or, for a copy, as the copy takes
// its own), after every check before it.
struct ChangedAtTheSwap : FaultyOps
{
    std::function<void()> change;
    // "": the first step that takes the original or gives the copy its
    // name; "rename": the first that gives the copy its name.
    QString changeOn;

    void changeNow()
    {
        if (auto c = std::exchange(change, {}))
            c();
    }
    bool exchange(const QString &a, const QString &b, OsError *e) override
    {
        if (changeOn.isEmpty())
            changeNow();
        return FaultyOps::exchange(a, b, e);
    }
    bool rename(const QString &from, const QString &to, OsError *e) override
    {
        const bool copyNamed = isPartialName(QFileInfo(from).fileName()) &&
                               !isPartialName(QFileInfo(to).fileName()) &&
                               FaultyOps::contentOf(from) == "NEW";
        if (changeOn.isEmpty() ? isPartialName(QFileInfo(to).fileName()) ||
                                     isPartialName(QFileInfo(from).fileName())
                               : copyNamed)
            changeNow();
        return FaultyOps::rename(from, to, e);
    }
};

} // namespace

// Whatever the user did to the original while its video was enlarged, and
// whenever: nothing the user saved is moved or deleted, the result is kept
// as a copy beside it, and the outcome says the original changed.
void TestPipelinePlacement::originalChangedMeanwhile_data()
{
    QTest::addColumn<int>("way");
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("atTheSwap");

    const QList<PlacingWay> ways = placingWays();
    for (int w = 0; w < ways.size(); ++w) {
        for (const char *change :
             {"replaced by rename", "overwritten in place", "same size and time, other bytes",
              "deleted", "its folder renamed"}) {
            for (bool atTheSwap : {false, true}) {
                // Bytes rewritten in place at the very moment, with the same
                // size and time of change, are not told from the original.
                if (atTheSwap && QByteArray(change).startsWith("same size"))
                    continue;
                QTest::newRow(
                    qPrintable(QStringLiteral("%1 / %2 / %3")
                                   .arg(QLatin1String(ways[w].label), QLatin1String(change),
                                        atTheSwap ? "at the swap" : "before placing")))
                    << w << QString::fromLatin1(change) << atTheSwap;
            }
        }
    }
}

void TestPipelinePlacement::originalChangedMeanwhile()
{
    QFETCH(int, way);
    QFETCH(QString, change);
    QFETCH(bool, atTheSwap);
    const PlacingWay w = placingWays().at(way);

    const Placing p;
    const QString &r = p.r, &data = p.data, &original = p.original, &temp = p.temp;
    // Made an hour ago, so that any write since has a time of its own.
    std::filesystem::last_write_time(nativePath(original),
                                     std::filesystem::file_time_type::clock::now() -
                                         std::chrono::hours(1));
    const FileSnapshot atStart = FileSnapshot::of(original);
    QVERIFY(atStart.isValid());

    ChangedAtTheSwap ops;
    ops.trashFolder = r + "/trash";
    ops.noExchange = w.noExchange;
    if (atTheSwap)
        ops.change = [&] { changeOriginal(change, r, original); };
    else
        changeOriginal(change, r, original);

    const PlacementChoice choice = choiceFor(w.action, w.intoFolder ? r + "/out" : QString(),
                                             w.recycle, data, QLatin1String(w.resultExtension));
    const PlacementOutcome out = placeResult(original, temp, choice, ops, atStart);

    // Nothing of the user's went anywhere.
    QCOMPARE(filesIn(r + "/trash"), QStringList());
    const bool folderGone = change == "its folder renamed";
    if (folderGone) {
        QCOMPARE(filesIn(r + "/renamed"), QStringList{"clip.mp4"});
        QCOMPARE(contentOf(r + "/renamed/clip.mp4"), QByteArray("OLD"));
    } else {
        QCOMPARE(contentOf(original), change == "deleted" ? QByteArray("<none>")
                                      : change.startsWith("same size")
                                          ? QByteArray("NOW")
                                          : QByteArray("THE USER'S NEWER "
                                                       "VIDEO"));
    }
    // The result is kept as a copy, and the user is told why.
    QVERIFY(!out.placed);
    QCOMPARE(out.failure.step, Step::Placing);
    QCOMPARE(out.failure.cause, Cause::SourceChanged);
    QCOMPARE(out.failure.original, OriginalState::Changed);
    QCOMPARE(out.failure.path, original);
    const QString kept = out.failure.keptResult;
    QCOMPARE(contentOf(kept), QByteArray("NEW"));
    if (folderGone && !w.intoFolder) {
        // No folder to keep it beside: it stays where it was made.
        QCOMPARE(kept, temp);
        QVERIFY(!out.resultSaved);
    } else {
        QVERIFY(out.resultSaved);
        QVERIFY2(kept != original && !isPartialName(QFileInfo(kept).fileName()), qPrintable(kept));
        QCOMPARE(QFileInfo(kept).absolutePath(), w.intoFolder ? r + "/out" : r + "/v");
    }
    // Nothing else was made, and nothing is left for the next start-up.
    QStringList made;
    for (const QString &folder : {r + "/v", r + "/out", r + "/renamed"}) {
        for (const QString &f : filesIn(folder))
            if (folder + "/" + f != original && folder + "/" + f != r + "/renamed/clip.mp4")
                made << folder + "/" + f;
    }
    QCOMPARE(made, kept == temp ? QStringList() : QStringList{kept});
    QCOMPARE(filesIn(data + "placements"), QStringList());
    QCOMPARE(recoverInterruptedPlacements(data, FileOps::system()).size(), 0);
    QCOMPARE(contentOf(temp), QByteArray("NEW"));
}

// A file saved under the very name the result is about to take, at the last
// moment: it is never overwritten; the result takes the next free name.
void TestPipelinePlacement::nameTakenAtTheLastMoment_data()
{
    QTest::addColumn<int>("way");
    QTest::addColumn<QString>("taken");    // the name the user's file takes
    QTest::addColumn<QString>("resultAt"); // where the result is then
    QTest::addColumn<bool>("placed");
    const QList<PlacingWay> ways = placingWays();
    for (int w = 0; w < ways.size(); ++w) {
        const PlacingWay &way = ways[w];
        const bool newName = qstrlen(way.resultExtension) > 0;
        const bool inPlace = way.action == ResultAction::ResizeOriginal && !newName;
        // Swapping never gives the name up for a moment.
        if (inPlace && !way.noExchange)
            continue;
        QString taken = way.intoFolder ? "out/clip.mp4" : "v/clip (2).mp4";
        QString resultAt = way.intoFolder ? "out/clip (2).mp4" : "v/clip (3).mp4";
        if (newName) {
            taken = "v/clip.mkv";
            resultAt = "v/clip (2).mkv";
        } else if (inPlace) {
            // The original was taken from its name, and a file took it: the
            // result is a copy beside that file.
            taken = "v/clip.mp4";
            resultAt = "v/clip (2).mp4";
        }
        QTest::newRow(way.label) << w << taken << resultAt << !inPlace;
    }
}

void TestPipelinePlacement::nameTakenAtTheLastMoment()
{
    QFETCH(int, way);
    QFETCH(QString, taken);
    QFETCH(QString, resultAt);
    QFETCH(bool, placed);
    const PlacingWay w = placingWays().at(way);
    const Placing p;
    const QString &r = p.r, &data = p.data;
    // The result's copy is about to take its name: the user saves a file there.
    ChangedAtTheSwap ops;
    ops.trashFolder = r + "/trash";
    ops.noExchange = w.noExchange;
    ops.changeOn = "rename";
    ops.change = [&] { writeFile(r + "/" + taken, "USER"); };
    const PlacementOutcome out =
        placeResult(p.original, p.temp,
                    choiceFor(w.action, w.intoFolder ? r + "/out" : QString(), w.recycle, data,
                              QLatin1String(w.resultExtension)),
                    ops);
    QCOMPARE(contentOf(r + "/" + taken), QByteArray("USER"));
    QCOMPARE(contentOf(r + "/" + resultAt), QByteArray("NEW"));
    QCOMPARE(out.placed, placed);
    if (placed)
        QCOMPARE(out.target, r + "/" + resultAt);
    else
        QCOMPARE(out.failure.keptResult, r + "/" + resultAt);
    QCOMPARE(partialCopies(r), QStringList());
    QCOMPARE(filesIn(data + "placements"), QStringList());
}

// Records the next start-up finds, beyond what the fault table leaves.
void TestPipelinePlacement::recovery_data()
{
    // JSON; %1 = the root folder, %2 = the identity key of v/clip.webm as it
    // is before recovery.
    QTest::addColumn<QString>("record");
    QTest::addColumn<QStringList>("before");
    // A file placement remembered as the result it put in place of
    // v/clip.webm (relative), before the files in `before` were changed
    // into what they are; "" = none.
    QTest::addColumn<QString>("remembered");
    QTest::addColumn<QStringList>("after");
    QTest::addColumn<int>("kind"); // of the one notice; -1 = none
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("originalKept");
    QTest::addColumn<bool>("locked"); // the placement's process still runs

    const QString trash =
        R"({"format":1,"action":"replace-trash","original":"%1/v/clip.mp4",)"
        R"("target":"%1/v/clip.mp4","partial":"%1/v/.fl-Ab12Cd.part","size":"3"})";
    const QString copy = R"({"format":1,"action":"copy","original":"%1/v/clip.mp4",)"
                         R"("target":"%1/v/clip (2).mp4","partial":"%1/v/.fl-Ab12Cd.part",)"
                         R"("size":"3"})";
    const QString deleteNewName =
        R"({"format":1,"action":"replace-delete","original":"%1/v/clip.webm",)"
        R"("originalKey":"%2","target":"%1/v/clip.mkv","partial":"%1/v/.fl-Ab12Cd.part",)"
        R"("size":"3"})";
    const int none = -1;
    QTest::newRow("complete result, original in the trash: takes its name")
        << trash << QStringList{"v/.fl-Ab12Cd.part=NEW"} << "" << QStringList{"v/clip.mp4=NEW"}
        << int(RecoveryNotice::Saved) << "v/clip.mp4" << false << false;
    QTest::newRow("unfinished result, original gone: removed")
        << trash << QStringList{"v/.fl-Ab12Cd.part=NE"} << "" << QStringList{}
        << int(RecoveryNotice::RemovedUnfinished) << "" << false << false;
    QTest::newRow("complete copy, original there: removed, original kept")
        << copy << QStringList{"v/.fl-Ab12Cd.part=NEW", "v/clip.mp4=OLD"} << ""
        << QStringList{"v/clip.mp4=OLD"} << int(RecoveryNotice::RemovedUnfinished) << "" << true
        << false;
    QTest::newRow("complete copy, original gone, its new name taken meanwhile")
        << copy << QStringList{"v/.fl-Ab12Cd.part=NEW", "v/clip (2).mp4=X"} << ""
        << QStringList{"v/clip (2) (2).mp4=NEW", "v/clip (2).mp4=X"} << int(RecoveryNotice::Saved)
        << "v/clip (2) (2).mp4" << false << false;
    QTest::newRow("damaged record: removed, nothing else touched")
        << "{\"format\":1,\"act" << QStringList{"v/.fl-Ab12Cd.part=NEW"} << ""
        << QStringList{"v/.fl-XXXXXX.part=NEW"} << none << "" << false << false;
    // A record is never a way to remove a file placement did not make.
    QTest::newRow("record naming another file: ignored")
        << R"({"format":1,"action":"replace-trash","original":"%1/v/clip.mp4",)"
           R"("target":"%1/v/clip.mp4","partial":"%1/v/holiday.mp4","size":"3"})"
        << QStringList{"v/holiday.mp4=NEW"} << "" << QStringList{"v/holiday.mp4=NEW"} << none << ""
        << false << false;
    QTest::newRow("record naming a partial in another folder: ignored")
        << R"({"format":1,"action":"copy","original":"%1/v/clip.mp4",)"
           R"("target":"%1/v/clip (2).mp4","partial":"%1/out/.fl-Ab12Cd.part","size":"3"})"
        << QStringList{"out/.fl-Ab12Cd.part=NEW", "v/clip.mp4=OLD"} << ""
        << QStringList{"out/.fl-XXXXXX.part=NEW", "v/clip.mp4=OLD"} << none << "" << false << false;
    QTest::newRow("placement under way in another Frameloom: left alone")
        << trash << QStringList{"v/.fl-Ab12Cd.part=NEW"} << ""
        << QStringList{"v/.fl-XXXXXX.part=NEW"} << none << "" << false << true;

    // Deleting the original once its result has its new name: finished only
    // for the very original the user chose, once the very result is there.
    QTest::newRow("delete to a new name, died before the original went: it goes now")
        << deleteNewName << QStringList{"v/clip.mkv=NEW", "v/clip.webm=OLD"} << "v/clip.mkv"
        << QStringList{"v/clip.mkv=NEW"} << none << "" << false << false;
    QTest::newRow("delete to a new name, another file of the same size there: original kept")
        << deleteNewName << QStringList{"v/clip.mkv=USR", "v/clip.webm=OLD"} << ""
        << QStringList{"v/clip.mkv=USR", "v/clip.webm=OLD"} << none << "" << false << false;
    QTest::newRow("delete to a new name, the result since replaced: original kept")
        << deleteNewName << QStringList{"v/clip.mkv=USR", "v/clip.webm=OLD"} << "v/clip.mkv"
        << QStringList{"v/clip.mkv=USR", "v/clip.webm=OLD"} << none << "" << false << false;
    QTest::newRow("delete to a new name, another original there since: kept")
        << QString(deleteNewName).replace("%2", "0123456789abcdef0123456789abcdef")
        << QStringList{"v/clip.mkv=NEW", "v/clip.webm=OLD"} << "v/clip.mkv"
        << QStringList{"v/clip.mkv=NEW", "v/clip.webm=OLD"} << none << "" << false << false;
    QTest::newRow("delete to a new name, the original's identity not recorded: kept")
        << QString(deleteNewName).replace(R"("originalKey":"%2",)", "")
        << QStringList{"v/clip.mkv=NEW", "v/clip.webm=OLD"} << "v/clip.mkv"
        << QStringList{"v/clip.mkv=NEW", "v/clip.webm=OLD"} << none << "" << false << false;
    // Cut short while the original was away from its name (swapped with the
    // result, or held under a hidden name while it was compared): it comes
    // back, unless it is the very original to be deleted and its result is
    // in its place. %3: the result's fingerprint, %4: the identity of the
    // file under v/.fl-Hd12Hd.part.
    const QString swapped =
        R"({"format":1,"action":"replace-%5","original":"%1/v/clip.mp4",)"
        R"("target":"%1/v/clip.mp4","partial":"%1/v/.fl-Ab12Cd.part","size":"3",)"
        R"("resultFingerprint":"%3","originalKey":"%4"})";
    const QString held = R"({"format":1,"action":"replace-%5","original":"%1/v/clip.mp4",)"
                         R"("target":"%1/v/clip.mp4","partial":"%1/v/.fl-Ab12Cd.part",)"
                         R"("held":"%1/v/.fl-Hd12Hd.part","size":"3","resultFingerprint":"%3",)"
                         R"("originalKey":"%4"})";
    for (const char *way : {"trash", "delete"}) {
        const QString w = QString::fromLatin1(way);
        QTest::newRow(qPrintable("swapped with the result, " + w + ": swapped back"))
            << QString(swapped).replace("%5", w).replace("%4", "")
            << QStringList{"v/.fl-Ab12Cd.part=OLD", "v/clip.mp4=NEW"} << ""
            << QStringList{"v/clip.mp4=OLD"} << int(RecoveryNotice::RemovedUnfinished) << "" << true
            << false;
        QTest::newRow(qPrintable("held, " + w + ", result not in place: put back"))
            << QString(held).replace("%5", w)
            << QStringList{"v/.fl-Hd12Hd.part=OLD", "v/.fl-Ab12Cd.part=NEW"} << ""
            << QStringList{"v/clip.mp4=OLD"} << int(RecoveryNotice::RemovedUnfinished) << "" << true
            << false;
    }
    QTest::newRow("held, delete, its result in place: deleted")
        << QString(held).replace("%5", "delete")
        << QStringList{"v/.fl-Hd12Hd.part=OLD", "v/clip.mp4=NEW"} << ""
        << QStringList{"v/clip.mp4=NEW"} << none << "" << false << false;
    QTest::newRow("held, trash, its result in place: kept beside it")
        << QString(held).replace("%5", "trash")
        << QStringList{"v/.fl-Hd12Hd.part=OLD", "v/clip.mp4=NEW"} << ""
        << QStringList{"v/clip (2).mp4=OLD", "v/clip.mp4=NEW"} << none << "" << false << false;
    QTest::newRow("held, another file of the user's, the name taken: kept beside it")
        << QString(held).replace("%5", "delete").replace("%4", "0123456789abcdef")
        << QStringList{"v/.fl-Hd12Hd.part=USR", "v/clip.mp4=NEW"} << ""
        << QStringList{"v/clip (2).mp4=USR", "v/clip.mp4=NEW"} << none << "" << false << false;
    QTest::newRow("delete to a new name, complete result, original gone: takes its name")
        << deleteNewName << QStringList{"v/.fl-Ab12Cd.part=NEW"} << ""
        << QStringList{"v/clip.mkv=NEW"} << int(RecoveryNotice::Saved) << "v/clip.mkv" << false
        << false;
}

void TestPipelinePlacement::recovery()
{
    QFETCH(QString, record);
    QFETCH(QStringList, before);
    QFETCH(QString, remembered);
    QFETCH(QStringList, after);
    QFETCH(int, kind);
    QFETCH(QString, target);
    QFETCH(bool, originalKept);
    QFETCH(bool, locked);

    QTemporaryDir root;
    const QString r = root.path();
    const QString data = r + "/data";
    // The result as placement remembered it, then the files as the crash
    // and whatever came after it left them.
    if (!remembered.isEmpty()) {
        writeFile(r + "/" + remembered, "NEW");
        QVERIFY(PlacedResults(data).remember(r + "/v/clip.webm", r + "/" + remembered,
                                             r + "/" + remembered));
        if (!before.contains(remembered + "=NEW"))
            QVERIFY(QFile::remove(r + "/" + remembered));
    }
    for (const QString &e : before)
        if (!QFile::exists(r + "/" + e.section('=', 0, 0)))
            writeFile(r + "/" + e.section('=', 0, 0), e.section('=', 1).toUtf8());
    QString json = record.replace("%1", r);
    json.replace("%2", FileIdentity::of(r + "/v/clip.webm").key());
    writeFile(r + "/sample", "NEW");
    json.replace("%3", QString::fromLatin1(FileSnapshot::of(r + "/sample").fingerprint));
    QFile::remove(r + "/sample");
    json.replace("%4", FileIdentity::of(r + "/v/.fl-Hd12Hd.part").key());
    writeFile(data + "/placements/" + kRecord + ".placement", json.toUtf8());
    // What a record write cut short leaves beside the records.
    writeFile(data + "/placements/Gh78Ij90Kl12.placement.Xy12Zq", "{");
    QLockFile placing(data + "/placements/" + kRecord + ".lock");
    if (locked)
        QVERIFY(placing.tryLock(0));

    const QList<RecoveryNotice> notices = recoverInterruptedPlacements(data, FileOps::system());

    QCOMPARE(snapshot(r), after);
    const QStringList recordsLeft =
        locked ? QStringList{kRecord + ".lock", kRecord + ".placement"} : QStringList();
    QCOMPARE(filesIn(data + "/placements"), recordsLeft);
    if (kind < 0) {
        QCOMPARE(notices.size(), 0);
    } else {
        QCOMPARE(notices.size(), 1);
        const RecoveryNotice &n = notices.first();
        QCOMPARE(int(n.kind), kind);
        QCOMPARE(n.original,
                 QJsonDocument::fromJson(json.toUtf8()).object().value("original").toString());
        QCOMPARE(n.target, target.isEmpty() ? QString() : r + "/" + target);
        QCOMPARE(n.originalKept, originalKept);
    }
}

// Only the records' own files are touched in their folder: nothing of
// another name, and never what a link there points to, even when the link
// has a record's name and points at a record.
void TestPipelinePlacement::recoveryLeavesOtherFilesAlone()
{
#ifdef Q_OS_WIN
    QSKIP("symbolic links need rights on Windows");
#endif
    QTemporaryDir root;
    const QString r = root.path();
    const QString data = r + "/data";
    const QString records = data + "/placements/";
    // A complete result whose original is gone: a record that reached it
    // would rename it, and a removed record would be gone.
    const QByteArray reachable =
        QStringLiteral(R"({"format":1,"action":"copy","original":"%1/v/clip.mp4",)"
                       R"("target":"%1/v/clip (2).mp4","partial":"%1/v/.fl-Ab12Cd.part",)"
                       R"("size":"3"})")
            .arg(r)
            .toUtf8();
    writeFile(r + "/v/.fl-Ab12Cd.part", "NEW");
    writeFile(r + "/outside/record.json", reachable);
    writeFile(r + "/outside/diary.txt", "dear diary");
    writeFile(r + "/outside/lockish.txt", "12345\nsomething\nsomewhere\n");
    writeFile(records + "notes.txt", "my notes");
    // Names near a record's, but not one: too short, other letters, a
    // trailing extra.
    writeFile(records + "abc.placement", reachable);
    writeFile(records + "Ab12Cd34Ef5_.placement", reachable);
    writeFile(records + "Ab12Cd34Ef56.placement.bak", reachable);
    QDir().mkpath(records + "Qw12Er34Ty56.placement");
    writeFile(records + "Qw12Er34Ty56.placement/inside", "kept");
    const QMap<QString, QString> links{
        {"Zz9Yy8Xx7Ww6.placement", r + "/outside/record.json"},
        {"Zz9Yy8Xx7Ww6.lock", r + "/outside/lockish.txt"},
        {"Tt5Yy6Uu7Ii8.placement.Ab12Cd", r + "/outside/diary.txt"},
        {"Mm1Nn2Bb3Vv4.lock", r + "/outside/diary.txt"},
    };
    for (auto it = links.begin(); it != links.end(); ++it)
        QVERIFY(QFile::link(it.value(), records + it.key()));
    const QStringList folderBefore = QDir(records).entryList(
        QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
    const QStringList filesBefore = snapshot(r);

    QCOMPARE(recoverInterruptedPlacements(data, FileOps::system()).size(), 0);

    QCOMPARE(QDir(records).entryList(
                 QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name),
             folderBefore);
    for (auto it = links.begin(); it != links.end(); ++it)
        QCOMPARE(QFileInfo(records + it.key()).symLinkTarget(), it.value());
    QCOMPARE(snapshot(r), filesBefore);
    QCOMPARE(contentOf(r + "/v/.fl-Ab12Cd.part"), QByteArray("NEW"));
}

// A recovery step that fails leaves its record, tells where the video is,
// and the next start finishes the work.
void TestPipelinePlacement::recoveryTriesAgainNextStart_data()
{
    QTest::addColumn<QString>("partial");
    QTest::addColumn<bool>("originalThere");
    QTest::addColumn<QString>("failing");
    QTest::addColumn<bool>("told");          // NotPutInPlace at the first start
    QTest::addColumn<QByteArray>("finally"); // under the original's name

    QTest::newRow("complete result cannot take the name")
        << "NEW" << false << "rename" << true << QByteArray("NEW");
    QTest::newRow("unfinished partial cannot be removed")
        << "NE" << true << "remove" << false << QByteArray("OLD");
}

void TestPipelinePlacement::recoveryTriesAgainNextStart()
{
    QFETCH(QString, partial);
    QFETCH(bool, originalThere);
    QFETCH(QString, failing);
    QFETCH(bool, told);
    QFETCH(QByteArray, finally);

    struct FailingOnce : FileOps
    {
        QString failing;
        bool remove(const QString &path, OsError *e) override
        {
            if (failing == "remove" && path.endsWith(".part")) {
                *e = OsError::fromCode(EIO);
                return false;
            }
            return FileOps::remove(path, e);
        }
        bool rename(const QString &from, const QString &to, OsError *e) override
        {
            if (failing == "rename") {
                *e = OsError::fromCode(EIO);
                return false;
            }
            return FileOps::rename(from, to, e);
        }
    } ops;
    ops.failing = failing;

    QTemporaryDir root;
    const QString r = root.path();
    const QString original = r + "/v/clip.mp4";
    const QString part = r + "/v/.fl-Ab12Cd.part";
    writeFile(part, partial.toUtf8());
    if (originalThere)
        writeFile(original, "OLD");
    writeFile(r + "/data/placements/" + kRecord + ".placement",
              QStringLiteral(R"({"format":1,"action":"replace-trash","original":"%1",)"
                             R"("target":"%1","partial":"%2","size":"3"})")
                  .arg(original, part)
                  .toUtf8());

    const QList<RecoveryNotice> first = recoverInterruptedPlacements(r + "/data", ops);
    if (!told) {
        QCOMPARE(first.size(), 0);
    } else {
        // Where the only copy of the video is, and why it is there.
        QCOMPARE(first.size(), 1);
        QCOMPARE(first.first().kind, RecoveryNotice::NotPutInPlace);
        QCOMPARE(first.first().original, original);
        QCOMPARE(first.first().target, part);
        QCOMPARE(first.first().system.code, EIO);
    }
    QCOMPARE(contentOf(part), partial.toUtf8());
    QCOMPARE(filesIn(r + "/data/placements"), QStringList{kRecord + ".placement"});

    QCOMPARE(recoverInterruptedPlacements(r + "/data", FileOps::system()).size(), 1);
    QCOMPARE(contentOf(original), finally);
    QCOMPARE(partialCopies(r), QStringList());
    QCOMPARE(filesIn(r + "/data/placements"), QStringList());
}

namespace {

QByteArray randomBytes(qsizetype size, quint32 seed)
{
    QRandomGenerator gen(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    for (char &c : bytes)
        c = char(gen.bounded(256));
    return bytes;
}

// Changes one byte in place (same file, same size).
void flipByteAt(const QString &path, qint64 offset)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadWrite));
    QVERIFY(f.seek(offset));
    char c = 0;
    QVERIFY(f.getChar(&c));
    QVERIFY(f.seek(offset));
    QVERIFY(f.putChar(char(c ^ 0x5a)));
}

} // namespace

// A result put in its original's place is known again by a later run of the
// same list, but only while that name holds exactly that file.
void TestPipelinePlacement::placedResults_data()
{
    QTest::addColumn<QString>("resultExtension"); // "" = the original's
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("recognised");

    for (const QString &ext : {QString(), QStringLiteral("mkv")}) {
        const QString type = ext.isEmpty() ? "same type" : "new type";
        auto row = [&](const char *change, bool recognised) {
            QTest::newRow(qPrintable(type + ", " + change)) << ext << change << recognised;
        };
        row("untouched", true);
        row("rewritten", false);
        row("first MiB differs, same size and time", false);
        row("last MiB differs, same size and time", false);
        row("touched", false);
        row("another file with the same bytes and time", false);
        if (!ext.isEmpty())
            row("a file under the original's name again", false);
    }
}

void TestPipelinePlacement::placedResults()
{
    QFETCH(QString, resultExtension);
    QFETCH(QString, change);
    QFETCH(bool, recognised);

    QTemporaryDir root;
    const QString r = root.path();
    const QString data = r + "/data";
    const QString original = r + "/v/clip.mp4";
    const QString result = data + "/work/result.mkv";
    // Larger than the two MiB the fingerprint reads, so its middle is not.
    const qint64 size = 3 * 1024 * 1024 + 17;
    writeFile(original, randomBytes(2 * 1024 * 1024, 1));
    writeFile(result, randomBytes(size, 2));
    const PlacementOutcome out = placeResult(
        original, result,
        choiceFor(ResultAction::ResizeOriginal, QString(), false, data, resultExtension),
        FileOps::system());
    QVERIFY(out.placed);
    const QString target = out.target;
    QCOMPARE(target, resultExtension.isEmpty() ? original : r + "/v/clip.mkv");
    QCOMPARE(PlacedResults(data).placedResultFor(original), target);

    const auto time = std::filesystem::last_write_time(nativePath(target));
    const FileIdentity before = FileIdentity::of(target);
    if (change == "rewritten") {
        writeFile(target, "another video");
    } else if (change.startsWith("first MiB") || change.startsWith("last MiB")) {
        flipByteAt(target, change.startsWith("first") ? 100 : size - 100);
        std::filesystem::last_write_time(nativePath(target), time);
        // Only the bytes tell it apart.
        QCOMPARE(FileIdentity::of(target), before);
    } else if (change == "touched") {
        std::filesystem::last_write_time(nativePath(target), time + std::chrono::seconds(2));
    } else if (change == "another file with the same bytes and time") {
        QVERIFY(QFile::copy(target, target + ".copy"));
        QVERIFY(QFile::remove(target));
        QVERIFY(QFile::rename(target + ".copy", target));
        std::filesystem::last_write_time(nativePath(target), time);
        QVERIFY(!FileIdentity::of(target).sameFile(before));
    } else if (change == "a file under the original's name again") {
        writeFile(original, "a new video of the user's");
    }

    QCOMPARE(PlacedResults(data).placedResultFor(original), recognised ? target : QString());
}

// The result placed for an original is known by whatever name it is reached
// by: another spelling of its path, a symlinked folder, a hard link. A copy
// of its bytes is another file.
void TestPipelinePlacement::placedResultByAnyName_data()
{
    QTest::addColumn<QString>("name"); // "<r>": the root folder
    QTest::addColumn<bool>("byPath");  // found by the original's place too
    QTest::addColumn<bool>("known");
    QTest::newRow("its own name") << "<r>/v/clip.mp4" << true << true;
    QTest::newRow("through a symlinked folder") << "<r>/link/clip.mp4" << true << true;
    QTest::newRow("with . and ..") << "<r>/v/./../v/clip.mp4" << true << true;
    QTest::newRow("with doubled slashes") << "<r>//v//clip.mp4" << true << true;
    QTest::newRow("a hard link") << "<r>/hard.mp4" << false << true;
    QTest::newRow("a copy of its bytes") << "<r>/copy.mp4" << false << false;
}

void TestPipelinePlacement::placedResultByAnyName()
{
    QFETCH(QString, name);
    QFETCH(bool, byPath);
    QFETCH(bool, known);
    QTemporaryDir root;
    const QString r = root.path();
    const QString data = r + "/data";
    const QString original = r + "/v/clip.mp4";
    writeFile(original, "OLD");
    writeFile(data + "/work/result.mp4", "NEW");
    const PlacementOutcome out = placeResult(
        original, data + "/work/result.mp4",
        choiceFor(ResultAction::ResizeOriginal, QString(), false, data), FileOps::system());
    QVERIFY(out.placed);
    QVERIFY(QFile::link(r + "/v", r + "/link"));
    QVERIFY(::link(QFile::encodeName(original).constData(),
                   QFile::encodeName(r + "/hard.mp4").constData()) == 0);
    QVERIFY(QFile::copy(original, r + "/copy.mp4"));
    name.replace("<r>", r);

    const PlacedResults placed(data);
    QCOMPARE(placed.isPlacedResult(name), known);
    QCOMPARE(placed.placedResultFor(name), byPath ? original : QString());
    // Rewritten since, under any name, it is the user's again.
    writeFile(original, "NEWER");
    QVERIFY(!placed.isPlacedResult(name));
}

// A result placed by an earlier version, whose record is named after the
// original's absolute path and has no device, is still known.
void TestPipelinePlacement::placedResultOfAnEarlierVersion()
{
    QTemporaryDir root;
    const QString r = root.path();
    const QString original = r + "/v/clip.mp4";
    writeFile(original, "NEW");
    const FileIdentity id = FileIdentity::of(original);
    const QJsonObject record{{"format", 1},
                             {"original", original},
                             {"target", original},
                             {"size", QString::number(id.size)},
                             {"modified", QString::number(id.modifiedNs)},
                             {"inode", QString::number(id.inode)},
                             {"fingerprint", QString::fromLatin1(PlacedResults::fingerprint(original))}};
    const QByteArray name =
        QCryptographicHash::hash(original.toUtf8(), QCryptographicHash::Sha256).toHex().left(32);
    writeFile(r + "/data/placed/" + QString::fromLatin1(name) + ".json",
              QJsonDocument(record).toJson());
    QCOMPARE(PlacedResults(r + "/data").placedResultFor(original), original);
    writeFile(original, "ANOTHER");
    QCOMPARE(PlacedResults(r + "/data").placedResultFor(original), QString());
}

// Before hours of enlarging: what placing will need is asked of the
// original and its volume, and a refusal names the cause.
void TestPipelinePlacement::placementPossible_data()
{
    QTest::addColumn<QString>(
        "fixture");                   // "plain", "immutable", "append-only", "long name", "tmpfs"
    QTest::addColumn<QString>("way"); // "copies", "trash", "delete"
    QTest::addColumn<int>("cause");   // -1 = possible
    QTest::addColumn<int>("code");

    const int possible = -1;
    const int protectedCause = int(Cause::CannotReplace);
    QTest::newRow("plain file, trash") << "plain"
                                       << "trash" << possible << 0;
    QTest::newRow("plain file, delete") << "plain"
                                        << "delete" << possible << 0;
    QTest::newRow("immutable, trash") << "immutable"
                                      << "trash" << protectedCause << EPERM;
    QTest::newRow("immutable, delete") << "immutable"
                                       << "delete" << protectedCause << EPERM;
    QTest::newRow("append-only, delete") << "append-only"
                                         << "delete" << protectedCause << EPERM;
    // A copy leaves the original as it is.
    QTest::newRow("immutable, copies") << "immutable"
                                       << "copies" << possible << 0;
    QTest::newRow("250-byte name, trash")
        << "long name"
        << "trash" << int(Cause::TrashNameTooLong) << ENAMETOOLONG;
    QTest::newRow("250-byte name, delete") << "long name"
                                           << "delete" << possible << 0;
    QTest::newRow("250-byte name, copies") << "long name"
                                           << "copies" << possible << 0;
    QTest::newRow("on tmpfs, trash") << "tmpfs"
                                     << "trash" << int(Cause::NoTrash) << 0;
    QTest::newRow("on tmpfs, delete") << "tmpfs"
                                      << "delete" << possible << 0;
    QTest::newRow("on tmpfs, copies") << "tmpfs"
                                      << "copies" << possible << 0;
}

void TestPipelinePlacement::placementPossible()
{
#ifdef Q_OS_WIN
    QSKIP("file flags and the trash's volumes are Linux's here");
#endif
    QFETCH(QString, fixture);
    QFETCH(QString, way);
    QFETCH(int, cause);
    QFETCH(int, code);

    QTemporaryDir root;
    const QString r = root.path();
    QDir(r).mkpath("home/.local/share");
    std::unique_ptr<QTemporaryDir> elsewhere;
    QString folder = r + "/v";
    if (fixture == "tmpfs") {
        if (QStorageInfo(QStringLiteral("/dev/shm")).fileSystemType() != "tmpfs")
            QSKIP("no tmpfs at /dev/shm");
        elsewhere = std::make_unique<QTemporaryDir>("/dev/shm/fl-test-XXXXXX");
        if (!elsewhere->isValid())
            QSKIP("/dev/shm cannot be written");
        folder = elsewhere->path();
    }
    const QString original =
        folder + "/" + (fixture == "long name" ? QString(246, 'n') + ".mp4" : "clip.mp4");
    writeFile(original, "OLD");
    QCOMPARE(QFile::encodeName(QFileInfo(original).fileName()).size(),
             fixture == "long name" ? 250 : 8);

    // The flags stay only as long as the test needs them: a protected file
    // would outlive its temporary folder.
    struct Unprotect
    {
        QString path;
        ~Unprotect()
        {
            if (!path.isEmpty())
                QProcess::execute("chattr", {"-ia", path});
        }
    } unprotect;
    if (fixture == "immutable" || fixture == "append-only") {
        unprotect.path = original;
        const int set =
            QProcess::execute("chattr", {fixture == "immutable" ? "+i" : "+a", original});
        if (set != 0)
            QSKIP("chattr cannot protect files here (file system, or not root)");
    }

    const QJsonObject o =
        runChild(r + "/home", r + "/home/.local/share", r, {"--check", original, way});
    QVERIFY(!o.isEmpty());
    QCOMPARE(o.value("refused").toBool(), cause >= 0);
    if (cause >= 0) {
        QCOMPARE(o.value("step").toInt(), int(Step::Preparing));
        QCOMPARE(o.value("cause").toInt(), cause);
        QCOMPARE(o.value("code").toInt(), code);
        QCOMPARE(o.value("path").toString(), original);
    }

    // The check is true: placing over a protected original is refused by
    // the system too, and leaves it as it was.
    if (!unprotect.path.isEmpty() && way == "delete") {
        writeFile(r + "/data/result.mp4", "NEW");
        const PlacementOutcome out =
            placeResult(original, r + "/data/result.mp4",
                        choiceFor(ResultAction::ResizeOriginal, QString(), false, r + "/data"),
                        FileOps::system());
        QVERIFY(!out.placed);
        QCOMPARE(out.failure.system.code, EPERM);
        QCOMPARE(contentOf(original), QByteArray("OLD"));
        QCOMPARE(partialCopies(folder), QStringList());
    }
}

void TestPipelinePlacement::uniqueNames_data()
{
    QTest::addColumn<QString>("wanted");
    QTest::addColumn<QStringList>("existing");
    QTest::addColumn<QString>("expected");
    const QString a251(251, 'a');
    QTest::newRow("255 bytes: the stem gives way to the number")
        << a251 + ".mp4" << QStringList{a251 + ".mp4"} << QString(247, 'a') + " (2).mp4";
    QTest::newRow("255 bytes, (2) taken: shortened again for (10)")
        << a251 + ".mp4"
        << QStringList{a251 + ".mp4",
                       QString(247, 'a') + " (2).mp4",
                       QString(247, 'a') + " (3).mp4",
                       QString(247, 'a') + " (4).mp4",
                       QString(247, 'a') + " (5).mp4",
                       QString(247, 'a') + " (6).mp4",
                       QString(247, 'a') + " (7).mp4",
                       QString(247, 'a') + " (8).mp4",
                       QString(247, 'a') + " (9).mp4"}
        << QString(246, 'a') + " (10).mp4";
    // 7 + 27 x 9 + 4 = 254 bytes; " (2)" needs 4 more: the last whole
    // character (a four-byte emoji, two UTF-16 units) goes.
    const QString mixed = "abcdefg" + QString::fromUtf8("é日🎬").repeated(27);
    QTest::newRow("multi-byte characters stay whole")
        << mixed + ".mp4" << QStringList{mixed + ".mp4"} << mixed.chopped(2) + " (2).mp4";
    QTest::newRow("short names unchanged")
        << "clip.mp4" << QStringList{"clip.mp4"} << "clip (2).mp4";
}

void TestPipelinePlacement::uniqueNames()
{
    QFETCH(QString, wanted);
    QFETCH(QStringList, existing);
    QFETCH(QString, expected);
    QTemporaryDir dir;
    for (const QString &e : existing)
        writeFile(dir.filePath(e), "X");
    const QString got = makeUniqueFileName(dir.filePath(wanted));
    QCOMPARE(got, dir.filePath(expected));
    QVERIFY(QFile::encodeName(QFileInfo(got).fileName()).size() <= 255);
    // The name is one the file system takes.
    writeFile(got, "NEW");
    QVERIFY(QFile::exists(got));
}

void TestPipelinePlacement::uniqueNameSearchEnds()
{
    // A folder where every name is taken: the search gives up with a reason.
    struct EverythingTaken : FileOps
    {
        int looks = 0;
        bool exists(const QString &) override
        {
            ++looks;
            return true;
        }
    } ops;
    OsError error;
    QCOMPARE(makeUniqueFileName("/v/clip.mp4", ops, &error), QString());
    QCOMPARE(error.code, EEXIST);
    QCOMPARE(ops.looks, kMaxNameNumber);

    // A copy cannot then be placed, and the user is told so.
    QTemporaryDir root;
    const QString r = root.path();
    writeFile(r + "/data/temp.mp4", "NEW");
    const PlacementOutcome out =
        placeResult(r + "/v/clip.mp4", r + "/data/temp.mp4",
                    choiceFor(ResultAction::CreateCopies, QString(), true, r + "/data"), ops);
    QVERIFY(!out.placed);
    QCOMPARE(out.failure.cause, Cause::CannotSave);
    QCOMPARE(out.failure.system.code, EEXIST);
    QCOMPARE(out.failure.path, r + "/v/clip.mp4");
    QCOMPARE(out.failure.original, OriginalState::Kept);
}

void TestPipelinePlacement::systemCopyReportsErrors()
{
    QTemporaryDir root;
    const QString a = root.filePath("a"), b = root.filePath("b");
    writeFile(a, "data");
    writeFile(b, "other");
    OsError e;
    QVERIFY(!FileOps::system().copy(a, b, &e));
    QCOMPARE(e.code, EEXIST);
    QVERIFY(!FileOps::system().copy(root.filePath("missing"), root.filePath("c"), &e));
    QCOMPARE(e.code, ENOENT);
    QVERIFY(!QFile::exists(root.filePath("c")));
    QVERIFY(!FileOps::system().rename(a, b, &e)); // never replaces
    QVERIFY(FileOps::system().copy(a, root.filePath("c"), &e));
    QFile c(root.filePath("c"));
    QVERIFY(c.open(QIODevice::ReadOnly));
    QCOMPARE(c.readAll(), QByteArray("data"));
}

void TestPipelinePlacement::systemExchangeIsOneStep()
{
    QTemporaryDir root;
    const QString a = root.filePath("a"), b = root.filePath("b");
    writeFile(a, "new");
    writeFile(b, "old");
    OsError e;
    QVERIFY(FileOps::system().exchange(a, b, &e));
    QCOMPARE(contentOf(b), QByteArray("new"));
    QCOMPARE(contentOf(a), QByteArray("old"));
    QVERIFY(!FileOps::system().exchange(root.filePath("missing"), b, &e));
    QCOMPARE(e.code, ENOENT);
    QCOMPARE(contentOf(b), QByteArray("new"));
    // A rename never takes a name a file has, not even at the last moment.
    QVERIFY(!FileOps::system().rename(a, b, &e));
    QCOMPARE(e.code, EEXIST);
    QCOMPARE(contentOf(b), QByteArray("new"));

    // A record is written whole, its folder made on the way.
    const QString record = root.filePath("data/placements/" + kRecord + ".placement");
    QVERIFY(FileOps::system().writeFile(record, "one", &e));
    QVERIFY(FileOps::system().writeFile(record, "two", &e));
    QCOMPARE(contentOf(record), QByteArray("two"));
    QCOMPARE(filesIn(root.filePath("data/placements")), QStringList{kRecord + ".placement"});
}

// The desktop's real trash, in a home folder of the test's own.
void TestPipelinePlacement::desktopTrash_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("dataHome"); // relative to the root
    QTest::addColumn<QString>("expect");   // "placed", "refused" or "either"

    for (const TestName &n : testNames()) {
        // The trash's record of a file is its name + ".trashinfo": GLib 2.74
        // cannot make it for names over 245 bytes and says so; later GLib
        // may shorten it. Either way the answer comes, and is true.
        const bool fits = QFile::encodeName(n.name).size() + 10 <= 255;
        QTest::newRow(qPrintable(QStringLiteral("trash not made yet, %1").arg(n.label)))
            << n.name << "home/.local/share" << (fits ? "placed" : "either");
    }
    QTest::newRow("data folder named in XDG_DATA_HOME missing") << "clip.mp4"
                                                                << "missing/data"
                                                                << "placed";
    // A file where the trash's folder would have to be.
    QTest::newRow("trash cannot be made") << "clip.mp4"
                                          << "blocker/share"
                                          << "refused";
}

void TestPipelinePlacement::desktopTrash()
{
#ifdef Q_OS_WIN
    QSKIP("the Recycle Bin is Qt's own call on Windows");
#endif
    QFETCH(QString, name);
    QFETCH(QString, dataHome);
    QFETCH(QString, expect);

    QTemporaryDir root;
    const QString r = root.path();
    QDir(r).mkpath("home");
    QDir(r).mkpath("cwd");
    writeFile(r + "/blocker", "not a folder");
    const QString original = r + "/v/" + name;
    writeFile(original, "OLD");
    writeFile(r + "/data/temp.mp4", "NEW");

    const QJsonObject o = runChild(r + "/home", r + "/" + dataHome, r + "/cwd",
                                   {"--place", original, r + "/data/temp.mp4", r + "/data"});
    QVERIFY(!o.isEmpty());
    const bool placed = o.value("placed").toBool();
    const QString words = o.value("message").toString();
    if (expect != "either")
        QVERIFY2(placed == (expect == "placed"), qPrintable(words));

    const QString trash = r + "/" + dataHome + "/Trash";
    if (placed) {
        QCOMPARE(o.value("target").toString(), original);
        QCOMPARE(contentOf(original), QByteArray("NEW"));
        QCOMPARE(contentOf(trash + "/files/" + name), QByteArray("OLD"));
        // Listed under its own name, and put back where it was when restored
        // (placing takes it from its name first, to compare it there).
        QCOMPARE(QDir(trash + "/files").entryList(QDir::Files | QDir::Hidden), QStringList{name});
        QCOMPARE(QDir(trash + "/info").entryList(QDir::Files | QDir::Hidden),
                 QStringList{name + ".trashinfo"});
        const QByteArray info = contentOf(trash + "/info/" + name + ".trashinfo");
        QVERIFY2(
            info.contains("\nPath=" + QFile::encodeName(original).toPercentEncoding("/") + "\n"),
            info.constData());
    } else {
        // The trash's own words, the file, and that the original stayed.
        QCOMPARE(contentOf(original), QByteArray("OLD"));
        QCOMPARE(o.value("step").toInt(), int(Step::Placing));
        QCOMPARE(o.value("cause").toInt(), int(Cause::CannotTrash));
        QVERIFY(o.value("code").toInt() != 0 || !words.isEmpty());
        QCOMPARE(o.value("path").toString(), original);
        QCOMPARE(o.value("original").toInt(), int(OriginalState::Kept));
        QCOMPARE(o.value("keptResult").toString(), QString());
    }
    // The result in the work folder stays for the caller.
    QCOMPARE(contentOf(r + "/data/temp.mp4"), QByteArray("NEW"));
    // Nothing lands in the folder the program was started from.
    QCOMPARE(QDir(r + "/cwd").entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    QCOMPARE(partialCopies(r), QStringList());
    QCOMPARE(filesIn(r + "/data/placements"), QStringList());
}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc > 1 && (qstrcmp(argv[1], "--place") == 0 || qstrcmp(argv[1], "--check") == 0))
        return runForParent(app.arguments().at(1), app.arguments().mid(2));
    TestPipelinePlacement test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_pipeline_placement.moc"
