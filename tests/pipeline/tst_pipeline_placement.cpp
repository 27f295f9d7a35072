// Where an encoded result goes, and what happens to the original when a
// file operation fails on the way or the program dies in the middle.
#include "pipeline/fileops.h"
#include "pipeline/placement.h"
#include "pipeline/runoptions.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>
#include <cerrno>
#include <cstdio>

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
// trash moves files into a folder the test can inspect.
struct FaultyOps : FileOps
{
    enum Fault
    {
        Fails,
        DiesAfter,
        DiesDuring, // copy only: half the result is written
    };
    QString failing; // "journal", "copy", "trash", "replace", "rename", "forget"
    Fault fault = Fails;
    int code = 0;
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
        const bool record = path.contains("/placements/");
        if (record && failsAt("forget", e, [&] { FileOps::remove(path, e); }))
            return false;
        if (!record)
            calls << "remove";
        return FileOps::remove(path, e);
    }
    bool rename(const QString &from, const QString &to, OsError *e) override
    {
        if (failsAt("rename", e, [&] { FileOps::rename(from, to, e); }))
            return false;
        return FileOps::rename(from, to, e);
    }
    bool replace(const QString &from, const QString &to, OsError *e) override
    {
        if (failsAt("replace", e, [&] { FileOps::replace(from, to, e); }))
            return false;
        return FileOps::replace(from, to, e);
    }
    bool moveToTrash(const QString &path, OsError *e) override
    {
        const QString into = trashFolder + "/" + QFileInfo(path).fileName();
        if (failsAt("trash", e, [&] { FileOps::rename(path, into, e); }))
            return false;
        return FileOps::rename(path, into, e);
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
                          const QString &dataFolder)
{
    PlacementChoice c;
    c.action = action;
    c.sameFolder = destination.isEmpty();
    c.destinationFolder = destination;
    c.sendToRecycleBin = recycle;
    c.dataFolder = dataFolder;
    return c;
}

// The child-process side of the trash tests: GLib reads the XDG folders once
// per process, so each case runs in a process of its own that starts with the
// case's environment. Places with the system's own file operations and
// prints the outcome.
int placeForParent(const QStringList &args)
{
    if (args.size() != 3)
        return 2;
    const PlacementChoice choice =
        choiceFor(ResultAction::ResizeOriginal, QString(), true, args.at(2));
    const PlacementOutcome o = placeResult(args.at(0), args.at(1), choice, FileOps::system());
    const QJsonObject j{{"placed", o.placed},
                        {"errorText", o.errorText},
                        {"cause", o.cause},
                        {"keptResult", o.keptResult},
                        {"originalKept", o.originalKept}};
    std::fputs(QJsonDocument(j).toJson(QJsonDocument::Compact).constData(), stdout);
    return 0;
}

} // namespace

class TestPipelinePlacement : public QObject
{
    Q_OBJECT
private slots:
    void placesResult_data();
    void placesResult();
    void faultTable_data();
    void faultTable();
    void recovery_data();
    void recovery();
    void recoveryTriesAgainNextStart_data();
    void recoveryTriesAgainNextStart();
    void uniqueNames_data();
    void uniqueNames();
    void uniqueNameSearchEnds();
    void systemCopyReportsErrors();
    void systemReplaceIsOneStep();
    void desktopTrash_data();
    void desktopTrash();
};

void TestPipelinePlacement::placesResult_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("destination"); // "" = same folder; else relative to the root
    QTest::addColumn<bool>("recycle");
    QTest::addColumn<QString>("original");     // relative to the root
    QTest::addColumn<QStringList>("existing"); // further files, "path=content"
    QTest::addColumn<QString>("failing");
    QTest::addColumn<QStringList>("expectedFiles"); // whole tree afterwards (data/ excluded)
    QTest::addColumn<bool>("placed");
    QTest::addColumn<QString>("errorPart");
    QTest::addColumn<QString>("kept");

    const QString copies = "Resize and Create Copies";
    const QString inPlace = "Resize Original";
    QTest::newRow("copy beside original")
        << copies << "" << true << "v/clip.mp4" << QStringList{} << ""
        << QStringList{"v/clip (2).mp4=NEW", "v/clip.mp4=OLD"} << true << ""
        << "";
    QTest::newRow("copy beside original, (2) taken")
        << copies << "" << true << "v/clip.mp4" << QStringList{"v/clip (2).mp4=X"} << ""
        << QStringList{"v/clip (2).mp4=X", "v/clip (3).mp4=NEW", "v/clip.mp4=OLD"} << true << ""
        << "";
    QTest::newRow("destination without trailing separator")
        << copies << "out" << true << "v/clip.mp4" << QStringList{} << ""
        << QStringList{"out/clip.mp4=NEW", "v/clip.mp4=OLD"} << true << ""
        << "";
    QTest::newRow("destination already has the name")
        << copies << "out" << true << "v/clip.mp4" << QStringList{"out/clip.mp4=X"} << ""
        << QStringList{"out/clip (2).mp4=NEW", "out/clip.mp4=X", "v/clip.mp4=OLD"} << true << ""
        << "";
    QTest::newRow("upper-case copy")
        << copies << "" << true << "v/CLIP.AVI" << QStringList{} << ""
        << QStringList{"v/CLIP (2).AVI=NEW", "v/CLIP.AVI=OLD"} << true << ""
        << "";
    QTest::newRow("upper-case in place") << inPlace << "" << false << "v/CLIP.AVI" << QStringList{}
                                         << "" << QStringList{"v/CLIP.AVI=NEW"} << true << ""
                                         << "";
    QTest::newRow("in place, recycle")
        << inPlace << "" << true << "v/clip.mp4" << QStringList{} << ""
        << QStringList{"trash/clip.mp4=OLD", "v/clip.mp4=NEW"} << true << ""
        << "";
    QTest::newRow("in place, delete") << inPlace << "" << false << "v/clip.mp4" << QStringList{}
                                      << "" << QStringList{"v/clip.mp4=NEW"} << true << ""
                                      << "";
    QTest::newRow("in place ignores the destination")
        << inPlace << "out" << false << "v/clip.mp4" << QStringList{} << ""
        << QStringList{"v/clip.mp4=NEW"} << true << ""
        << "";
    QTest::newRow("delete fails: original kept")
        << inPlace << "" << false << "v/clip.mp4" << QStringList{} << "replace"
        << QStringList{"v/clip.mp4=OLD"} << false << "Code: 13"
        << "";
    QTest::newRow("recycle fails: original kept")
        << inPlace << "" << true << "v/clip.mp4" << QStringList{} << "trash"
        << QStringList{"v/clip.mp4=OLD"} << false << "Code: 16"
        << "";
    QTest::newRow("copy fails in place: original kept, no partial")
        << inPlace << "" << false << "v/clip.mp4" << QStringList{} << "copy"
        << QStringList{"v/clip.mp4=OLD"} << false << "Code: 28"
        << "";
    QTest::newRow("copy fails for a copy: no partial")
        << copies << "out" << true << "v/clip.mp4" << QStringList{} << "copy"
        << QStringList{"v/clip.mp4=OLD"} << false << "Code: 28"
        << "";
    QTest::newRow("last step fails after the original is gone: result kept")
        << inPlace << "" << true << "v/clip.mp4" << QStringList{} << "rename"
        << QStringList{"trash/clip.mp4=OLD", "v/.fl-XXXXXX.part=NEW"} << false << "Code: 18"
        << "v/.fl-XXXXXX.part";
    QTest::newRow("last step fails for a copy: nothing left over")
        << copies << "" << true << "v/clip.mp4" << QStringList{} << "rename"
        << QStringList{"v/clip.mp4=OLD"} << false << "Code: 18"
        << "";
}

void TestPipelinePlacement::placesResult()
{
    QFETCH(QString, action);
    QFETCH(QString, destination);
    QFETCH(bool, recycle);
    QFETCH(QString, original);
    QFETCH(QStringList, existing);
    QFETCH(QString, failing);
    QFETCH(QStringList, expectedFiles);
    QFETCH(bool, placed);
    QFETCH(QString, errorPart);
    QFETCH(QString, kept);

    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString r = root.path();
    QDir(r).mkpath("trash");
    QDir(r).mkpath("out");
    QDir(r).mkpath("data");
    const QString temp = r + "/data/temp" + QFileInfo(original).suffix().toLower().prepend('.');
    writeFile(r + "/" + original, "OLD");
    writeFile(temp, "NEW");
    for (const QString &e : existing)
        writeFile(r + "/" + e.section('=', 0, 0), e.section('=', 1).toLatin1());

    const PlacementChoice choice = choiceFor(
        action == "Resize Original" ? ResultAction::ResizeOriginal : ResultAction::CreateCopies,
        destination.isEmpty() ? QString() : r + "/" + destination, recycle, r + "/data");
    const QMap<QString, int> codes{
        {"copy", ENOSPC}, {"replace", EACCES}, {"trash", EBUSY}, {"rename", EXDEV}};
    FaultyOps ops;
    ops.failing = failing;
    ops.code = codes.value(failing);
    ops.trashFolder = r + "/trash";

    const PlacementOutcome out = placeResult(r + "/" + original, temp, choice, ops);

    QCOMPARE(out.placed, placed);
    QCOMPARE(out.bytes, placed ? qint64(3) : qint64(0));
    if (errorPart.isEmpty())
        QVERIFY2(out.errorText.isEmpty(), qPrintable(out.errorText));
    else
        QVERIFY2(out.errorText.contains(errorPart), qPrintable(out.errorText));
    QCOMPARE(withPartialNamesAlike(out.keptResult), kept.isEmpty() ? QString() : r + "/" + kept);
    // The temporary result never outlives the placement: either it was placed,
    // or the user has been told where its only copy is, or the original is intact.
    QVERIFY(!QFile::exists(temp));
    QStringList files = snapshot(r);
    QCOMPARE(files, expectedFiles);
    if (placed) {
        QVERIFY(QFile::exists(out.target));
        // The original goes only after the copy is complete.
        if (action == "Resize Original")
            QVERIFY(ops.calls.indexOf("copy") < ops.calls.indexOf(recycle ? "trash" : "replace"));
    }
}

// Every step of every way of placing, failing with each error or with the
// process dying there, for names short and near the limit. After the
// placement and after the next start-up's recovery: the original or the
// complete result is under the original's name, or the outcome names the
// file that holds the only copy; no partial copy is left anywhere.
void TestPipelinePlacement::faultTable_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("failing"); // "" for none
    QTest::addColumn<int>("fault");
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("underOriginalName"); // after recovery
    QTest::addColumn<bool>("copyMade");                // a copy under a new name, after recovery

    struct Mode
    {
        const char *label;
        QStringList steps;
        // The step after which the original's name holds the result (replace)
        // or the copy has its name (copies).
        QString decisive;
        bool replaces;
    };
    const QList<Mode> modes = {
        {"replace, trash", {"journal", "copy", "trash", "rename", "forget"}, "trash", true},
        {"replace, delete", {"journal", "copy", "replace", "forget"}, "replace", true},
        {"copy beside", {"journal", "copy", "rename", "forget"}, "rename", false},
        {"copy into folder", {"journal", "copy", "rename", "forget"}, "rename", false},
    };
    struct Failure
    {
        const char *label;
        FaultyOps::Fault fault;
        int code;
    };
    const QList<Failure> failures = {
        {"ENOSPC", FaultyOps::Fails, ENOSPC},
        {"EACCES", FaultyOps::Fails, EACCES},
        {"EXDEV", FaultyOps::Fails, EXDEV},
        {"EIO", FaultyOps::Fails, EIO},
        {"ENAMETOOLONG", FaultyOps::Fails, ENAMETOOLONG},
        {"dies after", FaultyOps::DiesAfter, 0},
        {"dies during", FaultyOps::DiesDuring, 0},
    };

    for (const TestName &n : testNames()) {
        for (int m = 0; m < modes.size(); ++m) {
            const Mode &mode = modes[m];
            auto add = [&](const QString &step, const Failure *f, bool resultInPlace) {
                const QString row = QStringLiteral("%1 / %2 / %3 %4")
                                        .arg(QLatin1String(mode.label), QLatin1String(n.label),
                                             step.isEmpty() ? "no fault" : step,
                                             f ? QLatin1String(f->label) : QLatin1String());
                const QByteArray atName = mode.replaces && resultInPlace ? "NEW" : "OLD";
                QTest::newRow(qPrintable(row))
                    << m << n.name << step << int(f ? f->fault : FaultyOps::Fails)
                    << (f ? f->code : 0) << atName << (!mode.replaces && resultInPlace);
            };
            add(QString(), nullptr, true);
            for (const QString &step : mode.steps) {
                const qsizetype at = mode.steps.indexOf(step);
                const qsizetype decisive = mode.steps.indexOf(mode.decisive);
                for (const Failure &f : failures) {
                    if (f.fault == FaultyOps::DiesDuring && step != "copy")
                        continue;
                    // The result is in place when the decisive step was done:
                    // it failed later, or the process died right after it.
                    // A failing last rename after the trash is finished at
                    // the next start-up.
                    const bool done = at > decisive ||
                                      (at == decisive && f.fault == FaultyOps::DiesAfter) ||
                                      (mode.decisive == "trash" && step == "rename");
                    add(step, &f, done);
                }
            }
        }
    }
}

void TestPipelinePlacement::faultTable()
{
    QFETCH(int, mode);
    QFETCH(QString, name);
    QFETCH(QString, failing);
    QFETCH(int, fault);
    QFETCH(int, code);
    QFETCH(QByteArray, underOriginalName);
    QFETCH(bool, copyMade);

    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString r = root.path();
    QDir(r).mkpath("trash");
    QDir(r).mkpath("out");
    const QString data = r + "/data/";
    const QString records = data + "placements";
    const QString original = r + "/v/" + name;
    const QString temp = data + "temp.mp4";
    writeFile(original, "OLD");
    writeFile(temp, "NEW");
    const ResultAction action =
        mode < 2 ? ResultAction::ResizeOriginal : ResultAction::CreateCopies;
    const PlacementChoice choice =
        choiceFor(action, mode == 3 ? r + "/out" : QString(), mode == 0, data);

    FaultyOps ops;
    ops.failing = failing;
    ops.fault = FaultyOps::Fault(fault);
    ops.code = code;
    ops.trashFolder = r + "/trash";

    bool died = false;
    PlacementOutcome out;
    try {
        out = placeResult(original, temp, choice, ops);
    } catch (const ProcessDied &) {
        died = true;
    }

    if (!died) {
        const bool placed = failing.isEmpty() || failing == "forget";
        QCOMPARE(out.placed, placed);
        QVERIFY(!QFile::exists(temp));
        if (placed) {
            QVERIFY2(out.errorText.isEmpty(), qPrintable(out.errorText));
            QCOMPARE(contentOf(out.target), QByteArray("NEW"));
            QCOMPARE(out.originalKept, action == ResultAction::CreateCopies);
            if (action == ResultAction::CreateCopies) {
                QCOMPARE(contentOf(original), QByteArray("OLD"));
                QCOMPARE(QFileInfo(out.target).absolutePath(), mode == 3 ? r + "/out" : r + "/v");
            } else {
                QCOMPARE(out.target, original);
            }
        } else {
            // The user learns which video, why, and what became of it.
            QVERIFY2(out.errorText.contains(QDir::toNativeSeparators(original)),
                     qPrintable(out.errorText));
            QVERIFY2(out.cause.contains(QStringLiteral("Code: %1.").arg(code)),
                     qPrintable(out.cause));
            QVERIFY(out.errorText.contains(out.cause));
            if (out.keptResult.isEmpty()) {
                QVERIFY(out.originalKept);
                QCOMPARE(contentOf(original), QByteArray("OLD"));
                QVERIFY2(out.errorText.contains("The original was kept."),
                         qPrintable(out.errorText));
            } else {
                QVERIFY(!out.originalKept);
                QCOMPARE(contentOf(out.keptResult), QByteArray("NEW"));
                QVERIFY2(out.errorText.contains(QDir::toNativeSeparators(out.keptResult)),
                         qPrintable(out.errorText));
                QVERIFY(out.errorText.contains("Recycle Bin"));
            }
        }
        // Nothing hidden is left, except the only copy the user was told of.
        QStringList expectedPartials;
        if (!out.keptResult.isEmpty())
            expectedPartials << out.keptResult;
        QCOMPARE(partialCopies(r), expectedPartials);
        // A record stays only for what the next start-up has to finish.
        const bool recordLeft = !out.keptResult.isEmpty() || failing == "forget";
        QCOMPARE(filesIn(records).size(), recordLeft ? 1 : 0);
    }

    // The next start-up, with nothing failing any more.
    const bool partialsBefore = !partialCopies(r).isEmpty();
    FileOps &healthy = FileOps::system();
    const QStringList reports = recoverInterruptedPlacements(data, healthy);
    QCOMPARE(reports.isEmpty(), !partialsBefore);
    for (const QString &text : reports)
        QVERIFY2(text.contains(QDir::toNativeSeparators(original)), qPrintable(text));

    QCOMPARE(contentOf(original), underOriginalName);
    QStringList copies;
    for (const QString &folder : {r + "/v", r + "/out"}) {
        for (const QString &f : filesIn(folder)) {
            if (folder + "/" + f != original) {
                QCOMPARE(contentOf(folder + "/" + f), QByteArray("NEW"));
                copies << f;
            }
        }
    }
    QCOMPARE(copies.size(), copyMade ? 1 : 0);
    for (const QString &copy : std::as_const(copies))
        QVERIFY(QFile::encodeName(copy).size() <= 255);
    // The original is never simply gone: replaced, or in the trash.
    if (underOriginalName == "NEW" && mode == 0)
        QCOMPARE(contentOf(r + "/trash/" + name), QByteArray("OLD"));
    QCOMPARE(partialCopies(r), QStringList());
    QCOMPARE(filesIn(records), QStringList());
    // A second start finds nothing more to do.
    QCOMPARE(recoverInterruptedPlacements(data, healthy), QStringList());
}

// Records the next start-up finds, beyond what the fault table leaves.
void TestPipelinePlacement::recovery_data()
{
    QTest::addColumn<QString>("record"); // JSON; %1 = the root folder
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QStringList>("after");
    QTest::addColumn<QString>("reportPart");
    QTest::addColumn<bool>("locked"); // the placement's process still runs

    const QString trash =
        R"({"format":1,"action":"replace-trash","original":"%1/v/clip.mp4",)"
        R"("target":"%1/v/clip.mp4","partial":"%1/v/.fl-Ab12Cd.part","size":"3"})";
    const QString copy = R"({"format":1,"action":"copy","original":"%1/v/clip.mp4",)"
                         R"("target":"%1/v/clip (2).mp4","partial":"%1/v/.fl-Ab12Cd.part",)"
                         R"("size":"3"})";
    QTest::newRow("complete result, original in the trash: takes its name")
        << trash << QStringList{"v/.fl-Ab12Cd.part=NEW"} << QStringList{"v/clip.mp4=NEW"}
        << "was saved as" << false;
    QTest::newRow("unfinished result, original gone: removed")
        << trash << QStringList{"v/.fl-Ab12Cd.part=NE"} << QStringList{} << "unfinished" << false;
    QTest::newRow("complete copy, original there: removed, original kept")
        << copy << QStringList{"v/.fl-Ab12Cd.part=NEW", "v/clip.mp4=OLD"}
        << QStringList{"v/clip.mp4=OLD"} << "The original was kept." << false;
    QTest::newRow("complete copy, original gone, its new name taken meanwhile")
        << copy << QStringList{"v/.fl-Ab12Cd.part=NEW", "v/clip (2).mp4=X"}
        << QStringList{"v/clip (2) (2).mp4=NEW", "v/clip (2).mp4=X"} << "clip (2) (2).mp4" << false;
    QTest::newRow("damaged record: removed, nothing else touched")
        << "{\"format\":1,\"act" << QStringList{"v/.fl-Ab12Cd.part=NEW"}
        << QStringList{"v/.fl-XXXXXX.part=NEW"} << "" << false;
    // A record is never a way to remove a file placement did not make.
    QTest::newRow("record naming another file: ignored")
        << R"({"format":1,"action":"replace-trash","original":"%1/v/clip.mp4",)"
           R"("target":"%1/v/clip.mp4","partial":"%1/v/holiday.mp4","size":"3"})"
        << QStringList{"v/holiday.mp4=NEW"} << QStringList{"v/holiday.mp4=NEW"} << "" << false;
    QTest::newRow("record naming a partial in another folder: ignored")
        << R"({"format":1,"action":"copy","original":"%1/v/clip.mp4",)"
           R"("target":"%1/v/clip (2).mp4","partial":"%1/out/.fl-Ab12Cd.part","size":"3"})"
        << QStringList{"out/.fl-Ab12Cd.part=NEW", "v/clip.mp4=OLD"}
        << QStringList{"out/.fl-XXXXXX.part=NEW", "v/clip.mp4=OLD"} << "" << false;
    QTest::newRow("placement under way in another Frameloom: left alone")
        << trash << QStringList{"v/.fl-Ab12Cd.part=NEW"} << QStringList{"v/.fl-XXXXXX.part=NEW"}
        << "" << true;
}

void TestPipelinePlacement::recovery()
{
    QFETCH(QString, record);
    QFETCH(QStringList, before);
    QFETCH(QStringList, after);
    QFETCH(QString, reportPart);
    QFETCH(bool, locked);

    QTemporaryDir root;
    const QString r = root.path();
    for (const QString &e : before)
        writeFile(r + "/" + e.section('=', 0, 0), e.section('=', 1).toUtf8());
    writeFile(r + "/data/placements/abc.placement",
              (record.contains("%1") ? record.arg(r) : record).toUtf8());
    // What a record write cut short leaves beside the records.
    writeFile(r + "/data/placements/def.placement.Xy12Zq", "{");
    QLockFile placing(r + "/data/placements/abc.lock");
    if (locked)
        QVERIFY(placing.tryLock(0));

    const QStringList reports = recoverInterruptedPlacements(r + "/data", FileOps::system());

    QCOMPARE(snapshot(r), after);
    const QStringList recordsLeft =
        locked ? QStringList{"abc.lock", "abc.placement"} : QStringList();
    QCOMPARE(filesIn(r + "/data/placements"), recordsLeft);
    if (reportPart.isEmpty()) {
        QCOMPARE(reports, QStringList());
    } else {
        QCOMPARE(reports.size(), 1);
        QVERIFY2(reports.first().contains(reportPart), qPrintable(reports.first()));
        QVERIFY(reports.first().contains(QDir::toNativeSeparators(r + "/v/clip.mp4")));
    }
}

// A recovery step that fails leaves its record, tells where the video is,
// and the next start finishes the work.
void TestPipelinePlacement::recoveryTriesAgainNextStart_data()
{
    QTest::addColumn<QString>("partial");
    QTest::addColumn<bool>("originalThere");
    QTest::addColumn<QString>("failing");
    QTest::addColumn<QString>("reportPart"); // "" = nothing said yet
    QTest::addColumn<QByteArray>("finally"); // under the original's name

    QTest::newRow("complete result cannot take the name")
        << "NEW" << false << "rename"
        << "The enlarged video was kept as:" << QByteArray("NEW");
    QTest::newRow("unfinished partial cannot be removed") << "NE" << true << "remove"
                                                          << "" << QByteArray("OLD");
}

void TestPipelinePlacement::recoveryTriesAgainNextStart()
{
    QFETCH(QString, partial);
    QFETCH(bool, originalThere);
    QFETCH(QString, failing);
    QFETCH(QString, reportPart);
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
    writeFile(r + "/data/placements/abc.placement",
              QStringLiteral(R"({"format":1,"action":"replace-trash","original":"%1",)"
                             R"("target":"%1","partial":"%2","size":"3"})")
                  .arg(original, part)
                  .toUtf8());

    const QStringList first = recoverInterruptedPlacements(r + "/data", ops);
    if (reportPart.isEmpty()) {
        QCOMPARE(first, QStringList());
    } else {
        QCOMPARE(first.size(), 1);
        QVERIFY2(first.first().contains(reportPart), qPrintable(first.first()));
        QVERIFY(first.first().contains(QDir::toNativeSeparators(part)));
        QVERIFY(first.first().contains("Code: 5."));
    }
    QCOMPARE(contentOf(part), partial.toUtf8());
    QCOMPARE(filesIn(r + "/data/placements"), QStringList{"abc.placement"});

    QCOMPARE(recoverInterruptedPlacements(r + "/data", FileOps::system()).size(), 1);
    QCOMPARE(contentOf(original), finally);
    QCOMPARE(partialCopies(r), QStringList());
    QCOMPARE(filesIn(r + "/data/placements"), QStringList());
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
    QVERIFY2(out.errorText.contains("Code: 17"), qPrintable(out.errorText));
    QVERIFY(out.errorText.contains(QDir::toNativeSeparators(r + "/v/clip.mp4")));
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

void TestPipelinePlacement::systemReplaceIsOneStep()
{
    QTemporaryDir root;
    const QString a = root.filePath("a"), b = root.filePath("b");
    writeFile(a, "new");
    writeFile(b, "old");
    OsError e;
    QVERIFY(FileOps::system().replace(a, b, &e));
    QCOMPARE(contentOf(b), QByteArray("new"));
    QVERIFY(!QFile::exists(a));
    QVERIFY(!FileOps::system().replace(root.filePath("missing"), b, &e));
    QCOMPARE(e.code, ENOENT);
    QCOMPARE(contentOf(b), QByteArray("new"));

    // A record is written whole, its folder made on the way.
    const QString record = root.filePath("data/placements/x.placement");
    QVERIFY(FileOps::system().writeFile(record, "one", &e));
    QVERIFY(FileOps::system().writeFile(record, "two", &e));
    QCOMPARE(contentOf(record), QByteArray("two"));
    QCOMPARE(filesIn(root.filePath("data/placements")), QStringList{"x.placement"});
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

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", r + "/home");
    env.insert("XDG_DATA_HOME", r + "/" + dataHome);
    child.setProcessEnvironment(env);
    child.setWorkingDirectory(r + "/cwd");
    child.start(QCoreApplication::applicationFilePath(),
                {"--place", original, r + "/data/temp.mp4", r + "/data"});
    // Only a guard against a hang, as the trash once looped on long names.
    QVERIFY(child.waitForFinished(120000));
    QCOMPARE(child.exitCode(), 0);
    const QJsonObject o = QJsonDocument::fromJson(child.readAllStandardOutput()).object();
    const QString errorText = o.value("errorText").toString();
    const bool placed = o.value("placed").toBool();
    if (expect != "either")
        QVERIFY2(placed == (expect == "placed"), qPrintable(errorText));

    const QString trash = r + "/" + dataHome + "/Trash";
    if (placed) {
        QCOMPARE(contentOf(original), QByteArray("NEW"));
        QCOMPARE(contentOf(trash + "/files/" + name), QByteArray("OLD"));
        QVERIFY(QFile::exists(trash + "/info/" + name + ".trashinfo"));
    } else {
        // The trash's own words, the file, and that the original stayed.
        QCOMPARE(contentOf(original), QByteArray("OLD"));
        QVERIFY(!o.value("cause").toString().isEmpty());
        QVERIFY2(errorText.contains(o.value("cause").toString()), qPrintable(errorText));
        QVERIFY2(errorText.contains(original), qPrintable(errorText));
        QVERIFY(errorText.contains("The original was kept."));
        QVERIFY(o.value("originalKept").toBool());
    }
    // Nothing lands in the folder the program was started from.
    QCOMPARE(QDir(r + "/cwd").entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    QCOMPARE(partialCopies(r), QStringList());
    QCOMPARE(filesIn(r + "/data/placements"), QStringList());
}

int main(int argc, char *argv[])
{
    if (argc > 1 && qstrcmp(argv[1], "--place") == 0) {
        QCoreApplication app(argc, argv);
        return placeForParent(app.arguments().mid(2));
    }
    QCoreApplication app(argc, argv);
    TestPipelinePlacement test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_pipeline_placement.moc"
