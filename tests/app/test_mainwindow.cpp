#include "app/datafolder.h"
#include "app/inisettings.h"
#include "app/tappform.h"
#include "localisation/catalogue.h"
#include "platform/filedialogs.h"
#include "platform/messageboxes.h"
#include "platform/shell.h"
#include "videolist/videolistmodel.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

using namespace fl;

namespace {

// A drop as the window receives it: the drag enters, then it is dropped.
// Delivered straight to the window: the application routes a drop only to
// the target of a drag that the platform is really running.
void dropUrls(QWidget *target, const QList<QUrl> &urls)
{
    QMimeData mime;
    mime.setUrls(urls);
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    static_cast<QObject *>(target)->event(&enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    static_cast<QObject *>(target)->event(&drop);
    QVERIFY(drop.isAccepted());
}

void touch(const QString &path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY2(f.open(QIODevice::WriteOnly), qPrintable(path));
}

} // namespace

class TestMainWindow : public QObject
{
    Q_OBJECT

    QTemporaryDir *m_data = nullptr;
    QList<ShellRequest> m_shell;
    QList<MessageRequest> m_boxes;
    int m_answer = -1;

    QString settingsPath() const { return m_data->filePath(QStringLiteral("settings.ini")); }

    QByteArray settingsFile() const
    {
        QFile f(settingsPath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    void writeSettings(const QByteArray &content)
    {
        QFile f(settingsPath());
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
    }

    // Opens the store as start-up does, then builds the window.
    std::unique_ptr<TAppForm> makeWindow()
    {
        AppSettings().open(settingsPath());
        return std::make_unique<TAppForm>();
    }

private slots:
    void init()
    {
        m_data = new QTemporaryDir;
        setDataFolder(m_data->path());
        LoadLanguage(QString(), QStringLiteral("/nonexistent"), 0);
        m_shell.clear();
        m_boxes.clear();
        Shell::setHook([this](const ShellRequest &r) {
            m_shell.append(r);
            return true;
        });
        MessageBoxes::setHook([this](const MessageRequest &r) {
            m_boxes.append(r);
            return m_answer;
        });
    }
    void cleanup()
    {
        FileDialogs::setHook({});
        delete m_data;
    }

    void freshStartDefaults()
    {
        auto w = makeWindow();
        QCOMPARE(w->windowTitle(), QStringLiteral("ZELMORA - Frameloom"));
        QCOMPARE(w->PageControl1->currentIndex(), 0);
        QCOMPARE(w->PageControl1->tabText(0), QStringLiteral("Videos [0]"));
        QCOMPARE(w->PageControl1->tabText(1), QStringLiteral("Options"));
        QCOMPARE(w->actionText(), QStringLiteral("Resize and Create Copies"));
        QCOMPARE(w->destinationText(), QStringLiteral("Same Folder as Original"));
        QVERIFY(w->ComboBoxDestination->isEnabled());
        QVERIFY(w->ButtonBrowse->isEnabled());
        QVERIFY(w->Label6->isHidden());
        QVERIFY(w->RadioButton1->isHidden() && w->RadioButton2->isHidden());
        QVERIFY(w->sendToRecycleBin());
        QVERIFY(w->IncludeSubfolders1->isChecked());
        QVERIFY(w->UpdateNotifications1->isChecked() && !w->UpdateNotifications1->isEnabled());
        QVERIFY(!QFile::exists(settingsPath())); // start-up writes nothing new
    }

    void restoredOptions_data()
    {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<bool>("resizeOriginal");
        QTest::addColumn<bool>("deletePermanently");
        QTest::addColumn<bool>("destinationIsFolder");
        QTest::newRow("resize original")
            << QByteArray("[Settings]\r\nAction=ResizeOriginal\r\n") << true << false << false;
        QTest::newRow("other letter case counts as copies")
            << QByteArray("[Settings]\r\nAction=resizeoriginal\r\n") << false << false << false;
        QTest::newRow("delete permanently")
            << QByteArray(
                   "[Settings]\r\nAction=ResizeOriginal\r\nOriginalFiles=DeletePermanently\r\n")
            << true << true << false;
        QTest::newRow("existing destination")
            << QByteArray("[Settings]\r\nDestination=@DIR@\r\n") << false << false << true;
        QTest::newRow("destination deleted since")
            << QByteArray("[Settings]\r\nDestination=/no/such/folder\r\n") << false << false
            << false;
    }
    void restoredOptions()
    {
        QFETCH(QByteArray, ini);
        QFETCH(bool, resizeOriginal);
        QFETCH(bool, deletePermanently);
        QFETCH(bool, destinationIsFolder);
        QTemporaryDir out;
        ini.replace("@DIR@", out.path().toUtf8());
        writeSettings(ini);
        auto w = makeWindow();
        QCOMPARE(w->actionText(), resizeOriginal ? QStringLiteral("Resize Original")
                                                 : QStringLiteral("Resize and Create Copies"));
        QCOMPARE(w->ComboBoxDestination->isEnabled(), !resizeOriginal);
        QCOMPARE(w->ButtonBrowse->isEnabled(), !resizeOriginal);
        QCOMPARE(w->Label6->isHidden(), !resizeOriginal);
        QCOMPARE(w->RadioButton2->isChecked(), deletePermanently);
        QCOMPARE(w->destinationText(),
                 destinationIsFolder ? out.path() : QStringLiteral("Same Folder as Original"));
    }

    void actionSwitchStoresAndShows()
    {
        auto w = makeWindow();
        w->show();
        QSignalSpy activated(w->ComboBoxAction, &QComboBox::activated);
        w->ComboBoxAction->setCurrentIndex(0);
        emit w->ComboBoxAction->activated(0);
        QVERIFY(!w->ComboBoxDestination->isEnabled());
        QVERIFY(!w->Label6->isHidden() && !w->RadioButton1->isHidden());
        QVERIFY(settingsFile().contains("Action=ResizeOriginal\r\n"));
        w->ComboBoxAction->setCurrentIndex(1);
        emit w->ComboBoxAction->activated(1);
        QVERIFY(w->ComboBoxDestination->isEnabled());
        QVERIFY(w->Label6->isHidden() && w->RadioButton2->isHidden());
        QVERIFY(settingsFile().contains("Action=CreateCopies\r\n"));

        w->RadioButton2->click();
        QVERIFY(settingsFile().contains("OriginalFiles=DeletePermanently\r\n"));
        w->RadioButton1->click();
        QVERIFY(settingsFile().contains("OriginalFiles=SendToRecycleBin\r\n"));
    }

    void typedDestinationIsSavedPerKeystroke()
    {
        auto w = makeWindow();
        w->show();
        QLineEdit *edit = w->ComboBoxDestination->lineEdit();
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Delete);
        QVERIFY(settingsFile().contains("Destination=\r\n"));
        QString typed;
        for (const QChar c : QStringLiteral("/out dir")) {
            QTest::keyClick(edit, c.toLatin1());
            typed += c;
            QVERIFY2(settingsFile().contains("Destination=" + typed.toUtf8() + "\r\n"),
                     settingsFile().constData());
        }
    }

    void browse()
    {
        auto w = makeWindow();
        QList<FileDialogRequest> asked;
        QStringList answer;
        FileDialogs::setHook([&](const FileDialogRequest &r) {
            asked.append(r);
            return answer;
        });
        w->ButtonBrowse->click(); // cancelled
        QCOMPARE(w->destinationText(), QStringLiteral("Same Folder as Original"));
        QVERIFY(!QFile::exists(settingsPath()));
        QCOMPARE(asked.last().title, QStringLiteral("Select folder:"));
        QCOMPARE(asked.last().okLabel, QStringLiteral("Select"));
        QVERIFY(!asked.last().multiple);

        answer = {QStringLiteral("/tmp/chosen")};
        w->ButtonBrowse->click();
        QCOMPARE(w->destinationText(), QStringLiteral("/tmp/chosen"));
        QVERIFY(settingsFile().contains("Destination=/tmp/chosen\r\n"));
        // Add Folder starts where Browse ended.
        answer = {};
        w->ButtonFolder->click();
        QCOMPARE(asked.last().startFolder, QStringLiteral("/tmp/chosen"));
        QVERIFY(asked.last().multiple);
    }

    void nextNeedsAVideo()
    {
        auto w = makeWindow();
        const int beeps = beepCount();
        w->ButtonNext->click();
        QCOMPARE(w->PageControl1->currentIndex(), 0);
        QCOMPARE(beepCount(), beeps + 1);
        w->addPathsFromOutside({QStringLiteral("/v/clip.mp4")});
        w->ButtonNext->click();
        QCOMPARE(w->PageControl1->currentIndex(), 1);
        w->ButtonBack->click();
        QCOMPARE(w->PageControl1->currentIndex(), 0);
    }

    void listCommands()
    {
        auto w = makeWindow();
        w->show();
        w->addPathsFromOutside({"/v/0.mp4", "/v/1.mp4", "/v/2.mp4", "/v/3.mp4", "/v/4.mp4"});
        QCOMPARE(w->PageControl1->tabText(0), QStringLiteral("Videos [5]"));
        QItemSelectionModel *sel = w->ListView1->selectionModel();
        for (int r : {4, 1, 3})
            sel->select(w->videoList()->index(r, 0),
                        QItemSelectionModel::Select | QItemSelectionModel::Rows);

        w->Open1Click(); // the lowest selected row
        QCOMPARE(m_shell.last().kind, ShellRequest::OpenPath);
        QCOMPARE(m_shell.last().target, QStringLiteral("/v/1.mp4"));

        QTest::keyClick(w->ListView1, Qt::Key_Delete);
        QCOMPARE(w->videoList()->count(), 2);
        QCOMPARE(w->videoList()->name(0), QStringLiteral("/v/0.mp4"));
        QCOMPARE(w->videoList()->name(1), QStringLiteral("/v/2.mp4"));
        QCOMPARE(w->PageControl1->tabText(0), QStringLiteral("Videos [2]"));

        QTest::keyClick(w->ListView1, Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(sel->selectedRows().size(), 0);
        QTest::keyClick(w->ListView1, Qt::Key_A, Qt::ControlModifier);
        QCOMPARE(sel->selectedRows().size(), 2);

        // During a run the list may only grow.
        w->videoList()->setRunActive(true);
        w->Delete1Click();
        w->Clear1Click();
        QCOMPARE(w->videoList()->count(), 2);
        w->videoList()->setRunActive(false);
        w->Clear1Click();
        QCOMPARE(w->PageControl1->tabText(0), QStringLiteral("Videos [0]"));

        m_shell.clear();
        w->Open1Click(); // nothing selected: nothing happens
        w->Properties1Click();
        QVERIFY(m_shell.isEmpty());
    }

    void drop_data()
    {
        QTest::addColumn<bool>("subfolders");
        QTest::addColumn<QStringList>("expected"); // relative to the temporary folder
        QTest::newRow("with subfolders")
            << true << QStringList{"tree/a.mp4", "tree/sub/b.avi", "clip.MP4", "movie.mp4/c.mp4"};
        QTest::newRow("without subfolders")
            << false << QStringList{"tree/a.mp4", "clip.MP4", "movie.mp4/c.mp4"};
    }
    void drop()
    {
        QFETCH(bool, subfolders);
        QFETCH(QStringList, expected);
        QTemporaryDir dir;
        for (const char *rel : {"tree/a.mp4", "tree/sub/b.avi", "tree/skip.txt", "clip.MP4",
                                "clip.mkv", "movie.mp4/c.mp4"})
            touch(dir.filePath(QString::fromLatin1(rel)));

        auto w = makeWindow();
        w->show();
        w->IncludeSubfolders1->setChecked(subfolders);
        w->PageControl1->setCurrentIndex(1);
        dropUrls(w.get(), {QUrl::fromLocalFile(dir.filePath("tree")),
                           QUrl::fromLocalFile(dir.filePath("clip.MP4")),
                           QUrl::fromLocalFile(dir.filePath("clip.mkv")),
                           QUrl::fromLocalFile(dir.filePath("movie.mp4"))});

        QStringList got;
        for (int i = 0; i < w->videoList()->count(); ++i)
            got.append(QDir(dir.path()).relativeFilePath(w->videoList()->name(i)));
        QCOMPARE(got, expected);
        QCOMPARE(w->PageControl1->currentIndex(), 0);
        QCOMPARE(w->PageControl1->tabText(0), QStringLiteral("Videos [%1]").arg(expected.size()));
    }

    void longDroppedPathIsUsedWhole()
    {
        QTemporaryDir dir;
        const QString longName =
            dir.filePath(QString(200, QLatin1Char('d')) + QLatin1Char('/') +
                         QString(120, QLatin1Char('v')) + QStringLiteral(".mp4"));
        touch(longName);
        auto w = makeWindow();
        w->show();
        dropUrls(w.get(), {QUrl::fromLocalFile(longName)});
        QCOMPARE(w->videoList()->count(), 1);
        QCOMPARE(w->videoList()->name(0), longName);
    }

    void addFilesTakesEverythingChosen()
    {
        auto w = makeWindow();
        QList<FileDialogRequest> asked;
        QStringList answer{QStringLiteral("/v/notes.txt"), QStringLiteral("/v/a.mp4")};
        FileDialogs::setHook([&](const FileDialogRequest &r) {
            asked.append(r);
            return answer;
        });
        w->ButtonFiles->click();
        QCOMPARE(asked.size(), 1);
        QVERIFY(asked.first().filters.first().startsWith(QStringLiteral("Video Files (")));
        QVERIFY(asked.first().filters.at(1).startsWith(QStringLiteral("All Files")));
        QCOMPARE(w->videoList()->count(), 2);
        QCOMPARE(w->videoList()->name(0), QStringLiteral("/v/notes.txt"));
        answer.clear();
        w->ButtonFiles->click(); // cancelled
        QCOMPARE(w->videoList()->count(), 2);
    }

    void onlineHelpAddress()
    {
        auto w = makeWindow();
        for (QAction *a : w->findChildren<QAction *>()) {
            if (a->shortcut() == QKeySequence(Qt::Key_F1))
                a->trigger();
        }
        QCOMPARE(m_shell.size(), 1);
        QCOMPARE(m_shell.first().kind, ShellRequest::OpenUrl);
        QCOMPARE(m_shell.first().target, QStringLiteral("http://") +
                                             QStringLiteral(FRAMELOOM_SERVICE_HOST) +
                                             QStringLiteral("/help/frameloom/"));
    }

    void resetToDefaults_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("restarted");
        QTest::newRow("No") << 1 << false;
        QTest::newRow("closed") << -1 << false;
        QTest::newRow("Yes") << 0 << true;
    }
    void resetToDefaults()
    {
        QFETCH(int, answer);
        QFETCH(bool, restarted);
        writeSettings("[Settings]\r\nAction=ResizeOriginal\r\n");
        auto w = makeWindow();
        m_answer = answer;
        QAction *reset = nullptr;
        for (QAction *a : w->findChildren<QAction *>()) {
            if (a->text() == QStringLiteral("Reset to Defaults..."))
                reset = a;
        }
        QVERIFY(reset);
        reset->trigger();
        QCOMPARE(m_boxes.size(), 1);
        QCOMPARE(m_boxes.first().title, QStringLiteral("Confirmation"));
        QCOMPARE(m_boxes.first().text, QStringLiteral("Restart Application?"));
        QCOMPARE(m_boxes.first().buttons, (QStringList{"Yes", "No"}));
        QCOMPARE(QFile::exists(settingsPath()), !restarted);
        QCOMPARE(m_shell.size(), restarted ? 1 : 0);
        if (restarted) {
            QCOMPARE(m_shell.first().kind, ShellRequest::StartDetached);
            QCOMPARE(m_shell.first().target, QCoreApplication::applicationFilePath());
        }
        m_answer = -1;
    }

    void longTranslationShrinksLabel()
    {
        QLabel label(QStringLiteral("Ursprüngliche Dateien und noch mehr Text:"));
        QFont f = label.font();
        f.setPointSize(12);
        label.setFont(f);
        label.adjustSize();
        QVERIFY(label.width() > 105);
        TAppForm::ShrinkToMaximumFontSize(&label, 105);
        QVERIFY(QFontMetrics(label.font()).horizontalAdvance(label.text()) <= 105 ||
                label.font().pointSize() == 1);
        QVERIFY(label.font().pointSize() < 12);

        QLabel fits(QStringLiteral("Action:"));
        const QFont before = fits.font();
        TAppForm::ShrinkToMaximumFontSize(&fits, 105);
        QCOMPARE(fits.font(), before);
    }
};

QTEST_MAIN(TestMainWindow)
#include "test_mainwindow.moc"
