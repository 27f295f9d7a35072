// Where an encoded result goes, and what happens to the original when a
// file operation fails on the way.
#include "pipeline/fileops.h"
#include "pipeline/placement.h"
#include "pipeline/runoptions.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <cerrno>

using namespace fl;

namespace {

// Real file operations, except the one named in `failing`, which fails with
// a given error; trash moves files into a folder the test can inspect.
struct InjectingOps : FileOps
{
    QString failing; // "copy", "remove-original", "trash", "rename"
    QString original;
    QString trashFolder;
    QStringList calls;

    bool copy(const QString &from, const QString &to, OsError *e) override
    {
        calls << "copy";
        if (failing == "copy") {
            // Fail half-way: a partial file exists when the error comes.
            QFile f(to);
            if (f.open(QIODevice::WriteOnly))
                f.write("partial");
            *e = OsError::fromCode(ENOSPC);
            return false;
        }
        return FileOps::copy(from, to, e);
    }
    bool remove(const QString &path, OsError *e) override
    {
        calls << (path == original ? "remove-original" : "remove");
        if (failing == "remove-original" && path == original) {
            *e = OsError::fromCode(EACCES);
            return false;
        }
        return FileOps::remove(path, e);
    }
    bool rename(const QString &from, const QString &to, OsError *e) override
    {
        calls << "rename";
        if (failing == "rename") {
            *e = OsError::fromCode(EXDEV);
            return false;
        }
        return FileOps::rename(from, to, e);
    }
    bool moveToTrash(const QString &path, OsError *e) override
    {
        calls << "trash";
        if (failing == "trash") {
            *e = OsError::fromCode(EBUSY);
            return false;
        }
        return FileOps::rename(path, trashFolder + "/" + QFileInfo(path).fileName(), e);
    }
};

void writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(data);
}

// Every file under the folder, relative, with its content.
QStringList snapshot(const QString &root)
{
    QStringList out;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString p = it.next();
        QFile f(p);
        f.open(QIODevice::ReadOnly);
        out << QDir(root).relativeFilePath(p) + "=" + QString::fromLatin1(f.readAll());
    }
    out.sort();
    return out;
}

} // namespace

class TestPipelinePlacement : public QObject
{
    Q_OBJECT
private slots:
    void placesResult_data();
    void placesResult();
    void systemCopyReportsErrors();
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
        << inPlace << "" << false << "v/clip.mp4" << QStringList{} << "remove-original"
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
        << inPlace << "" << false << "v/clip.mp4" << QStringList{} << "rename"
        << QStringList{"v/.clip.mp4.part=NEW"} << false << "Code: 18"
        << "v/.clip.mp4.part";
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

    PlacementChoice choice;
    choice.action =
        action == "Resize Original" ? ResultAction::ResizeOriginal : ResultAction::CreateCopies;
    choice.sameFolder = destination.isEmpty();
    choice.destinationFolder = destination.isEmpty() ? QString() : r + "/" + destination;
    choice.sendToRecycleBin = recycle;
    InjectingOps ops;
    ops.failing = failing;
    ops.original = r + "/" + original;
    ops.trashFolder = r + "/trash";

    const PlacementOutcome out = placeResult(r + "/" + original, temp, choice, ops);

    QCOMPARE(out.placed, placed);
    QCOMPARE(out.bytes, placed ? qint64(3) : qint64(0));
    if (errorPart.isEmpty())
        QVERIFY2(out.errorText.isEmpty(), qPrintable(out.errorText));
    else
        QVERIFY2(out.errorText.contains(errorPart), qPrintable(out.errorText));
    QCOMPARE(out.keptResult, kept.isEmpty() ? QString() : r + "/" + kept);
    // The temporary result never outlives the placement: either it was placed,
    // or the user has been told where its only copy is, or the original is intact.
    QVERIFY(!QFile::exists(temp));
    QStringList files = snapshot(r);
    QCOMPARE(files, expectedFiles);
    if (placed) {
        QVERIFY(QFile::exists(out.target));
        // The original goes only after the copy is complete.
        if (action == "Resize Original")
            QVERIFY(ops.calls.indexOf("copy") <
                    ops.calls.indexOf(recycle ? "trash" : "remove-original"));
    }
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

QTEST_GUILESS_MAIN(TestPipelinePlacement)
#include "tst_pipeline_placement.moc"
