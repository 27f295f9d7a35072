/*
 * Tests the language window: each test builds a throwaway program folder whose Languages subfolder
 * holds the given .lang.txt files, runs the start-up language choice, then builds the window with
 * callbacks that only record what it asks for. Message boxes and shell calls are hooked once in
 * initTestCase, so questions take scripted answers from m_answers and shell requests are logged
 * without running anything. init clears the records and gives each test a fresh, empty data
 * folder. Each test therefore calls setUpLanguages before makeForm, and the data-driven tests pair
 * a _data function with a body that reads its row through QFETCH.
 */
#include "textfit.h"

#include "core/datafolder.h"
#include "localisation/catalogue.h"
#include "localisation/flagcombobox.h"
#include "localisation/languagechoice.h"
#include "localisation/languagewindow.h"
#include "localisation/restartscript.h"
#include "platform/messageboxes.h"
#include "platform/shell.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

using namespace fl;

namespace {

// One language file: name => content (written as given, UTF-8).
using Files = QList<QPair<QString, QByteArray>>;

// A German catalogue as raw bytes: CRLF lines of {key}translation, with the credit entry naming
// two people separated by a comma. The literal is split after each hex escape because a following
// hex letter such as the c in che would otherwise be read as part of the escape.
QByteArray germanFile()
{
    return QByteArray("{INFO:Translated By}Anna Weber, Jonas Klein\r\n"
                      "{Language}Sprache\r\n"
                      "{User Interface Language:}Sprache der Oberfl\xC3\xA4"
                      "che:\r\n"
                      "{Translated by:}\xC3\x9C"
                      "bersetzt von:\r\n"
                      "{OK}OK\r\n"
                      "{Contribute to Translation}Bei der \xC3\x9C"
                      "bersetzung helfen\r\n"
                      "{Copy}Kopieren\r\n"
                      "{Select All}Alles ausw\xC3\xA4hlen\r\n"
                      "{Restart Application?}Programm neu starten?\r\n"
                      "{Yes}Ja\r\n"
                      "{No}Nein\r\n"
                      "{Confirmation}Best\xC3\xA4tigung\r\n");
}

// A control of the window by its object name; the test fails when it is missing.
template <typename T> T *child(const LanguageWindow &form, const char *name)
{
    // findChild searches the whole widget tree by object name, and qFatal aborts the entire run
    // rather than failing one test, so a renamed control stops everything at once.
    T *c = form.findChild<T *>(QString::fromLatin1(name));
    if (!c)
        qFatal("the language window has no %s", name);
    return c;
}

FlagComboBox *list(const LanguageWindow &form)
{
    return child<FlagComboBox>(form, "languageList");
}

QPlainTextEdit *creditBox(const LanguageWindow &form)
{
    return child<QPlainTextEdit>(form, "creditBox");
}

QPushButton *okButton(const LanguageWindow &form)
{
    return child<QPushButton>(form, "okButton");
}

} // namespace

class TestLanguageWindow : public QObject
{
    Q_OBJECT
private:
    // Holds every per-test program folder and the data folder; QTemporaryDir deletes it with the
    // test object.
    QTemporaryDir m_tmp;
    QString m_exeFolder;
    // Every message box request captured by the hook, in the order the window raised them.
    QList<MessageRequest> m_boxes;
    QList<int> m_answers; // next answers of the boxes, -1: closed
    // Every shell request the window made; the hook reports success without running anything.
    QList<ShellRequest> m_shell;
    // File names passed to the window's store callback, one per stored choice.
    QStringList m_stored;
    // How often the window asked to end the program; counting replaces the real exit so the test
    // keeps running.
    int m_ended = 0;
    // Numbers the program folders, so files written by one test never show up in a later test's
    // list.
    int m_folders = 0;

    // A fresh program folder with the given language files (none at all
    // means no Languages folder), then the start-up language choice.
    void setUpLanguages(const Files &files, const QString &wanted, bool withFolder = true)
    {
        // The counter makes each call unique: the third call in a run creates exe3.
        m_exeFolder = m_tmp.filePath(QStringLiteral("exe%1").arg(++m_folders));
        QVERIFY(QDir().mkpath(m_exeFolder));
        if (withFolder) {
            const QString langs = m_exeFolder + QStringLiteral("/Languages");
            QVERIFY(QDir().mkpath(langs));
            for (const auto &f : files) {
                // The marker content makes a symbolic link to a file that does not exist, so the
                // name is listed but cannot be opened.
                if (f.second == "->missing") {
                    QVERIFY(QFile::link(langs + QStringLiteral("/nowhere"),
                                        langs + QLatin1Char('/') + f.first));
                    continue;
                }
                QFile out(langs + QLatin1Char('/') + f.first);
                QVERIFY(out.open(QIODevice::WriteOnly));
                // Bytes go out exactly as given, with no conversion; the file is closed when out
                // leaves the loop body.
                out.write(f.second);
            }
        }
        // Must run after the files exist so the start-up choice can find them; in the rows below
        // an empty or absent file name leaves English loaded.
        loadLanguage(wanted, m_exeFolder, 0);
    }

    std::unique_ptr<LanguageWindow> makeForm()
    {
        // The store callback only records the file name, so no real setting is written.
        auto form =
            std::make_unique<LanguageWindow>([this](const QString &f) { m_stored.append(f); });
        form->setEndApplication([this] { ++m_ended; });
        return form;
    }

    static QStringList entriesOf(const LanguageWindow &form)
    {
        QStringList out;
        for (int i = 0; i < list(form)->count(); ++i)
            out.append(list(form)->itemText(i));
        return out;
    }

    static int indexOf(const LanguageWindow &form, const QString &entry)
    {
        // Exact, case-sensitive matching mirrors the window's list; a missing entry gives -1,
        // which would clear the selection when passed to setCurrentIndex.
        return list(form)->findText(entry, Qt::MatchExactly | Qt::MatchCaseSensitive);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_tmp.isValid());
        // Installed once for the whole run; both hooks capture this object, so they write into the
        // fields that init clears before each test.
        MessageBoxes::setHook([this](const MessageRequest &r) {
            m_boxes.append(r);
            // Answers are taken front to back; once the queue is empty the hook returns -1, which
            // the tests treat as a box closed without an answer.
            return m_answers.isEmpty() ? -1 : m_answers.takeFirst();
        });
        Shell::setHook([this](const ShellRequest &r) {
            m_shell.append(r);
            return true;
        });
    }

    void init()
    {
        // Runs before every test function and every data row, so no recorded request carries over.
        m_boxes.clear();
        m_answers.clear();
        m_shell.clear();
        m_stored.clear();
        m_ended = 0;
        const QString data = m_tmp.filePath(QStringLiteral("data"));
        // Wiping the data folder keeps a restart script written by an earlier test from satisfying
        // a later QFile::exists check.
        QDir(data).removeRecursively();
        QVERIFY(QDir().mkpath(data));
        // The trailing slash matters: tests build paths as dataFolder() + restartScriptName() with
        // no separator between them.
        setDataFolder(data + QLatin1Char('/'));
    }

    // What the window lists, which entry it preselects, which flag each
    // entry gets and which credit it shows when it opens.
    void opening_data()
    {
        QTest::addColumn<Files>("files");
        QTest::addColumn<bool>("withFolder");
        QTest::addColumn<QString>("wanted");
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<QStringList>("flags");
        QTest::addColumn<QString>("selected");
        QTest::addColumn<QStringList>("credit");

        // With no folder only the built-in English is listed, and its credit is the fixed text
        // Zelmora.
        QTest::newRow("no Languages folder")
            << Files{} << false << "" << QStringList{"English"} << QStringList{"english"}
            << "English" << QStringList{"Zelmora"};
        // The wanted German file does not exist, so English stays preselected.
        QTest::newRow("empty Languages folder")
            << Files{} << true << "German.lang.txt" << QStringList{"English"}
            << QStringList{"english"} << "English" << QStringList{"Zelmora"};
        // Sorting ignores case, giving Abkhazian, bulgarian, English, German; the lower-case
        // bulgarian gets the white flag xx because flag lookup is case-sensitive.
        QTest::newRow("sorted without regard to case, loaded one preselected")
            << Files{{"bulgarian.lang.txt", "{INFO:Translated By}Ivan\r\n"},
                     {"German.lang.txt", germanFile()},
                     {"Abkhazian.lang.txt", "{INFO:Translated By}X\r\n"}}
            << true << "German.lang.txt"
            << QStringList{"Abkhazian", "bulgarian", "English", "German"}
            << QStringList{"ab", "xx", "english", "de"} << "German"
            << QStringList{"Anna Weber", "Jonas Klein"};
        // A file named English.lang.txt is listed beside the built-in English rather than
        // replacing it.
        QTest::newRow("English.lang.txt listed twice, both with the English flag")
            << Files{{"English.lang.txt", "{INFO:Translated By}Someone\r\n"}} << true
            << "English.lang.txt" << QStringList{"English", "English"}
            << QStringList{"english", "english"} << "English" << QStringList{"Zelmora"};
        QTest::newRow("unknown name gets the white flag")
            << Files{{"Klingon.lang.txt", "{INFO:Translated By}Worf\r\n"}} << true
            << "Klingon.lang.txt" << QStringList{"English", "Klingon"}
            << QStringList{"english", "xx"} << "Klingon" << QStringList{"Worf"};
        // With no credit key in the file, the key text itself appears as the credit.
        QTest::newRow("no credit entry shows the key")
            << Files{{"Italian.lang.txt", "{Language}Lingua\r\n"}} << true << "Italian.lang.txt"
            << QStringList{"English", "Italian"} << QStringList{"english", "it"} << "Italian"
            << QStringList{"INFO:Translated By"};
        // The content starts with a UTF-8 byte order mark; " A ,\tB,C  " splits at the commas and
        // trims spaces and tabs, giving A, B and C.
        QTest::newRow("credit split at every comma, blanks and tabs stripped")
            << Files{{"French.lang.txt", "\xEF\xBB\xBF{INFO:Translated By} A ,\tB,C  \r\n"}} << true
            << "French.lang.txt" << QStringList{"English", "French"} << QStringList{"english", "fr"}
            << "French" << QStringList{"A", "B", "C"};
        // A file name without the .lang.txt ending gives an empty entry with the white flag,
        // sorted before English, and English is preselected.
        QTest::newRow("loaded file without .lang.txt: English preselected, empty entry listed")
            << Files{{"Germanlang.txt", germanFile()}} << true << "Germanlang.txt"
            << QStringList{"", "English"} << QStringList{"xx", "english"} << "English"
            << QStringList{"Zelmora"};
    }
    void opening()
    {
        QFETCH(Files, files);
        QFETCH(bool, withFolder);
        QFETCH(QString, wanted);
        QFETCH(QStringList, entries);
        QFETCH(QStringList, flags);
        QFETCH(QString, selected);
        QFETCH(QStringList, credit);

        setUpLanguages(files, wanted, withFolder);
        auto form = makeForm();
        QCOMPARE(entriesOf(*form), entries);
        QStringList gotFlags;
        for (int i = 0; i < list(*form)->count(); ++i)
            gotFlags.append(list(*form)->flagNameAt(i));
        QCOMPARE(gotFlags, flags);
        QCOMPARE(list(*form)->currentText(), selected);
        // The first equal entry is the one preselected.
        QCOMPARE(list(*form)->currentIndex(), int(entries.indexOf(selected)));
        QCOMPARE(creditBox(*form)->toPlainText(), credit.join(QLatin1Char('\n')));
        // languageAtOpen reports the entry preselected when the window opened, here the same as
        // the list's current text.
        QCOMPARE(languageAtOpen(), selected);

        // OK on the unchanged selection closes at once and stores nothing.
        form->show();
        okButton(*form)->click();
        QVERIFY(!form->isVisible());
        // Accepted shows that OK closed the dialog, as opposed to Escape, which the escape tests
        // expect to reject it.
        QCOMPARE(form->result(), int(QDialog::Accepted));
        QVERIFY(m_boxes.isEmpty());
        QVERIFY(m_stored.isEmpty());
        QCOMPARE(m_ended, 0);
    }

    // The flag table, entry by entry as the window's list compares them:
    // exactly and case-sensitively.
    void flagTable_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("flag");
        const char *const rows[][2] = {
            {"English", "english"},
            {"German", "de"},
            {"French", "fr"},
            {"Turkish", "tr"},
            {"Albanian", "al"},
            {"Arabic", "sa"},
            {"Bulgarian", "bg"},
            {"ChineseSimplified", "cn"},
            {"ChineseTraditional", "tw"},
            {"Czech", "cz"},
            {"Dutch", "nl"},
            {"Finnish", "fi"},
            {"Greek", "gr"},
            {"Hebrew", "il"},
            {"Hungarian", "hu"},
            {"Italian", "it"},
            {"Japanese", "jp"},
            {"Korean", "kr"},
            {"Persian", "ir"},
            {"Polish", "pl"},
            {"PortugueseBrazil", "br"},
            {"PortuguesePortugal", "pt"},
            {"Romanian", "ro"},
            {"Russian", "ru"},
            {"Slovenian", "si"},
            {"Spanish", "es"},
            {"Swedish", "se"},
            {"Ukrainian", "ua"},
            {"Vietnamese", "vi"},
            {"Slovak", "sk"},
            {"Abkhazian", "ab"},
            {"Norwegian", "no"},
            {"Catalan", "ca"},
            {"german", "xx"},
            {"English ", "xx"},
            {"", "xx"},
            {"Portuguese", "xx"},
            {"Chinese", "xx"},
        };
        // Brackets give every row a distinct, visible tag, so the empty name and "English " with
        // its trailing space do not collide with other rows.
        for (const auto &r : rows)
            QTest::newRow(qPrintable(QStringLiteral("[%1]").arg(QLatin1String(r[0]))))
                << QString::fromLatin1(r[0]) << QString::fromLatin1(r[1]);
    }
    void flagTable()
    {
        QFETCH(QString, entry);
        QFETCH(QString, flag);
        // Near-misses such as lower-case german, a trailing space or a bare Portuguese all fall
        // back to xx.
        QCOMPARE(flagNameFor(entry), flag);
    }

    // The window's texts come from the loaded language; language names and
    // the credit do not pass through it.
    void captionsAreTranslated()
    {
        setUpLanguages({{"German.lang.txt", germanFile()}}, QStringLiteral("German.lang.txt"));
        auto form = makeForm();
        // Each caption below is the German translation of its key in germanFile.
        QCOMPARE(form->windowTitle(), QStringLiteral("Sprache"));
        QCOMPARE(child<QLabel>(*form, "languageLabel")->text(),
                 QString::fromUtf8("Sprache der Oberfläche:"));
        QCOMPARE(child<QLabel>(*form, "creditLabel")->text(), QString::fromUtf8("Übersetzt von:"));
        QCOMPARE(okButton(*form)->text(), QStringLiteral("OK"));
        QCOMPARE(child<QLabel>(*form, "translationLink")->text(),
                 QString::fromUtf8("Bei der Übersetzung helfen"));
        QCOMPARE(child<QAction>(*form, "copyAction")->text(), QStringLiteral("Kopieren"));
        QCOMPARE(child<QAction>(*form, "selectAllAction")->text(),
                 QString::fromUtf8("Alles auswählen"));
        // Language names stay as file names, German not Deutsch, because they do not pass through
        // the catalogue.
        QCOMPARE(entriesOf(*form), (QStringList{"English", "German"}));
        // The maker's translation page, on https whatever the site's address says.
        const QUrl page(child<QLabel>(*form, "translationLink")->toolTip());
        QCOMPARE(page.scheme(), QStringLiteral("https"));
        // Only the host is taken from the FRAMELOOM_WEBSITE_URL macro; the scheme is checked
        // separately as https.
        QCOMPARE(page.host(), QUrl(QStringLiteral(FRAMELOOM_WEBSITE_URL)).host());
        QVERIFY(page.path().endsWith(QStringLiteral("/translation/")));
        // No doubled slash means the site address and the page path are joined without an empty
        // segment.
        QVERIFY(!page.path().contains(QStringLiteral("//")));

        // The credit follows the selection, read afresh from the file.
        list(*form)->setCurrentIndex(indexOf(*form, QStringLiteral("English")));
        QCOMPARE(creditBox(*form)->toPlainText(), QStringLiteral("Zelmora"));
        list(*form)->setCurrentIndex(indexOf(*form, QStringLiteral("German")));
        QCOMPARE(creditBox(*form)->toPlainText(), QStringLiteral("Anna Weber\nJonas Klein"));
    }

    // A listed file that cannot be read leaves the credit box empty.
    void unreadableCreditFile()
    {
        // Ghost.lang.txt is a dangling link, so it is listed but its credit cannot be read;
        // English stays loaded.
        setUpLanguages({{"Ghost.lang.txt", "->missing"}}, QString());
        auto form = makeForm();
        QCOMPARE(entriesOf(*form), (QStringList{"English", "Ghost"}));
        list(*form)->setCurrentIndex(indexOf(*form, QStringLiteral("Ghost")));
        QCOMPARE(creditBox(*form)->toPlainText(), QString());
    }

    // OK after a changed selection: the question, and what each answer does.
    void okWithChangedSelection_data()
    {
        QTest::addColumn<QString>("loaded");
        QTest::addColumn<QString>("choose");
        // The answer indexes the button list checked below: 0 is Yes, 1 is No.
        QTest::addColumn<int>("answer"); // index of the pressed button, -1 closed
        QTest::addColumn<QString>("stored");

        QTest::newRow("No") << ""
                            << "German" << 1 << "";
        QTest::newRow("closed without answer") << ""
                                               << "German" << -1 << "";
        QTest::newRow("Yes stores the file name") << ""
                                                  << "German" << 0 << "German.lang.txt";
        // English has no file of its own in this folder, yet Yes still stores the name
        // English.lang.txt.
        QTest::newRow("Yes on English stores English.lang.txt")
            << "German.lang.txt"
            << "English" << 0 << "English.lang.txt";
    }
    void okWithChangedSelection()
    {
        QFETCH(QString, loaded);
        QFETCH(QString, choose);
        QFETCH(int, answer);
        QFETCH(QString, stored);

        setUpLanguages({{"German.lang.txt", germanFile()}}, loaded);
        auto form = makeForm();
        // The path contains a space; the script written later must equal posixRestartScript for
        // exactly this path.
        form->setExecutable(QStringLiteral("/opt/my app/frameloom"));
        form->show();
        list(*form)->setCurrentIndex(indexOf(*form, choose));
        // One answer for the single restart question the changed selection raises.
        m_answers = {answer};
        okButton(*form)->click();

        QCOMPARE(m_boxes.size(), 1);
        const MessageRequest &q = m_boxes.first();
        // Only two loaded values occur in the rows, empty or German.lang.txt, so a non-empty value
        // means the question is in German.
        const bool german = !loaded.isEmpty();
        QCOMPARE(q.icon, MsgIcon::Question);
        QCOMPARE(q.text, german ? QStringLiteral("Programm neu starten?")
                                : QStringLiteral("Restart Application?"));
        QCOMPARE(q.title,
                 german ? QString::fromUtf8("Bestätigung") : QStringLiteral("Confirmation"));
        QCOMPARE(q.buttons, (german ? QStringList{"Ja", "Nein"} : QStringList{"Yes", "No"}));
        // Yes is the default button and Escape presses No.
        QCOMPARE(q.defaultButton, 0);
        QCOMPARE(q.escapeButton, 1);

        const QString script = dataFolder() + restartScriptName();
        // An empty expected value covers No and a closed box: the window stays open with the new
        // selection, and nothing is stored, written or run.
        if (stored.isEmpty()) {
            QVERIFY(m_stored.isEmpty());
            QVERIFY(form->isVisible());
            QCOMPARE(list(*form)->currentText(), choose);
            QVERIFY(m_shell.isEmpty());
            QVERIFY(!QFile::exists(script));
            QCOMPARE(m_ended, 0);
            return;
        }
        QCOMPARE(m_stored, QStringList{stored});
        QFile f(script);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // The script is compared byte for byte with posixRestartScript for the executable set
        // above.
        QCOMPARE(f.readAll(), posixRestartScript(QStringLiteral("/opt/my app/frameloom")));
        QCOMPARE(m_shell.size(), 1);
        QCOMPARE(m_shell.first().kind, ShellRequest::StartDetached);
        // The script runs through /bin/sh as a detached process started in the data folder, and
        // the end callback fires exactly once.
        QCOMPARE(m_shell.first().target, QStringLiteral("/bin/sh"));
        QCOMPARE(m_shell.first().arguments, QStringList{script});
        QCOMPARE(m_shell.first().workingFolder, dataFolder());
        QCOMPARE(m_ended, 1);
        QVERIFY(!form->isVisible());
    }

    // No, then Escape: nothing stored, the program goes on.
    void noThenEscape()
    {
        setUpLanguages({{"German.lang.txt", germanFile()}}, QString());
        auto form = makeForm();
        form->show();
        list(*form)->setCurrentIndex(indexOf(*form, QStringLiteral("German")));
        // No keeps the window open; the Escape that follows rejects it.
        m_answers = {1};
        okButton(*form)->click();
        QVERIFY(form->isVisible());
        QTest::keyClick(okButton(*form), Qt::Key_Escape);
        QVERIFY(!form->isVisible());
        QCOMPARE(form->result(), int(QDialog::Rejected));
        QVERIFY(m_stored.isEmpty());
        QVERIFY(m_shell.isEmpty());
        QCOMPARE(m_ended, 0);
        // Neither answer nor Escape may leave a restart script behind.
        QVERIFY(!QFile::exists(dataFolder() + restartScriptName()));
    }

    // Escape closes from each of the three controls; the window itself does
    // not act on it.
    void escape_data()
    {
        QTest::addColumn<QString>("control");
        QTest::addColumn<bool>("closes");
        QTest::newRow("list") << "languageList" << true;
        QTest::newRow("OK button") << "okButton" << true;
        QTest::newRow("credit box") << "creditBox" << true;
        // Escape sent to the dialog widget itself is expected not to close it.
        QTest::newRow("window") << "window" << false;
    }
    void escape()
    {
        QFETCH(QString, control);
        QFETCH(bool, closes);
        setUpLanguages({{"German.lang.txt", germanFile()}}, QString());
        auto form = makeForm();
        form->show();
        QWidget *target = control == QLatin1String("window")
                              ? form.get()
                              : child<QWidget>(*form, qPrintable(control));
        // A changed selection shows that Escape discards it without asking, as the empty m_boxes
        // check confirms.
        list(*form)->setCurrentIndex(indexOf(*form, QStringLiteral("German")));
        QTest::keyClick(target, Qt::Key_Escape);
        QCOMPARE(!form->isVisible(), closes);
        QVERIFY(m_stored.isEmpty());
        QVERIFY(m_boxes.isEmpty());
    }

    // The script cannot be written: the choice stays stored, the error is
    // shown and the program keeps running.
    void scriptNotWritable()
    {
        setUpLanguages({{"German.lang.txt", germanFile()}}, QString());
        // A regular file named blocker stands where the data folder should be, so no script can be
        // created beneath it.
        const QString blocker = m_tmp.filePath(QStringLiteral("blocker"));
        QFile b(blocker);
        QVERIFY(b.open(QIODevice::WriteOnly));
        b.close();
        setDataFolder(blocker + QLatin1Char('/'));
        auto form = makeForm();
        form->show();
        list(*form)->setCurrentIndex(indexOf(*form, QStringLiteral("German")));
        m_answers = {0};
        okButton(*form)->click();
        // The choice is stored before the script is attempted, so it survives the failure.
        QCOMPARE(m_stored, QStringList{"German.lang.txt"});
        // Two boxes: the restart question first, then the error naming the script file.
        QCOMPARE(m_boxes.size(), 2);
        QCOMPARE(m_boxes.at(1).icon, MsgIcon::Error);
        QVERIFY(m_boxes.at(1).text.contains(restartScriptName()));
        QVERIFY(m_shell.isEmpty());
        QCOMPARE(m_ended, 0);
        QVERIFY(form->isVisible());
    }

    // A choice stored during the run is not shown before the restart: every
    // opening preselects the loaded language again.
    void reopeningPreselectsLoadedLanguage()
    {
        setUpLanguages({{"German.lang.txt", germanFile()}}, QStringLiteral("German.lang.txt"));
        {
            auto first = makeForm();
            first->show();
            list(*first)->setCurrentIndex(indexOf(*first, QStringLiteral("English")));
            // Yes stores English; since the end callback only counts, the program keeps running
            // and the second window opens in the same run.
            m_answers = {0};
            okButton(*first)->click();
            QCOMPARE(m_stored, QStringList{"English.lang.txt"});
        }
        auto second = makeForm();
        QCOMPARE(list(*second)->currentText(), QStringLiteral("German"));
        QCOMPARE(languageAtOpen(), QStringLiteral("German"));
    }

    void linkOpensTranslationPage()
    {
        // No Languages folder, so the window is in English.
        setUpLanguages({}, QString(), false);
        auto form = makeForm();
        form->show();
        // A left click on the label opens the page through the shell hook; the recorded address
        // equals both translationPageAddress and the label's tooltip.
        QTest::mouseClick(child<QLabel>(*form, "translationLink"), Qt::LeftButton);
        QCOMPARE(m_shell.size(), 1);
        QCOMPARE(m_shell.first().kind, ShellRequest::OpenUrl);
        QCOMPARE(m_shell.first().target, LanguageWindow::translationPageAddress());
        QCOMPARE(m_shell.first().target, child<QLabel>(*form, "translationLink")->toolTip());
        QVERIFY(m_shell.first().target.startsWith(QStringLiteral("https://")));
    }

    // At its designed size in English; larger in a language whose texts are
    // three times as long; no text cut in either.
    void sizeAndCutTexts()
    {
        setUpLanguages({}, QString(), false);
        {
            auto form = makeForm();
            form->show();
            // Waiting until the window is exposed lets the layout settle before sizes are
            // compared.
            QVERIFY(QTest::qWaitForWindowExposed(form.get()));
            QCOMPARE(form->size(),
                     QSize(LanguageWindow::DesignWidth, LanguageWindow::DesignHeight));
            // cutControls names every control whose text does not fit; the names become the
            // failure message.
            const QStringList cut = textfit::cutControls(form.get());
            QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QStringLiteral("; "))));
        }
        // Loads a long language for the five listed captions from the long folder; windows built
        // after this point use it.
        QVERIFY(textfit::loadLongLanguage(m_tmp.filePath(QStringLiteral("long")),
                                          {"Language", "User Interface Language:", "Translated by:",
                                           "OK", "Contribute to Translation"}));
        auto form = makeForm();
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        const QStringList cut = textfit::cutControls(form.get());
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QStringLiteral("; "))));
        QVERIFY(form->width() > LanguageWindow::DesignWidth);
        // The list and the credit box keep their designed sizes at least.
        QVERIFY(list(*form)->width() >= 355);
        QVERIFY(creditBox(*form)->height() >= 151);
    }

    void copyAndSelectAll()
    {
        setUpLanguages({{"German.lang.txt", germanFile()}}, QStringLiteral("German.lang.txt"));
        auto form = makeForm();
        // The credit box's context menu holds exactly these two actions, in this order.
        QCOMPARE(child<QMenu>(*form, "creditMenu")->actions(),
                 (QList<QAction *>{child<QAction>(*form, "copyAction"),
                                   child<QAction>(*form, "selectAllAction")}));
        QApplication::clipboard()->setText(QStringLiteral("before"));
        child<QAction>(*form, "copyAction")
            ->trigger(); // nothing selected: the clipboard keeps its text
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("before"));
        // Select All then Copy puts the whole credit text, one name per line, on the clipboard.
        child<QAction>(*form, "selectAllAction")->trigger();
        child<QAction>(*form, "copyAction")->trigger();
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("Anna Weber\nJonas Klein"));
    }
};

// QTEST_MAIN creates the application object the widgets need and runs every private slot as a
// test; the moc include is required because the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(TestLanguageWindow)
#include "test_languagewindow.moc"
