/*
 * Tests IniSettings, a store that is opened on a path, read with readString and changed with
 * writeString. After each successful writeString the file holds the whole store. The round-trip
 * rows pin the written format: a UTF-8 BOM, CR LF line ends, unknown sections, keys and comment
 * lines kept in order, and case-blind matching with later duplicates dropped. Other functions
 * cover undecodable files, which are moved aside as settings.ini.bad with a flag raised, and a
 * file with many keys. They also check that reading leaves the file untouched and that a failed
 * write still keeps the value in memory.
 */
#include "core/inisettings.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using fl::IniSettings;

class TestSettings : public QObject
{
    Q_OBJECT
private:
    // A missing file reads as an empty array; tests that must tell absence from emptiness also
    // check QFile::exists.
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
        // With no file yet, the first write creates one holding the BOM, the section header and
        // the key, each line ending in CR LF.
        QTest::newRow("no file content, first choice")
            << QByteArray() << "Action"
            << "CreateCopies" << bom + "[Settings]\r\nAction=CreateCopies\r\n";
        // Whatever line ends and BOM the file had, the rewrite uses the BOM and CR LF throughout.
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
        // The value is stored byte for byte, with leading and trailing blanks, quotes and further
        // equals signs included; é appears as its two UTF-8 bytes.
        QTest::newRow("values verbatim: blanks, quotes, equals signs, non-ASCII")
            << QByteArray() << "Destination" << QString::fromUtf8(" C:\\Vidéos \"x\"=y ")
            << bom + QByteArray("[Settings]\r\nDestination= C:\\Vid\xC3\xA9os \"x\"=y \r\n");
        // action=2 matches Action without regard to case, so it is a duplicate: reading gives 1
        // and the rewrite drops the later line.
        QTest::newRow("a key named twice keeps its first place and value; the second goes")
            << QByteArray("[Settings]\r\nAction=1\r\nZeta=z\r\naction=2\r\n") << "Zeta"
            << "y" << bom + "[Settings]\r\nAction=1\r\nZeta=y\r\n";
        QTest::newRow("keys and sections match without regard to case")
            << QByteArray("[SETTINGS]\r\nACTION=1\r\n") << "action"
            << "2" << bom + "[SETTINGS]\r\nACTION=2\r\n";
        // The second header's keys merge into the first Settings section: C=3 moves up behind A=1,
        // the new D=4 follows it, and the later header vanishes.
        QTest::newRow("a section named twice is one section")
            << QByteArray("[Settings]\r\nA=1\r\n[Other]\r\nB=2\r\n[settings]\r\nC=3\r\n") << "D"
            << "4" << bom + "[Settings]\r\nA=1\r\nC=3\r\nD=4\r\n[Other]\r\nB=2\r\n";
        // Lines starting with ; or # are neither read as keys nor dropped; they keep their place.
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
        // With an empty before no file is written, so the store opens a path that does not exist.
        if (!before.isEmpty())
            writeAll(path, before);
        IniSettings s;
        s.open(path);
        QVERIFY(s.writeString(QStringLiteral("Settings"), key, value));
        QCOMPARE(readAll(path), after);

        // A second store reading the written file proves that the value survives the file format.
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
        // Writing afterwards creates a fresh file holding only the new key.
        QVERIFY(s.writeString(QStringLiteral("Settings"), QStringLiteral("Action"),
                              QStringLiteral("x")));
        QCOMPARE(readAll(path), QByteArray("\xEF\xBB\xBF[Settings]\r\nAction=x\r\n"));
    }

    // What a file that the store cannot read becomes: kept beside the new
    // settings as settings.ini.bad (an older one replaced), and the caller
    // told; a readable file is neither moved nor flagged.
    void unreadableFileIsSetAside_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("olderBadCopy");
        QTest::addColumn<bool>("unreadable");

        QTest::newRow("invalid UTF-8")
            << QByteArray("[Settings]\r\nAction=\xFF\xFE\xC3(\r\n") << false << true;
        // The length is given because the UTF-16 bytes hold zeros that would end a C string early.
        QTest::newRow("UTF-16 with byte-order mark")
            << QByteArray("\xFF\xFE[\0S\0]\0\r\0\n\0", 12) << false << true;
        // The length is given here too, since the first byte is zero.
        QTest::newRow("binary") << QByteArray("\x00\x01\x02\x03ELF", 7) << false << true;
        // The .bad file left by an earlier run is overwritten with this run's unreadable content.
        QTest::newRow("an older bad copy is replaced")
            << QByteArray("[Settings]\r\nAction=\xC0\r\n") << true << true;
        // A readable file sets nothing aside, and the older .bad present beside it stays as it
        // was.
        QTest::newRow("readable file stays")
            << QByteArray("[Settings]\r\nAction=x\r\n") << true << false;
    }
    void unreadableFileIsSetAside()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, olderBadCopy);
        QFETCH(bool, unreadable);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("settings.ini"));
        const QString bad = path + QStringLiteral(".bad");
        writeAll(path, content);
        if (olderBadCopy)
            writeAll(bad, "older");

        IniSettings s;
        s.open(path);

        QCOMPARE(s.unreadableFileSetAside(), unreadable);
        if (unreadable) {
            QCOMPARE(s.badCopyPath(), bad);
            QCOMPARE(readAll(bad), content);
            QVERIFY(!QFile::exists(path));
            QCOMPARE(s.readString(QStringLiteral("Settings"), QStringLiteral("Action"),
                                  QStringLiteral("d")),
                     QStringLiteral("d"));
            QVERIFY(s.writeString(QStringLiteral("Settings"), QStringLiteral("Action"),
                                  QStringLiteral("x")));
            QCOMPARE(readAll(path), QByteArray("\xEF\xBB\xBF[Settings]\r\nAction=x\r\n"));
            QCOMPARE(readAll(bad), content); // the fresh file never touches it
        } else {
            QCOMPARE(s.badCopyPath(), QString());
            QCOMPARE(readAll(path), content);
            QCOMPARE(readAll(bad), QByteArray("older"));
        }

        // Opening again finds the fresh file readable.
        IniSettings again;
        again.open(path);
        QVERIFY(!again.unreadableFileSetAside());
    }

    // A file that has collected many keys: every one is found, the first of
    // a duplicate wins, and a change is written in place.
    void manyKeys()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("settings.ini"));
        const int keys = 20000;
        QByteArray content("[Settings]\r\n");
        for (int i = 0; i < keys; ++i)
            content += "Key" + QByteArray::number(i) + "=" + QByteArray::number(i) + "\r\n";
        // Key0 in [Other] must not clash with Key0 in Settings; the [SETTINGS] block repeats the
        // section, and its key5 must lose to Key5=5.
        content += "[Other]\r\nKey0=other\r\n[SETTINGS]\r\nkey5=duplicate\r\n";
        writeAll(path, content);

        IniSettings s;
        s.open(path);
        for (int i = 0; i < keys; ++i) {
            // Section and key are asked for in a different letter case from the file's; QFAIL
            // names the first key that comes back wrong.
            if (s.readString(QStringLiteral("settings"), QStringLiteral("KEY%1").arg(i)) !=
                QString::number(i))
                QFAIL(qPrintable(QStringLiteral("Key%1").arg(i)));
        }
        QCOMPARE(s.readString(QStringLiteral("Other"), QStringLiteral("key0")),
                 QStringLiteral("other"));
        QVERIFY(s.writeString(QStringLiteral("Settings"), QStringLiteral("Key19999"),
                              QStringLiteral("changed")));
        QVERIFY(
            s.writeString(QStringLiteral("Settings"), QStringLiteral("New"), QStringLiteral("n")));
        // The expected file is the original with three edits: Key19999 changed in place, New=n
        // added at the end of the first Settings block just before [Other], and the duplicate
        // header removed with its only key, as in the section-named-twice row.
        QByteArray expected = content;
        expected.replace("Key19999=19999", "Key19999=changed");
        expected.replace("[Other]", "New=n\r\n[Other]");
        expected.replace("[SETTINGS]\r\nkey5=duplicate\r\n", "");
        QCOMPARE(readAll(path), QByteArray("\xEF\xBB\xBF") + expected);
    }

    void readingNeverWrites()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("settings.ini"));
        // LF line ends and no BOM differ from what a write produces, so an unchanged file proves
        // that neither lookup wrote it, the one for a missing key included.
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
        // The folder cannot be created under /proc, so the write returns false, yet the value
        // stays readable from memory.
        s.open(QStringLiteral("/proc/no-such-folder/settings.ini"));
        QVERIFY(!s.writeString(QStringLiteral("Settings"), QStringLiteral("Action"),
                               QStringLiteral("v")));
        QCOMPARE(s.readString(QStringLiteral("Settings"), QStringLiteral("Action")),
                 QStringLiteral("v"));
    }
};

QTEST_GUILESS_MAIN(TestSettings)
#include "test_settings.moc"
