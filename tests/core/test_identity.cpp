/*
 * Checks reading the version block of an executable and choosing the data folder. The built
 * program, located through an environment variable, must carry the expected version strings, and
 * readIdentity turns them into a title and a short version. Files without a block make
 * GetEXEVersionData throw VersionInfoError, while readIdentity and readFixedFileVersion still
 * return built-in values. chooseDataFolder must pick the executable's folder when its probe
 * succeeds there, and a folder under the generic data location otherwise.
 */
#include "core/datafolder.h"
#include "core/identity.h"
#include "core/versioninfo.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

class TestIdentity : public QObject
{
    Q_OBJECT
    QString exe() const
    {
        // An unset variable leaves a path directly under the root, which the existence check then
        // prints as it fails.
        return qEnvironmentVariable("FRAMELOOM_BIN_DIR") + QStringLiteral("/frameloom");
    }

private slots:
    // Test mode points QStandardPaths at test-only locations, so the data-folder test creates its
    // folder there and not in the user's real data folder.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void versionBlockOfTheBuiltExecutable()
    {
        QVERIFY2(QFile::exists(exe()), qPrintable(exe()));
        const fl::TEXEVersionData d = fl::GetEXEVersionData(exe());
        QCOMPARE(d.CompanyName, QStringLiteral("ZELMORA"));
        QCOMPARE(d.ProductName, QStringLiteral("Frameloom"));
        QCOMPARE(d.FileDescription, QStringLiteral("Frameloom"));
        QCOMPARE(d.InternalName, QStringLiteral("Frameloom"));
        QCOMPARE(d.OriginalFileName, QStringLiteral("frameloom.exe"));
        QCOMPARE(d.FileVersion, QStringLiteral("1.0.0.0"));
        QCOMPARE(d.Comments, QString()); // absent fields stay empty

        const fl::AppIdentity id = fl::readIdentity(exe());
        QCOMPARE(id.title, QStringLiteral("ZELMORA - Frameloom"));
        QCOMPARE(id.version, QStringLiteral("1.0"));
    }

    void filesWithoutBlock_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("text file") << QByteArray("not a program");
        QTest::newRow("empty") << QByteArray();
        // The literal is split after \x7f because a hex escape takes every hex digit that follows,
        // and the E would otherwise join it; the explicit 7 fixes the length.
        QTest::newRow("truncated ELF header") << QByteArray("\x7f"
                                                            "ELF\x02\x01\x01",
                                                            7);
    }
    void filesWithoutBlock()
    {
        QFETCH(QByteArray, content);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("x"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
        f.close();
        QVERIFY_THROWS_EXCEPTION(fl::VersionInfoError, fl::GetEXEVersionData(path));
        // Start-up does not fall over: it uses the identity the build carries.
        QCOMPARE(fl::readIdentity(path).title, QStringLiteral("ZELMORA - Frameloom"));
        // The fallback fixed version reports 65535 as its major part.
        QCOMPARE(fl::readFixedFileVersion(path).major, 65535);
    }

    void executableWithoutBlock()
    {
        // A real program that carries no block of ours.
        QVERIFY_THROWS_EXCEPTION(fl::VersionInfoError,
                                 fl::GetEXEVersionData(QStringLiteral("/bin/sh")));
        // A path that does not exist raises the same error as a file without a block.
        QVERIFY_THROWS_EXCEPTION(fl::VersionInfoError,
                                 fl::GetEXEVersionData(QStringLiteral("/no/such/file")));
    }

    void dataFolderIsExecutableFolderWhenWritable()
    {
        QTemporaryDir exeDir;
        // A writable executable folder is returned as it is, with a trailing slash added.
        QCOMPARE(fl::chooseDataFolder(exeDir.path(), QStringLiteral("ZELMORA"),
                                      QStringLiteral("Frameloom")),
                 exeDir.path() + QLatin1Char('/'));
        QVERIFY(!QFile::exists(exeDir.filePath(QStringLiteral("chk.tmp")))); // probe cleaned up
    }

    void leftoverProbeFileMovesDataFolderToUserData()
    {
        // Tests run as root, so permissions prove nothing; a leftover chk.tmp
        // makes the probe fail the same way a protected folder does.
        QTemporaryDir exeDir;
        QFile probe(exeDir.filePath(QStringLiteral("chk.tmp")));
        QVERIFY(probe.open(QIODevice::WriteOnly));
        probe.close();
        const QString folder = fl::chooseDataFolder(exeDir.path(), QStringLiteral("ZELMORA"),
                                                    QStringLiteral("Frameloom"));
        const QString home = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
        // The fallback joins the generic data location, the two names passed in and a trailing
        // slash, and the folder is created.
        QCOMPARE(folder, home + QStringLiteral("/ZELMORA/Frameloom/"));
        QVERIFY(QDir(folder).exists());
        QVERIFY(QFile::exists(exeDir.filePath(QStringLiteral("chk.tmp")))); // not ours to remove
    }
};

QTEST_GUILESS_MAIN(TestIdentity)
#include "test_identity.moc"
