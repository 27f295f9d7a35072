/*
 * Tests how the catalogue picks a language file and how a loaded file answers lookups. Each case
 * builds a temporary program folder with a Languages subfolder, optional language files and an
 * optional LanguageCodes.csv. It then calls loadLanguage with a setting, that folder and a
 * display-language identifier, and checks languageState and translateText. The choice rows cover
 * how the setting and the CSV select a file, and the lookup rows cover how file lines become
 * translations. The last two functions call lookupEntry, stripSpacesAndControls and languageNameOf
 * directly.
 */
#include "localisation/catalogue.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using fl::languageState;
using fl::loadLanguage;
using fl::translateText;

namespace {

// Writes data to path, replacing any content. QVERIFY in a void helper returns only from the
// helper, so a failed open is recorded as a failure while the calling test carries on.
void write(const QString &path, const QByteArray &data)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(data);
}

} // namespace

class TestCatalogue : public QObject
{
    Q_OBJECT
private slots:
    // Runs after every test function and every data row. Reloading with no setting and a folder
    // that does not exist leaves no file loaded, as missingLanguagesFolder shows, so no row sees
    // the previous row's language.
    void cleanup() { loadLanguage(QString(), QStringLiteral("/nonexistent"), 0); }

    // Which file is loaded, from the setting or the display language.
    void choice_data()
    {
        QTest::addColumn<QStringList>("files"); // created in Languages/
        QTest::addColumn<QByteArray>("csv");    // empty: no LanguageCodes.csv
        QTest::addColumn<QString>("setting");
        QTest::addColumn<int>("langId");
        QTest::addColumn<QString>("loaded"); // file name, empty: none
        QTest::addColumn<QString>("currentLanguage");

        // Every row but the last lists both files, so the listing check also proves that both are
        // found, not only the one that loads.
        const QStringList de{QStringLiteral("German.lang.txt"), QStringLiteral("French.lang.txt")};
        QTest::newRow("setting names a file")
            << de << QByteArray() << "French.lang.txt" << 1031 << "French.lang.txt"
            << "French";
        // Had the CSV been read, 1031 would have picked German.lang.txt; the expected empty result
        // shows that a setting that is not blank decides alone, even when its file is absent.
        QTest::newRow("setting names a missing file: English, csv not read")
            << de << QByteArray("1031,German.lang.txt\r\n") << "English.lang.txt" << 1031 << ""
            << "";
        // A setting of only blanks counts as none, so the CSV line for 1031 picks German.
        QTest::newRow("blank setting follows the display language")
            << de << QByteArray("1036,French.lang.txt\r\n1031,German.lang.txt\r\n") << "  " << 1031
            << "German.lang.txt"
            << "German";
        QTest::newRow("blanks around the comma, other letter case: case as on disk")
            << de << QByteArray(" 1031 ,  gERMAN.LANG.txt \n") << "" << 1031 << "German.lang.txt"
            << "German";
        // The identifier column must be plain decimal: 01031 and 0x407 both equal 1031 as numbers,
        // yet neither row loads a file.
        QTest::newRow("identifier with a leading zero does not match")
            << de << QByteArray("01031,German.lang.txt\n") << "" << 1031 << ""
            << "";
        QTest::newRow("identifier in hexadecimal does not match")
            << de << QByteArray("0x407,German.lang.txt\n") << "" << 1031 << ""
            << "";
        // The search stops at the first 1031 line, whose file does not exist, instead of going on
        // to the line that names a present file.
        QTest::newRow("first line for the identifier wins even if its file is missing")
            << de << QByteArray("1031,Deutsch.lang.txt\n1031,German.lang.txt\n") << "" << 1031 << ""
            << "";
        QTest::newRow("no line for the identifier")
            << de << QByteArray("1036,French.lang.txt\n") << "" << 1049 << ""
            << "";
        QTest::newRow("no mapping file") << de << QByteArray() << "" << 1031 << ""
                                         << "";
        QTest::newRow("csv with BOM and lines without comma")
            << de << QByteArray("\xEF\xBB\xBFjunk\n1031,German.lang.txt\n") << "" << 1031
            << "German.lang.txt"
            << "German";
        // A file chosen by the setting loads whatever its name; only the language name reported as
        // currentLanguage needs the .lang.txt ending.
        QTest::newRow("name without .lang.txt: translations on, currentLanguage empty")
            << QStringList{QStringLiteral("Germanlang.txt")} << QByteArray() << "Germanlang.txt"
            << 0 << "Germanlang.txt"
            << "";
    }
    void choice()
    {
        QFETCH(QStringList, files);
        QFETCH(QByteArray, csv);
        QFETCH(QString, setting);
        QFETCH(int, langId);
        QFETCH(QString, loaded);
        QFETCH(QString, currentLanguage);

        QTemporaryDir exe;
        QDir(exe.path()).mkdir(QStringLiteral("Languages"));
        const QString langs = exe.filePath(QStringLiteral("Languages"));
        for (const QString &f : files)
            write(langs + QLatin1Char('/') + f, "{Start}" + f.toUtf8() + "\r\n");
        QDir(langs).mkdir(QStringLiteral("Folderlang.txt")); // folders are not listed
        if (!csv.isEmpty())
            write(langs + QStringLiteral("/LanguageCodes.csv"), csv);

        loadLanguage(setting, exe.path(), quint16(langId));
        const fl::LanguageState &s = languageState();
        QCOMPARE(s.languagesFolder, langs);
        // Sorting both sides makes the comparison independent of the order in which the folder is
        // listed.
        QStringList listed = s.languageFiles;
        listed.sort();
        QStringList expected = files;
        expected.sort();
        QCOMPARE(listed, expected);
        QCOMPARE(s.currentLanguage, currentLanguage);
        if (loaded.isEmpty()) {
            QVERIFY(s.loadedLanguagePath.isEmpty());
            QCOMPARE(translateText(QStringLiteral("Start")), QStringLiteral("Start"));
        } else {
            QCOMPARE(s.loadedLanguagePath, langs + QLatin1Char('/') + loaded);
            QCOMPARE(translateText(QStringLiteral("Start")), loaded);
        }
    }

    void missingLanguagesFolder()
    {
        QTemporaryDir exe;
        loadLanguage(QStringLiteral("German.lang.txt"), exe.path(), 1031);
        QVERIFY(languageState().languageFiles.isEmpty());
        QVERIFY(languageState().loadedLanguagePath.isEmpty());
        QCOMPARE(translateText(QStringLiteral("Start")), QStringLiteral("Start"));
    }

    // How a loaded file answers lookups.
    void lookup_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("english");
        QTest::addColumn<QString>("shown");

        QTest::newRow("BOM: the first line is an entry")
            << QByteArray("\xEF\xBB\xBF{Start}Starten\r\n") << "Start"
            << "Starten";
        QTest::newRow("first of two entries wins")
            << QByteArray("{Start}Eins\n{Start}Zwei\n") << "Start"
            << "Eins";
        // An empty translation ends the search with the English text; the second Start line is not
        // consulted, so the first entry wins even when it is empty.
        QTest::newRow("empty translation shows English, later lines not tried")
            << QByteArray("{Start}\r\n{Start}Zwei\r\n") << "Start"
            << "Start";
        QTest::newRow("blank before the brace never matches")
            << QByteArray(" {Start}Starten\n") << "Start"
            << "Start";
        QTest::newRow("other letter case never matches")
            << QByteArray("{start}starten\n") << "Start"
            << "Start";
        QTest::newRow("trailing blanks are part of the translation")
            << QByteArray("{Start}Starten  \r\n") << "Start"
            << "Starten  ";
        QTest::newRow("parentheses and blanks are plain characters")
            << QByteArray("{Size (bytes)}Größe (Bytes)\n") << "Size (bytes)"
            << QString::fromUtf8("Größe (Bytes)");
        // The key ends at the first closing brace; everything after it, a later {x} included, is
        // the translation.
        QTest::newRow("everything after the first brace, braces included")
            << QByteArray("{About %s}Über %s {x}\r") << "About %s"
            << QString::fromUtf8("Über %s {x}");
        QTest::newRow("CR-only line ends") << QByteArray("{A}a\r{B}b\r") << "B"
                                           << "b";
        QTest::newRow("no entry") << QByteArray("{Start}Starten\n") << "Stop"
                                  << "Stop";
        // A key matches only the whole text between the braces, not a prefix of it.
        QTest::newRow("key that is a prefix of another")
            << QByteArray("{Start now}Jetzt\n") << "Start"
            << "Start";
    }
    void lookup()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, english);
        QFETCH(QString, shown);
        QTemporaryDir exe;
        QDir(exe.path()).mkdir(QStringLiteral("Languages"));
        write(exe.filePath(QStringLiteral("Languages/German.lang.txt")), file);
        // Display identifier 0 leaves the setting as the only way to pick the file.
        loadLanguage(QStringLiteral("German.lang.txt"), exe.path(), 0);
        QCOMPARE(translateText(english), shown);
    }

    void lookupEntryReturnsEmptyValuesAndKeyWhenMissing()
    {
        const QStringList lines{QStringLiteral("{INFO:Translated By}"), QStringLiteral("{Other}x")};
        // Unlike translateText, which showed the English text for an empty translation,
        // lookupEntry returns the empty value itself; a key absent from the lines, or no lines at
        // all, gives back the key.
        QCOMPARE(fl::lookupEntry(QStringLiteral("INFO:Translated By"), lines), QString());
        QCOMPARE(fl::lookupEntry(QStringLiteral("Missing"), lines), QStringLiteral("Missing"));
        QCOMPARE(fl::lookupEntry(QStringLiteral("Missing"), {}), QStringLiteral("Missing"));
    }

    void stripping()
    {
        // Blanks and control characters go at both ends while the inner blank stays;
        // languageNameOf accepts the ending only in its exact letter case.
        QCOMPARE(fl::stripSpacesAndControls(QStringLiteral("\t a b \x01\r\n")),
                 QStringLiteral("a b"));
        QCOMPARE(fl::languageNameOf(QStringLiteral("German.lang.txt")), QStringLiteral("German"));
        QCOMPARE(fl::languageNameOf(QStringLiteral("German.LANG.txt")), QString());
    }
};

QTEST_GUILESS_MAIN(TestCatalogue)
#include "test_catalogue.moc"
