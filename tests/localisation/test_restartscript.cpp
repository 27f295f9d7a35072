#include "localisation/restartscript.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace fl;

class TestRestartScript : public QObject
{
    Q_OBJECT
private:
    static QByteArray readAll(const QString &path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

private slots:
    void posixBytes_data()
    {
        QTest::addColumn<QString>("exe");
        QTest::addColumn<QByteArray>("lastLine");

        QTest::newRow("plain") << "/opt/frameloom/frameloom"
                               << QByteArray("'/opt/frameloom/frameloom'\n");
        QTest::newRow("blank") << "/home/a b/frameloom" << QByteArray("'/home/a b/frameloom'\n");
        // A single-quoted shell word cannot hold a quote, so the path closes the quote, adds an
        // escaped quote and reopens it: o'\''neil.
        QTest::newRow("single quote")
            << "/home/o'neil/frameloom" << QByteArray("'/home/o'\\''neil/frameloom'\n");
        QTest::newRow("dollar, backtick, double quote stay literal")
            << "/x/$HOME/`id`/\"q\"/f" << QByteArray("'/x/$HOME/`id`/\"q\"/f'\n");
        // ö is encoded in UTF-8 as the two bytes C3 B6, so the path is expected in UTF-8, not
        // Latin-1.
        QTest::newRow("non-ASCII as UTF-8")
            << QString::fromUtf8("/home/jörg/f") << QByteArray("'/home/j\xC3\xB6rg/f'\n");
    }
    // Every line and byte: LF ends, the echo lines, the wait, the path.
    void posixBytes()
    {
        QFETCH(QString, exe);
        QFETCH(QByteArray, lastLine);
        // Every line ends in a bare LF; a stray CR would make /bin/sh see part of each word as
        // literal text.
        const QByteArray expected =
            QByteArray("set +x\n"
                       "echo This file was created automatically to restart the program.\n"
                       "echo It is safe to delete this file.\n"
                       "sleep 1\n") +
            lastLine;
        QCOMPARE(posixRestartScript(exe), expected);
    }

    void windowsBytes_data()
    {
        QTest::addColumn<QString>("exe");
        QTest::addColumn<QByteArray>("lastLine");
        // Forward slashes become backslashes, and the whole path sits in double quotes because of
        // the blank in "Program Files".
        QTest::newRow("blank") << "C:/Program Files/Frameloom/frameloom.exe"
                               << QByteArray("\"C:\\Program Files\\Frameloom\\frameloom.exe\"\r\n");
        // In a batch file % starts a variable, so "100%" must be written as "100%%" to stay
        // literal.
        QTest::newRow("percent is doubled")
            << "C:/100%/f.exe" << QByteArray("\"C:\\100%%\\f.exe\"\r\n");
    }
    void windowsBytes()
    {
        QFETCH(QString, exe);
        QFETCH(QByteArray, lastLine);
        const QByteArray expected =
            QByteArray("@ECHO OFF\r\n"
                       "ECHO This file was created automatically to restart the program.\r\n"
                       "ECHO It is safe to delete this file.\r\n"
                       "timeout 1\r\n") +
            lastLine;
        QCOMPARE(windowsRestartScript(exe), expected);
    }

#ifndef Q_OS_WIN
    // The script written into the data folder starts exactly the program at
    // a path that a careless quoting would break or subvert.
    void scriptStartsTheProgram_data()
    {
        QTest::addColumn<QString>("folderName");
        QTest::newRow("blank") << "my programs";
        QTest::newRow("single quote") << "o'neil";
        QTest::newRow("dollar and command substitution") << "$(touch PWNED) $HOME";
        QTest::newRow("backtick and double quote") << "`touch PWNED` \"x\"";
        QTest::newRow("all of them") << "a b'c$d`e\"f";
    }
    void scriptStartsTheProgram()
    {
        QFETCH(QString, folderName);
        QTemporaryDir tmp;
        QVERIFY(tmp.isValid());
        const QString exeFolder = tmp.filePath(folderName);
        QVERIFY(QDir().mkpath(exeFolder));
        // The file name has a blank as well, so the last path component is tested for quoting too.
        const QString exe = exeFolder + QStringLiteral("/stand in");
        const QString marker = tmp.filePath(QStringLiteral("ran.txt"));
        {
            QFile f(exe);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("#!/bin/sh\npwd > \"$MARKER\"\n");
            f.close();
            // Without the owner execute bit, the script's last line would fail and the marker
            // would never appear.
            QVERIFY(f.setPermissions(f.permissions() | QFileDevice::ExeOwner));
        }
        const QString dataFolder = tmp.filePath(QStringLiteral("data"));
        QVERIFY(QDir().mkpath(dataFolder));

        QString error;
        const QString script = writeRestartScript(dataFolder, exe, &error);
        QVERIFY2(!script.isEmpty(), qPrintable(error));
        // Starting the script's own working directory at the data folder lets pwd prove where it
        // ran; any expanded "touch PWNED" would also land there.
        QCOMPARE(script, dataFolder + QStringLiteral("/start.sh"));

        QProcess sh;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("MARKER"), marker);
        sh.setProcessEnvironment(env);
        sh.setWorkingDirectory(dataFolder);
        sh.start(QStringLiteral("/bin/sh"), {script});
        // The script sleeps one second before starting the program, so 15 seconds leaves ample
        // margin.
        QVERIFY(sh.waitForFinished(15000));
        QCOMPARE(sh.exitCode(), 0);
        QCOMPARE(sh.readAllStandardOutput(),
                 QByteArray("This file was created automatically to restart the program.\n"
                            "It is safe to delete this file.\n"));
        // The stand-in ran, in the data folder; nothing in the path was run.
        QCOMPARE(readAll(marker).trimmed(), QFile::encodeName(QDir(dataFolder).canonicalPath()));
        // PWNED is checked in both the data folder and the temporary root, covering either working
        // directory a substitution could use.
        QVERIFY(!QFile::exists(dataFolder + QStringLiteral("/PWNED")));
        QVERIFY(!QFile::exists(tmp.filePath(QStringLiteral("PWNED"))));
    }
#endif

    // A new script replaces the old one; a folder that cannot take the file
    // gives an error and no path.
    void writing()
    {
        QTemporaryDir tmp;
        QVERIFY(tmp.isValid());
        QFile old(tmp.filePath(restartScriptName()));
        QVERIFY(old.open(QIODevice::WriteOnly));
        // The old content is longer than the new script, so a write without truncation would leave
        // its tail behind and fail the comparison below.
        old.write("a much longer earlier script that must not survive in part\n");
        old.close();

        QString error;
        const QString path =
            writeRestartScript(tmp.path() + QLatin1Char('/'), QStringLiteral("/p/f"), &error);
        QCOMPARE(path, tmp.filePath(restartScriptName()));
        QVERIFY(error.isEmpty());
#ifdef Q_OS_WIN
        QCOMPARE(readAll(path), windowsRestartScript(QStringLiteral("/p/f")));
#else
        QCOMPARE(readAll(path), posixRestartScript(QStringLiteral("/p/f")));
#endif

        // A plain file where the folder should be.
        const QString notAFolder = tmp.filePath(QStringLiteral("file"));
        // A plain file where the folder should be means the script cannot be created inside it.
        QFile f(notAFolder);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        QCOMPARE(writeRestartScript(notAFolder, QStringLiteral("/p/f"), &error), QString());
        // The error must name the script file that could not be written.
        QVERIFY(error.contains(restartScriptName()));
    }
};

QTEST_GUILESS_MAIN(TestRestartScript)
#include "test_restartscript.moc"
