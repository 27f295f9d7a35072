#include "core/inisettings.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using fl::IniSettings;

class TestSettings : public QObject
{
    Q_OBJECT
private:
    static QByteArray readAll(const QString &path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    static void writeAll(const QString &path, const QByteArray &data)
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(data);
    }

private slots:
    // What a file holds when it is opened, and what a change writes back.
    void roundTrip_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QByteArray>("after");

        const QByteArray bom("\xEF\xBB\xBF");
        QTest::newRow("no file content, first choice")
            << QByteArray() << "Action"
            << "CreateCopies" << bom + "[Settings]\r\nAction=CreateCopies\r\n";
        QTest::newRow("read without BOM, LF; written with BOM, CR LF")
            << QByteArray("[Settings]\nAction=ResizeOriginal\n") << "Destination"
            << "/out" << bom + "[Settings]\r\nAction=ResizeOriginal\r\nDestination=/out\r\n";
        QTest::newRow("unknown sections and keys keep their order")
            << bom + "[Window]\r\nLeft=10\r\n[Settings]\r\nZeta=1\r\nAction=CreateCopies\r\n[Other]"
                     "\r\nx=y\r\n"
            << "Action"
            << "ResizeOriginal"
            << bom + "[Window]\r\nLeft=10\r\n[Settings]\r\nZeta=1\r\nAction=ResizeOriginal\r\n["
                     "Other]\r\nx=y\r\n";
        QTest::newRow("values verbatim: blanks, quotes, equals signs, non-ASCII")
            << QByteArray() << "Destination" << QString::fromUtf8(" C:\\Vidéos \"x\"=y ")
            << bom + QByteArray("[Settings]\r\nDestination= C:\\Vid\xC3\xA9os \"x\"=y \r\n");
        QTest::newRow("comment lines kept")
            << QByteArray("; made by hand\r\n[Settings]\r\n# note\r\nAction=1\r\n") << "Action"
            << "2" << bom + "; made by hand\r\n[Settings]\r\n# note\r\nAction=2\r\n";
    }
    void roundTrip()
    {
        QFETCH(QByteArray, before);
        QFETCH(QString, key);
        QFETCH(QString, value);
        QFETCH(QByteArray, after);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("settings.ini"));
        if (!before.isEmpty())
            writeAll(path, before);
        IniSettings s;
        s.open(path);
        QVERIFY(s.writeString(QStringLiteral("Settings"), key, value));
        QCOMPARE(readAll(path), after);

        IniSettings again;
        again.open(path);
        QCOMPARE(again.readString(QStringLiteral("Settings"), key), value);
    }

    void undecodableFileIsReplacedByEmptyStore()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("settings.ini"));
        writeAll(path, QByteArray("[Settings]\r\nAction=\xFF\xFE\xC3(\r\n"));
        IniSettings s;
        s.open(path);
        QVERIFY(!QFile::exists(path)); // deleted at once
        QCOMPARE(
            s.readString(QStringLiteral("Settings"), QStringLiteral("Action"), QStringLiteral("d")),
            QStringLiteral("d"));
        QVERIFY(s.writeString(QStringLiteral("Settings"), QStringLiteral("Action"),
                              QStringLiteral("x")));
        QCOMPARE(readAll(path), QByteArray("\xEF\xBB\xBF[Settings]\r\nAction=x\r\n"));
    }

    void readingNeverWrites()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("settings.ini"));
        const QByteArray original("[Settings]\nAction=ResizeOriginal\n");
        writeAll(path, original);
        IniSettings s;
        s.open(path);
        QCOMPARE(s.readString(QStringLiteral("Settings"), QStringLiteral("Action")),
                 QStringLiteral("ResizeOriginal"));
        QCOMPARE(s.readString(QStringLiteral("Settings"), QStringLiteral("Missing")), QString());
        QCOMPARE(readAll(path), original);
    }

    void unwritableFolderKeepsValuesInMemory()
    {
        IniSettings s;
        s.open(QStringLiteral("/proc/no-such-folder/settings.ini"));
        QVERIFY(!s.writeString(QStringLiteral("Settings"), QStringLiteral("Action"),
                               QStringLiteral("v")));
        QCOMPARE(s.readString(QStringLiteral("Settings"), QStringLiteral("Action")),
                 QStringLiteral("v"));
    }
};

QTEST_GUILESS_MAIN(TestSettings)
#include "test_settings.moc"
