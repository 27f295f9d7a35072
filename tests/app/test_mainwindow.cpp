/*
 * Drives the main window under Qt Test. Before each test, init gives it a fresh temporary data
 * folder with no settings.ini and the English captions, and replaces the shell and message-box
 * hooks with recorders that log every request into m_shell and m_boxes. A test usually writes
 * settings.ini first and then calls makeWindow, which opens the store on that file before the
 * window is built. It then works the controls, found by object name, and checks what runOptions
 * reports and what settings.ini holds afterwards. Data-driven tests pair each _data function's
 * rows with the test body through QFETCH.
 */
#include "app/mainwindow.h"
#include "core/datafolder.h"
#include "core/inisettings.h"
#include "localisation/catalogue.h"
#include "platform/filedialogs.h"
#include "platform/messageboxes.h"
#include "platform/shell.h"
#include "videolist/videoadding.h"
#include "videolist/videolistmodel.h"

#include <QAbstractButton>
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
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>

using namespace fl;

namespace {

// A drop as the window receives it: the drag enters, then it is dropped.
// Delivered straight to the window: the application routes a drop only to
// the target of a drag that the platform is really running.
void dropUrls(QWidget *target, const QList<QUrl> &urls)
{
    // Both events point at this one stack object. It outlives them because each event is handled
    // before event() returns.
    QMimeData mime;
    mime.setUrls(urls);
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    // The cast reaches the public QObject::event, because QWidget::event is protected. Virtual
    // dispatch still lands in the window's own handler.
    static_cast<QObject *>(target)->event(&enter);
    // Without an accepted drag-enter, a real drag would never deliver the drop, so this step is
    // checked on its own and not just assumed.
    QVERIFY(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    static_cast<QObject *>(target)->event(&drop);
    QVERIFY(drop.isAccepted());
}

// A control of the window by its object name; the test fails when it is missing.
template <typename T> T *child(const std::unique_ptr<MainWindow> &w, const char *name)
{
    // findChild searches the whole widget tree by object name. qFatal ends the run outright,
    // because QVERIFY only works in functions that return void and this one returns a pointer.
    T *c = w->findChild<T *>(QString::fromLatin1(name));
    if (!c)
        qFatal("the main window has no %s", name);
    return c;
}

// Makes an empty file, creating any missing parent folders first. The file closes when f goes out
// of scope.
void touch(const QString &path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY2(f.open(QIODevice::WriteOnly), qPrintable(path));
}

} // namespace

// m_data is created in init and deleted in cleanup, so every test gets its own settings and
// language folder. m_answer is what the message-box hook returns as the pressed button: an index
// into the request's buttons, or -1 for a box closed without a choice.
class TestMainWindow : public QObject
{
    Q_OBJECT

    QTemporaryDir *m_data = nullptr;
    QList<ShellRequest> m_shell;
    QList<MessageRequest> m_boxes;
    int m_answer = -1;

    // The path lies inside the per-test folder, so a settings file never carries over from one
    // test to the next.
    QString settingsPath() const { return m_data->filePath(QStringLiteral("settings.ini")); }

    QByteArray settingsFile() const
    {
        QFile f(settingsPath());
        // A missing file reads as empty, so contains() checks fail cleanly instead of erroring,
        // and an exact comparison with expected content fails too.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // WriteOnly truncates, so the file holds exactly the given bytes. Callers write before
    // makeWindow, because the window is expected to show what the file held when it was built.
    void writeSettings(const QByteArray &content)
    {
        QFile f(settingsPath());
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
    }

    // Opens the store as start-up does, then builds the window.
    std::unique_ptr<MainWindow> makeWindow()
    {
        // The store is reopened on the same path for every window. A second window built later in
        // the same test therefore reads whatever the first one stored, as a later start of the
        // application would.
        appSettings().open(settingsPath());
        return std::make_unique<MainWindow>();
    }

private slots:
    void init()
    {
        // setDataFolder points the application's data folder at the temporary one. Settings and
        // language files made by a test land there and are removed in cleanup.
        m_data = new QTemporaryDir;
        setDataFolder(m_data->path());
        // No language name and a folder that does not exist, so captions stay in the English the
        // tests compare against. loadTestLanguage replaces this for the tests that need translated
        // texts.
        loadLanguage(QString(), QStringLiteral("/nonexistent"), 0);
        m_shell.clear();
        m_boxes.clear();
        // Each request is kept and reported as done. Tests then read m_shell to see what would
        // have been opened or started.
        Shell::setHook([this](const ShellRequest &r) {
            m_shell.append(r);
            return true;
        });
        // Whatever m_answer holds at the moment the box is raised becomes the answer, so a test
        // sets it before triggering the action that asks.
        MessageBoxes::setHook([this](const MessageRequest &r) {
            m_boxes.append(r);
            return m_answer;
        });
    }
    void cleanup()
    {
        // Only the file-dialog hook is cleared here. The shell and message-box hooks are replaced
        // in the next init, and their lambdas capture the test object, which lives for the whole
        // run.
        FileDialogs::setHook({});
        // Deleting the QTemporaryDir removes the folder, together with settings.ini and any
        // language files.
        delete m_data;
    }

    // No settings.ini is written, so every value checked here is the window's own default.
    void freshStartDefaults()
    {
        auto w = makeWindow();
        QCOMPARE(w->windowTitle(), QStringLiteral("ZELMORA - Frameloom"));
        QCOMPARE(child<QTabWidget>(w, "pages")->currentIndex(), 0);
        QCOMPARE(child<QTabWidget>(w, "pages")->tabText(0), QStringLiteral("Videos [0]"));
        QCOMPARE(child<QTabWidget>(w, "pages")->tabText(1), QStringLiteral("Options"));
        const RunOptions o = w->runOptions();
        QCOMPARE(o.action, ResultAction::CreateCopies);
        QCOMPARE(child<QComboBox>(w, "actionBox")->currentText(),
                 QStringLiteral("Resize and Create Copies"));
        QVERIFY(o.sameFolder);
        QCOMPARE(o.destination, QString());
        QCOMPARE(child<QComboBox>(w, "destinationBox")->currentText(),
                 QStringLiteral("Same Folder as Original"));
        QCOMPARE(o.upscaleOn, UpscaleOn::Automatic);
        QCOMPARE(o.scale, 2);
        QVERIFY(child<QAction>(w, "scale2")->isChecked());
        QCOMPARE(o.codec, VideoCodec::H264);
        QCOMPARE(child<QComboBox>(w, "codecBox")->currentText(),
                 QStringLiteral("H.264 (plays everywhere)"));
        QCOMPARE(o.quality, Quality::High);
        QCOMPARE(child<QComboBox>(w, "qualityBox")->currentText(), QStringLiteral("High"));
        QCOMPARE(o.deinterlace, Deinterlace::Automatic);
        QCOMPARE(child<QComboBox>(w, "deinterlaceBox")->currentText(), QStringLiteral("Automatic"));
        QVERIFY(child<QComboBox>(w, "destinationBox")->isEnabled());
        QVERIFY(child<QPushButton>(w, "browseButton")->isEnabled());
        QVERIFY(child<QLabel>(w, "originalsLabel")->isHidden());
        QVERIFY(child<QRadioButton>(w, "recycleBinOption")->isHidden() &&
                child<QRadioButton>(w, "deletePermanentlyOption")->isHidden());
        QVERIFY(o.sendToRecycleBin);
        QVERIFY(child<QAction>(w, "includeSubfoldersAction")->isChecked());
        // Update notifications are shown ticked but cannot be changed.
        QVERIFY(w->updateNotificationsAction()->isChecked() &&
                !w->updateNotificationsAction()->isEnabled());
        // Reading defaults must not create the file. A later test can then tell a stored choice
        // from no choice at all.
        QVERIFY(!QFile::exists(settingsPath())); // start-up writes nothing new
    }

    void restoredOptions_data()
    {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<bool>("resizeOriginal");
        QTest::addColumn<bool>("deletePermanently");
        QTest::addColumn<bool>("destinationIsFolder");
        // Values in the Action key are matched with letter case. The next row, written in lower
        // case, therefore falls back to creating copies, unlike the codec and quality names in
        // restoredChoices.
        QTest::newRow("resize original")
            << QByteArray("[Settings]\r\nAction=ResizeOriginal\r\n") << true << false << false;
        QTest::newRow("other letter case counts as copies")
            << QByteArray("[Settings]\r\nAction=resizeoriginal\r\n") << false << false << false;
        QTest::newRow("delete permanently")
            << QByteArray(
                   "[Settings]\r\nAction=ResizeOriginal\r\nOriginalFiles=DeletePermanently\r\n")
            << true << true << false;
        // @DIR@ is a placeholder. restoredOptions replaces it with a folder it has just created,
        // so the stored destination exists.
        QTest::newRow("existing destination")
            << QByteArray("[Settings]\r\nDestination=@DIR@\r\n") << false << false << true;
        // A destination that no longer exists is dropped in favour of the original's folder.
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
        // Each row's settings are completed only here, because the folder exists only for this
        // test's lifetime.
        ini.replace("@DIR@", out.path().toUtf8());
        writeSettings(ini);
        auto w = makeWindow();
        const RunOptions o = w->runOptions();
        QCOMPARE(o.action,
                 resizeOriginal ? ResultAction::ResizeOriginal : ResultAction::CreateCopies);
        // The destination controls are usable only while copies are made. The originals label is
        // shown only while originals are resized.
        QCOMPARE(child<QComboBox>(w, "destinationBox")->isEnabled(), !resizeOriginal);
        QCOMPARE(child<QPushButton>(w, "browseButton")->isEnabled(), !resizeOriginal);
        QCOMPARE(child<QLabel>(w, "originalsLabel")->isHidden(), !resizeOriginal);
        QCOMPARE(child<QRadioButton>(w, "deletePermanentlyOption")->isChecked(), deletePermanently);
        QCOMPARE(o.sendToRecycleBin, !deletePermanently);
        QCOMPARE(o.sameFolder, !destinationIsFolder);
        QCOMPARE(o.destination, destinationIsFolder ? out.path() : QString());
        // A destination counts only when a real folder is stored and copies are made. With
        // ResizeOriginal, a stored folder would still not be used.
        QCOMPARE(o.usesDestination(), destinationIsFolder && !resizeOriginal);
    }

    // Scale, codec and quality: what settings.ini holds is what the window
    // shows and what a run gets.
    void restoredChoices_data()
    {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<int>("scale");
        QTest::addColumn<VideoCodec>("codec");
        QTest::addColumn<Quality>("quality");
        // An empty row leaves only the section header in the file, so every value comes from the
        // defaults.
        QTest::newRow("nothing stored") << QByteArray() << 2 << VideoCodec::H264 << Quality::High;
        QTest::newRow("three times") << QByteArray("Scale=3\r\n") << 3 << VideoCodec::H264
                                     << Quality::High;
        QTest::newRow("four times, H.265, small")
            << QByteArray("Scale=4\r\nVideoCodec=H265\r\nQuality=Small\r\n") << 4
            << VideoCodec::H265 << Quality::Small;
        QTest::newRow("names in another letter case")
            << QByteArray("VideoCodec=av1\r\nQuality=BALANCED\r\n") << 2 << VideoCodec::AV1
            << Quality::Balanced;
        QTest::newRow("values it does not know: the defaults")
            << QByteArray("Scale=8\r\nVideoCodec=VP9\r\nQuality=Best\r\n") << 2
            << VideoCodec::H264 << Quality::High;
        // Only factors 2, 3 and 4 are accepted. Stored 1 or 8 falls back to 2, and so does text
        // that does not parse as a number, such as x3.
        QTest::newRow("a scale the model has no file for") << QByteArray("Scale=1\r\n") << 2
                                                           << VideoCodec::H264 << Quality::High;
        QTest::newRow("a scale that is no number") << QByteArray("Scale=x3\r\n") << 2
                                                   << VideoCodec::H264 << Quality::High;
    }
    void restoredChoices()
    {
        QFETCH(QByteArray, ini);
        QFETCH(int, scale);
        QFETCH(VideoCodec, codec);
        QFETCH(Quality, quality);
        // The header is prepended so each row can list just its keys.
        writeSettings("[Settings]\r\n" + ini);
        auto w = makeWindow();
        const RunOptions o = w->runOptions();
        QCOMPARE(o.scale, scale);
        QCOMPARE(o.codec, codec);
        QCOMPARE(o.quality, quality);
        // Exactly one scale is ticked: the one the run gets.
        for (int factor : {2, 3, 4}) {
            const QByteArray name = "scale" + QByteArray::number(factor);
            QCOMPARE(child<QAction>(w, name.constData())->isChecked(), factor == scale);
        }
        // Entries are compared by the enum stored as item data, not by caption, so the check holds
        // in any language.
        QCOMPARE(child<QComboBox>(w, "codecBox")->currentData().toInt(), int(codec));
        QCOMPARE(child<QComboBox>(w, "qualityBox")->currentData().toInt(), int(quality));
        // The file is compared byte for byte, CRLF line ends included. Restoring choices must not
        // rewrite the file.
        QCOMPARE(settingsFile(), "[Settings]\r\n" + ini); // restoring writes nothing
    }

    void chosenChoicesAreStored_data()
    {
        // For scale rows the value column is unused, and the factor is read from the action's name
        // instead.
        QTest::addColumn<QString>("control"); // a Scale entry, or a box and its entry's value
        QTest::addColumn<int>("value");
        QTest::addColumn<QByteArray>("stored");
        QTest::newRow("x3") << "scale3" << 0 << QByteArray("Scale=3");
        QTest::newRow("x4") << "scale4" << 0 << QByteArray("Scale=4");
        QTest::newRow("x2 again") << "scale2" << 0 << QByteArray("Scale=2");
        QTest::newRow("H.265") << "codecBox" << int(VideoCodec::H265)
                               << QByteArray("VideoCodec=H265");
        QTest::newRow("AV1") << "codecBox" << int(VideoCodec::AV1) << QByteArray("VideoCodec=AV1");
        QTest::newRow("balanced") << "qualityBox" << int(Quality::Balanced)
                                  << QByteArray("Quality=Balanced");
        QTest::newRow("small") << "qualityBox" << int(Quality::Small)
                               << QByteArray("Quality=Small");
        QTest::newRow("deinterlacing off")
            << "deinterlaceBox" << int(Deinterlace::Off) << QByteArray("Deinterlace=Off");
        QTest::newRow("deinterlacing on again") << "deinterlaceBox" << int(Deinterlace::Automatic)
                                                << QByteArray("Deinterlace=Automatic");
    }
    void chosenChoicesAreStored()
    {
        QFETCH(QString, control);
        QFETCH(int, value);
        QFETCH(QByteArray, stored);
        // Another choice stored before, so that each row changes something.
        const bool offChosen =
            control == QLatin1String("deinterlaceBox") && value == int(Deinterlace::Off);
        writeSettings("[Settings]\r\nScale=4\r\nVideoCodec=H264\r\nQuality=High\r\n" +
                      QByteArray(offChosen ? "Deinterlace=Automatic\r\n" : "Deinterlace=Off\r\n"));
        // Scale=4 is already stored above, so the x4 row rewrites the file with Scale=2. Picking 4
        // then has something to change.
        if (control == QLatin1String("scale4"))
            writeSettings("[Settings]\r\nScale=2\r\n");
        // Declared outside the block so the first window is destroyed before the second start
        // reads the file.
        RunOptions chosen;
        {
            auto w = makeWindow();
            w->show();
            if (control.startsWith(QLatin1String("scale"))) {
                child<QAction>(w, control.toLatin1().constData())->trigger();
            } else {
                auto *box = child<QComboBox>(w, control.toLatin1().constData());
                const int index = box->findData(value);
                QVERIFY(index >= 0);
                // setCurrentIndex does not emit activated, which only a user's pick emits. The
                // test emits it itself so the change arrives as a user's choice would.
                box->setCurrentIndex(index);
                emit box->activated(index);
            }
            // The line end is part of the match, so a value that merely starts with the expected
            // one cannot pass.
            QVERIFY2(settingsFile().contains(stored + "\r\n"), settingsFile().constData());
            chosen = w->runOptions();
        }
        // mid(5) drops the "scale" prefix. For example, "scale3" gives "3", which is the factor 3.
        if (control.startsWith(QLatin1String("scale")))
            QCOMPARE(chosen.scale, control.mid(5).toInt());
        else if (control == QLatin1String("codecBox"))
            QCOMPARE(int(chosen.codec), value);
        else if (control == QLatin1String("deinterlaceBox"))
            QCOMPARE(int(chosen.deinterlace), value);
        else
            QCOMPARE(int(chosen.quality), value);
        // The next start shows the same choice.
        const RunOptions restored = makeWindow()->runOptions();
        QCOMPARE(restored.scale, chosen.scale);
        QCOMPARE(restored.codec, chosen.codec);
        QCOMPARE(restored.quality, chosen.quality);
        QCOMPARE(restored.deinterlace, chosen.deinterlace);
    }

    // ffmpeg as the tools folder has it: codecs it cannot encode are shown
    // greyed with the reason, never chosen; a stored choice of one gives way
    // to H.264 without the stored choice being overwritten.
    void codecsTheEncoderLacks_data()
    {
        // Each string imitates lines of ffmpeg's encoder list. The encoder named in the line,
        // libx264, libx265 or libsvtav1, decides which codec counts as available.
        QTest::addColumn<QString>("encoders"); // what `ffmpeg -encoders` lists
        QTest::addColumn<QString>("stored");
        QTest::addColumn<VideoCodec>("used");
        QTest::addColumn<QStringList>("greyed");
        const QString x264 = " V....D libx264              libx264 H.264\n";
        const QString x265 = " V....D libx265              libx265 H.265\n";
        const QString svt = " V..... libsvtav1            SVT-AV1\n";
        // AV1 is stored but no AV1 encoder is listed, so a run uses H.264 and only AV1 is greyed.
        QTest::newRow("no AV1, AV1 stored")
            << x264 + x265 << "AV1" << VideoCodec::H264 << QStringList{"AV1"};
        QTest::newRow("only H.264, H.265 stored")
            << x264 << "H265" << VideoCodec::H264 << QStringList{"H265", "AV1"};
        QTest::newRow("only H.264, H.264 stored")
            << x264 << "H264" << VideoCodec::H264 << QStringList{"H265", "AV1"};
        QTest::newRow("no H.265, AV1 stored")
            << x264 + svt << "AV1" << VideoCodec::AV1 << QStringList{"H265"};
        // An empty list stands for an ffmpeg that could not be asked. Nothing is greyed, and the
        // stored AV1 is used as it is.
        QTest::newRow("ffmpeg could not be asked: every codec is tried")
            << QString() << "AV1" << VideoCodec::AV1 << QStringList{};
    }
    void codecsTheEncoderLacks()
    {
        QFETCH(QString, encoders);
        QFETCH(QString, stored);
        QFETCH(VideoCodec, used);
        QFETCH(QStringList, greyed);
        // The stored codec name is written exactly as the row gives it, for example
        // "VideoCodec=AV1" followed by CRLF.
        const QByteArray ini = "[Settings]\r\nVideoCodec=" + stored.toLatin1() + "\r\n";
        writeSettings(ini);
        auto w = makeWindow();
        // Encoder support arrives after the window has read the stored codec, so the fallback to
        // H.264 happens on an already built window.
        w->setEncoderSupport(EncoderSupport::fromList(encoders));
        QCOMPARE(w->runOptions().codec, used);
        auto *box = child<QComboBox>(w, "codecBox");
        QCOMPARE(box->count(), 3); // shown, even when not offered
        for (int i = 0; i < box->count(); ++i) {
            const QString name = videoCodecName(VideoCodec(box->itemData(i).toInt()));
            const bool grey = greyed.contains(name);
            const QModelIndex item = box->model()->index(i, 0);
            // A greyed entry has Qt::ItemIsEnabled cleared in the box's model. Only greyed entries
            // carry a tooltip, and the tooltip names the codec.
            QCOMPARE(bool(box->model()->flags(item) & Qt::ItemIsEnabled), !grey);
            const QString tip = item.data(Qt::ToolTipRole).toString();
            QCOMPARE(tip.isEmpty(), !grey);
            if (grey)
                QCOMPARE(tip, "The ffmpeg in the tools folder has no encoder for " + name + ".");
        }
        // The fallback changes only what a run gets. settings.ini keeps the user's stored codec
        // unchanged.
        QCOMPARE(settingsFile(), ini); // the user's own choice stays stored
        // Going through the entries with the keyboard passes the greyed ones.
        w->show();
        box->setFocus();
        QList<VideoCodec> reached{VideoCodec(box->currentData().toInt())};
        // Two Down presses, then two Up presses, from the current entry. Entries are ordered
        // H.264, H.265, AV1. Example: AV1 is used and H.265 greyed. Down stays on AV1, the last
        // entry, and Up is expected to jump over H.265 to H.264. Every entry reached must be one
        // that is not greyed.
        for (int i = 0; i < 4; ++i) {
            QTest::keyClick(box, i < 2 ? Qt::Key_Down : Qt::Key_Up);
            reached << VideoCodec(box->currentData().toInt());
        }
        for (VideoCodec c : reached)
            QVERIFY2(!greyed.contains(videoCodecName(c)), qPrintable(videoCodecName(c)));
    }

    // Entry 0 is Resize Original and entry 1 is Resize and Create Copies, the order the caption
    // test's values also list.
    void actionSwitchStoresAndShows()
    {
        auto w = makeWindow();
        w->show();
        QSignalSpy activated(child<QComboBox>(w, "actionBox"), &QComboBox::activated);
        child<QComboBox>(w, "actionBox")->setCurrentIndex(0);
        emit child<QComboBox>(w, "actionBox")->activated(0);
        // Switching to Resize Original disables the destination, shows the originals choices, and
        // stores the action at once.
        QVERIFY(!child<QComboBox>(w, "destinationBox")->isEnabled());
        QVERIFY(!child<QLabel>(w, "originalsLabel")->isHidden() &&
                !child<QRadioButton>(w, "recycleBinOption")->isHidden());
        QVERIFY(settingsFile().contains("Action=ResizeOriginal\r\n"));
        child<QComboBox>(w, "actionBox")->setCurrentIndex(1);
        emit child<QComboBox>(w, "actionBox")->activated(1);
        QVERIFY(child<QComboBox>(w, "destinationBox")->isEnabled());
        QVERIFY(child<QLabel>(w, "originalsLabel")->isHidden() &&
                child<QRadioButton>(w, "deletePermanentlyOption")->isHidden());
        QVERIFY(settingsFile().contains("Action=CreateCopies\r\n"));

        // A click on either radio button is stored at once, without any other step.
        child<QRadioButton>(w, "deletePermanentlyOption")->click();
        QVERIFY(settingsFile().contains("OriginalFiles=DeletePermanently\r\n"));
        child<QRadioButton>(w, "recycleBinOption")->click();
        QVERIFY(settingsFile().contains("OriginalFiles=SendToRecycleBin\r\n"));
    }

    // The destination is saved on every keystroke. After the field is cleared, the file must hold
    // an empty Destination entry.
    void typedDestinationIsSavedPerKeystroke()
    {
        auto w = makeWindow();
        w->show();
        QLineEdit *edit = child<QComboBox>(w, "destinationBox")->lineEdit();
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Delete);
        QVERIFY(settingsFile().contains("Destination=\r\n"));
        QString typed;
        for (const QChar c : QStringLiteral("/out dir")) {
            // Each character is sent as its own key, the space included. The file is then checked
            // against the text typed so far.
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
        // The hook returns an empty list, which stands for a cancelled dialog. The destination
        // stays the original's folder, and settings.ini is not created.
        child<QPushButton>(w, "browseButton")->click(); // cancelled
        QVERIFY(w->runOptions().sameFolder);
        QVERIFY(!QFile::exists(settingsPath()));
        QCOMPARE(asked.last().title, QStringLiteral("Select folder:"));
        QCOMPARE(asked.last().okLabel, QStringLiteral("Select"));
        QVERIFY(!asked.last().multiple);

        // A chosen folder is taken and stored as given. The test never creates /tmp/chosen on
        // disk.
        answer = {QStringLiteral("/tmp/chosen")};
        child<QPushButton>(w, "browseButton")->click();
        QVERIFY(!w->runOptions().sameFolder);
        QCOMPARE(w->runOptions().destination, QStringLiteral("/tmp/chosen"));
        QVERIFY(settingsFile().contains("Destination=/tmp/chosen\r\n"));
        // Add Folder starts where Browse ended.
        answer = {};
        child<QPushButton>(w, "addFolderButton")->click();
        QCOMPARE(asked.last().startFolder, QStringLiteral("/tmp/chosen"));
        QVERIFY(asked.last().multiple);
    }

    void nextNeedsAVideo()
    {
        auto w = makeWindow();
        // beepCount is read before and after, so only beeps caused here are counted.
        const int beeps = beepCount();
        // With an empty list, Next stays on the first page and beeps once.
        child<QPushButton>(w, "nextButton")->click();
        QCOMPARE(child<QTabWidget>(w, "pages")->currentIndex(), 0);
        QCOMPARE(beepCount(), beeps + 1);
        w->addPathsFromOutside({QStringLiteral("/v/clip.mp4")});
        child<QPushButton>(w, "nextButton")->click();
        QCOMPARE(child<QTabWidget>(w, "pages")->currentIndex(), 1);
        child<QPushButton>(w, "backButton")->click();
        QCOMPARE(child<QTabWidget>(w, "pages")->currentIndex(), 0);
    }

    void listCommands()
    {
        auto w = makeWindow();
        w->show();
        // Five videos are added, and the tab caption shows the count in brackets.
        w->addPathsFromOutside({"/v/0.mp4", "/v/1.mp4", "/v/2.mp4", "/v/3.mp4", "/v/4.mp4"});
        QCOMPARE(child<QTabWidget>(w, "pages")->tabText(0), QStringLiteral("Videos [5]"));
        QItemSelectionModel *sel = child<QTableView>(w, "videoView")->selectionModel();
        // Rows 4, 1 and 3 are selected out of order, so the next call must pick the lowest row, 1,
        // and not the first one selected.
        for (int r : {4, 1, 3})
            sel->select(w->videoList()->index(r, 0),
                        QItemSelectionModel::Select | QItemSelectionModel::Rows);

        w->openSelected(); // the lowest selected row
        QCOMPARE(m_shell.last().kind, ShellRequest::OpenPath);
        QCOMPARE(m_shell.last().target, QStringLiteral("/v/1.mp4"));

        // Delete removes all three selected rows, leaving rows 0 and 2 of the original five.
        QTest::keyClick(child<QTableView>(w, "videoView"), Qt::Key_Delete);
        QCOMPARE(w->videoList()->count(), 2);
        QCOMPARE(w->videoList()->name(0), QStringLiteral("/v/0.mp4"));
        QCOMPARE(w->videoList()->name(1), QStringLiteral("/v/2.mp4"));
        QCOMPARE(child<QTabWidget>(w, "pages")->tabText(0), QStringLiteral("Videos [2]"));

        // Ctrl+Shift+A clears the selection and Ctrl+A selects every row.
        QTest::keyClick(child<QTableView>(w, "videoView"), Qt::Key_A,
                        Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(sel->selectedRows().size(), 0);
        QTest::keyClick(child<QTableView>(w, "videoView"), Qt::Key_A, Qt::ControlModifier);
        QCOMPARE(sel->selectedRows().size(), 2);

        // During a run the list may only grow.
        w->videoList()->setRunActive(true);
        w->deleteSelected();
        w->clearList();
        QCOMPARE(w->videoList()->count(), 2);
        w->videoList()->setRunActive(false);
        w->clearList();
        QCOMPARE(child<QTabWidget>(w, "pages")->tabText(0), QStringLiteral("Videos [0]"));

        // m_shell is emptied so the check below sees only requests from this point on.
        m_shell.clear();
        w->openSelected(); // nothing selected: nothing happens
        w->showSelectedProperties();
        QVERIFY(m_shell.isEmpty());
    }

    void drop_data()
    {
        QTest::addColumn<bool>("subfolders");
        QTest::addColumn<QStringList>("expected"); // relative to the temporary folder
        // A folder's videos in the file system's order: one to a folder here.
        QTest::newRow("with subfolders")
            << true
            << QStringList{"tree/a.mp4", "tree/sub/b.avi", "tree/sub2/d.MKV",
                           "clip.MP4",   "clip.mkv",       "movie.mp4/c.mp4"};
        QTest::newRow("without subfolders")
            << false << QStringList{"tree/a.mp4", "clip.MP4", "clip.mkv", "movie.mp4/c.mp4"};
    }
    void drop()
    {
        QFETCH(bool, subfolders);
        QFETCH(QStringList, expected);
        QTemporaryDir dir;
        // The .txt and .jpg files are never listed. Only notes.txt, dropped on its own, is
        // reported as rejected.
        for (const char *rel :
             {"tree/a.mp4", "tree/sub/b.avi", "tree/sub/skip.txt", "tree/sub2/d.MKV",
              "tree/sub2/cover.jpg", "tree/skip.txt", "clip.MP4", "clip.mkv", "notes.txt",
              "movie.mp4/c.mp4"})
            touch(dir.filePath(QString::fromLatin1(rel)));

        auto w = makeWindow();
        w->show();
        child<QAction>(w, "includeSubfoldersAction")->setChecked(subfolders);
        // The drop starts on the Options page, so the check below can show that a drop switches to
        // the video list.
        child<QTabWidget>(w, "pages")->setCurrentIndex(1);
        QSignalSpy rejected(w->videoAdder(), &VideoAdder::rejected);
        dropUrls(w.get(), {QUrl::fromLocalFile(dir.filePath("tree")),
                           QUrl::fromLocalFile(dir.filePath("clip.MP4")),
                           QUrl::fromLocalFile(dir.filePath("clip.mkv")),
                           QUrl::fromLocalFile(dir.filePath("notes.txt")),
                           QUrl::fromLocalFile(dir.filePath("movie.mp4"))});
        // Adding runs in the background. QTRY_VERIFY keeps the event loop turning until the adder
        // is idle or Qt Test's default timeout ends.
        QTRY_VERIFY(!w->videoAdder()->isBusy());

        QStringList got;
        for (int i = 0; i < w->videoList()->count(); ++i)
            got.append(QDir(dir.path()).relativeFilePath(w->videoList()->name(i)));
        // Within a folder the order is the file system's; across the dropped
        // names it is theirs.
        QStringList gotTree = got.mid(0, got.indexOf("clip.MP4")), expectedTree = expected;
        expectedTree = expectedTree.mid(0, expected.indexOf("clip.MP4"));
        gotTree.sort();
        expectedTree.sort();
        QCOMPARE(gotTree, expectedTree);
        QCOMPARE(got.mid(got.indexOf("clip.MP4")), expected.mid(expected.indexOf("clip.MP4")));
        // The text file named on its own is not listed.
        QCOMPARE(rejected.count(), 1);
        QCOMPARE(rejected.first().first().toString(), dir.filePath("notes.txt"));
        QCOMPARE(child<QTabWidget>(w, "pages")->currentIndex(), 0);
        QCOMPARE(child<QTabWidget>(w, "pages")->tabText(0),
                 QStringLiteral("Videos [%1]").arg(expected.size()));
    }

    // Named pipes named like videos, dropped or in a dropped folder: left
    // out at once (a pipe is never opened), and one box says what they are.
    void droppedPipesAreLeftOutWithAWord()
    {
        QTemporaryDir dir;
        touch(dir.filePath("real.mp4"));
        QDir().mkpath(dir.filePath("cam"));
        for (const char *pipe : {"live.mp4", "cam/stream.mp4"})
            QVERIFY(::mkfifo(QFile::encodeName(dir.filePath(pipe)).constData(), 0600) == 0);
        auto w = makeWindow();
        w->show();
        // notes.txt is never created, yet it is dropped too. The box must still leave it
        // unmentioned.
        dropUrls(w.get(), {QUrl::fromLocalFile(dir.filePath("live.mp4")),
                           QUrl::fromLocalFile(dir.filePath("cam")),
                           QUrl::fromLocalFile(dir.filePath("real.mp4")),
                           QUrl::fromLocalFile(dir.filePath("notes.txt"))});
        QTRY_VERIFY(!w->videoAdder()->isBusy());
        QCOMPARE(w->videoList()->count(), 1);
        QCOMPARE(w->videoList()->name(0), dir.filePath("real.mp4"));
        // The warning may arrive after the adder goes idle, so this waits too. Both pipes must
        // appear in one box, not one box each.
        QTRY_COMPARE(m_boxes.size(), 1);
        const MessageRequest &box = m_boxes.first();
        QCOMPARE(box.icon, MsgIcon::Warning);
        // Paths are shown with native separators, each followed by its reason and joined by blank
        // lines.
        QCOMPARE(box.text, "Not added, as only files can be enlarged:\n\n" +
                               QDir::toNativeSeparators(dir.filePath("live.mp4")) +
                               "\nIt is a named pipe, not a video file.\n\n" +
                               QDir::toNativeSeparators(dir.filePath("cam/stream.mp4")) +
                               "\nIt is a named pipe, not a video file.");
        // A file of another type is passed over without a word, as ever.
        QVERIFY(!box.text.contains("notes.txt"));
    }

    void longDroppedPathIsUsedWhole()
    {
        QTemporaryDir dir;
        // The name is well over 260 characters, beyond the Windows MAX_PATH limit: 200 for the
        // folder, 1 separator and 124 for the file, plus the temporary folder. It must reach the
        // list unshortened.
        const QString longName =
            dir.filePath(QString(200, QLatin1Char('d')) + QLatin1Char('/') +
                         QString(120, QLatin1Char('v')) + QStringLiteral(".mp4"));
        touch(longName);
        auto w = makeWindow();
        w->show();
        dropUrls(w.get(), {QUrl::fromLocalFile(longName)});
        // The count is read straight after the drop, with no wait as in the other drop tests.
        QCOMPARE(w->videoList()->count(), 1);
        QCOMPARE(w->videoList()->name(0), longName);
    }

    void addFilesTakesEverythingChosen()
    {
        auto w = makeWindow();
        QList<FileDialogRequest> asked;
        // The dialog's answer includes a text file. Add Files takes every chosen path, in the
        // order given.
        QStringList answer{QStringLiteral("/v/notes.txt"), QStringLiteral("/v/a.mp4")};
        FileDialogs::setHook([&](const FileDialogRequest &r) {
            asked.append(r);
            return answer;
        });
        child<QPushButton>(w, "addFilesButton")->click();
        QCOMPARE(asked.size(), 1);
        // The second filter offers all files, which is how a file of any type can be chosen.
        QVERIFY(asked.first().filters.at(1).startsWith(QStringLiteral("All Files")));
        QVERIFY(asked.first().multiple);
        QCOMPARE(w->videoList()->count(), 2);
        QCOMPARE(w->videoList()->name(0), QStringLiteral("/v/notes.txt"));
        answer.clear();
        // The hook now returns nothing, which stands for a cancelled dialog. The list keeps its
        // two entries.
        child<QPushButton>(w, "addFilesButton")->click(); // cancelled
        QCOMPARE(w->videoList()->count(), 2);
    }

    void addFilesShowsEveryVideoType()
    {
        auto w = makeWindow();
        QList<FileDialogRequest> asked;
        FileDialogs::setHook([&](const FileDialogRequest &r) {
            asked.append(r);
            return QStringList();
        });
        child<QPushButton>(w, "addFilesButton")->click();
        QCOMPARE(asked.size(), 1);
        const QString filter = asked.first().filters.first();
        const QString caption = QStringLiteral("Video Files (");
        QVERIFY2(filter.startsWith(caption) && filter.endsWith(QLatin1Char(')')),
                 qPrintable(filter));
        // The text between the caption and the closing bracket is split on spaces. For example,
        // "Video Files (*.mp4 *.MP4)" gives *.mp4 and *.MP4.
        const QStringList patterns =
            filter.mid(caption.size(), filter.size() - caption.size() - 1).split(QLatin1Char(' '));
        // A name of each type is shown, in small letters and in capitals, also
        // by a dialog that compares letter case (the desktop's own may).
        auto shown = [&](const QString &name) {
            for (const QString &p : patterns) {
                // fromWildcard anchors the pattern to the whole name, so clip.mp4.part does not
                // match *.mp4. CaseSensitive requires both the lower and the upper spelling to be
                // listed.
                if (QRegularExpression::fromWildcard(p, Qt::CaseSensitive).match(name).hasMatch())
                    return true;
            }
            return false;
        };
        for (const QString &e : videoExtensions()) {
            QVERIFY2(shown("clip." + e), qPrintable(e + " in " + filter));
            QVERIFY2(shown("CLIP." + e.toUpper()), qPrintable(e.toUpper() + " in " + filter));
        }
        for (const char *other : {"notes.txt", "song.mp3", "clip.mp4.part"})
            QVERIFY2(!shown(QString::fromLatin1(other)), other);
    }

    void onlineHelpAddress()
    {
        auto w = makeWindow();
        // Every action bound to F1 is triggered. The single recorded request shows that exactly
        // one such action asks the shell for something.
        for (QAction *a : w->findChildren<QAction *>()) {
            if (a->shortcut() == QKeySequence(Qt::Key_F1))
                a->trigger();
        }
        QCOMPARE(m_shell.size(), 1);
        QCOMPARE(m_shell.first().kind, ShellRequest::OpenUrl);
        // The address is built from the service host the build defines, followed by the help path.
        QCOMPARE(m_shell.first().target, QStringLiteral("https://") +
                                             QStringLiteral(FRAMELOOM_SERVICE_HOST) +
                                             QStringLiteral("/help/frameloom/"));
    }

    void resetToDefaults_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("restarted");
        // The answer is the index of the pressed button in Yes, No: 1 means No, 0 means Yes and -1
        // means the box was closed.
        QTest::newRow("No") << 1 << false;
        QTest::newRow("closed") << -1 << false;
        QTest::newRow("Yes") << 0 << true;
    }
    void resetToDefaults()
    {
        QFETCH(int, answer);
        QFETCH(bool, restarted);
        // A non-default setting is stored so that a reset has something to remove.
        writeSettings("[Settings]\r\nAction=ResizeOriginal\r\n");
        auto w = makeWindow();
        m_answer = answer;
        QAction *reset = nullptr;
        for (QAction *a : w->findChildren<QAction *>()) {
            // The action is found by its English caption, which init leaves in effect.
            if (a->text() == QStringLiteral("Reset to Defaults..."))
                reset = a;
        }
        QVERIFY(reset);
        reset->trigger();
        QCOMPARE(m_boxes.size(), 1);
        QCOMPARE(m_boxes.first().title, QStringLiteral("Confirmation"));
        QCOMPARE(m_boxes.first().text, QStringLiteral("Restart Application?"));
        QCOMPARE(m_boxes.first().buttons, (QStringList{"Yes", "No"}));
        // Only Yes deletes settings.ini and starts the application's own executable again,
        // detached. No and closing leave the file as it is and start nothing.
        QCOMPARE(QFile::exists(settingsPath()), !restarted);
        QCOMPARE(m_shell.size(), restarted ? 1 : 0);
        if (restarted) {
            QCOMPARE(m_shell.first().kind, ShellRequest::StartDetached);
            QCOMPARE(m_shell.first().target, QCoreApplication::applicationFilePath());
        }
        // Reset so that later tests again see a box closed without a choice.
        m_answer = -1;
    }

    // A language file of the test's own, loaded as start-up loads one.
    void loadTestLanguage(const QByteArray &entries)
    {
        // Each line of the file is the English text in braces followed by its translation, as the
        // tests write it.
        QDir(m_data->path()).mkpath(QStringLiteral("Languages"));
        QFile f(m_data->filePath(QStringLiteral("Languages/Test.lang.txt")));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(entries);
        // Closed before loading, so every written byte is on disk when loadLanguage reads the
        // file.
        f.close();
        loadLanguage(QStringLiteral("Test.lang.txt"), m_data->path(), 0);
    }

    void longTranslationsAreNotCut()
    {
        // Every text of both pages three times as long as in English.
        QByteArray entries;
        // Each caption becomes itself three times over. For example, "Next" turns into "Next Next
        // Next".
        for (const char *english : {"Add Files...",
                                    "Add Folder...",
                                    "Next",
                                    "Back",
                                    "Start",
                                    "Browse...",
                                    "Action:",
                                    "Destination:",
                                    "Original Files:",
                                    "Resize Original",
                                    "Resize and Create Copies",
                                    "Same Folder as Original",
                                    "Send to Recycle Bin",
                                    "Delete permanently",
                                    "Options",
                                    "Filename",
                                    "Size (bytes)",
                                    "Status",
                                    "Video codec:",
                                    "Quality:",
                                    "H.264 (plays everywhere)",
                                    "H.265 (smaller)",
                                    "AV1 (smallest)",
                                    "High",
                                    "Balanced",
                                    "Small",
                                    "Deinterlace:",
                                    "Automatic",
                                    "Off"}) {
            const QByteArray e(english);
            entries += "{" + e + "}" + e + " " + e + " " + e + "\n";
        }
        loadTestLanguage(entries);
        // Resize Original is stored so that the originals label and its radio buttons are visible
        // and get measured too.
        writeSettings("[Settings]\r\nAction=ResizeOriginal\r\n");
        auto w = makeWindow();
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        for (int page : {0, 1}) {
            child<QTabWidget>(w, "pages")->setCurrentIndex(page);
            // Posted layout events are handled now, so the sizes read below belong to the page
            // just shown.
            QCoreApplication::sendPostedEvents();
            for (QWidget *c : w->findChildren<QWidget *>()) {
                // Only visible buttons, labels and combo boxes are measured. Each must be at least
                // as wide as its size hint.
                if (!c->isVisible() || !(qobject_cast<QAbstractButton *>(c) ||
                                         qobject_cast<QLabel *>(c) || qobject_cast<QComboBox *>(c)))
                    continue;
                QVERIFY2(c->width() >= c->sizeHint().width(),
                         qPrintable(c->objectName() + QStringLiteral(" is cut: ") +
                                    QString::number(c->width()) + QStringLiteral(" < ") +
                                    QString::number(c->sizeHint().width())));
            }
        }
        QVERIFY(w->width() > 478); // the window grew with its texts
    }

    void optionsAreReadByEntryNotCaption_data()
    {
        // A language file that gives two entries of a box the same caption.
        QTest::addColumn<QByteArray>("language");
        QTest::addColumn<QString>("box");
        QTest::addColumn<QList<int>>("values"); // what each entry means, in order
        // Two entries share one caption, so only an entry's data can tell them apart. The action
        // box has two entries, and the codec and quality boxes have three each.
        QTest::newRow("action")
            << QByteArray("{Resize Original}Resize\n{Resize and Create Copies}Resize\n")
            << "actionBox"
            << QList<int>{int(ResultAction::ResizeOriginal), int(ResultAction::CreateCopies)};
        QTest::newRow("codec")
            << QByteArray("{H.264 (plays everywhere)}H.26x\n{H.265 (smaller)}H.26x\n")
            << "codecBox"
            << QList<int>{int(VideoCodec::H264), int(VideoCodec::H265), int(VideoCodec::AV1)};
        QTest::newRow("quality")
            << QByteArray("{Balanced}Good\n{Small}Good\n") << "qualityBox"
            << QList<int>{int(Quality::High), int(Quality::Balanced), int(Quality::Small)};
    }
    void optionsAreReadByEntryNotCaption()
    {
        QFETCH(QByteArray, language);
        QFETCH(QString, box);
        QFETCH(QList<int>, values);
        loadTestLanguage(language);
        auto w = makeWindow();
        auto *b = child<QComboBox>(w, box.toLatin1().constData());
        QCOMPARE(b->count(), values.size());
        const QStringList captions{b->itemText(0), b->itemText(1), b->itemText(2)};
        // Exactly two of the first three captions are the shared one. For the action box,
        // itemText(2) is an empty string.
        QCOMPARE(captions.filter(QRegularExpression("^(Resize|H.26x|Good)$")).size(), 2);
        // Each entry, chosen, is what a run gets, whatever it is called.
        for (int i : {1, 0, 2, 1}) {
            if (i >= b->count())
                continue;
            b->setCurrentIndex(i);
            const RunOptions o = w->runOptions();
            const int got = box == QLatin1String("actionBox") ? int(o.action)
                            : box == QLatin1String("codecBox") ? int(o.codec)
                                                                : int(o.quality);
            QCOMPARE(got, values.at(i));
        }
    }

    void previewAsksForTheSelectedVideoOrTheFirst()
    {
        auto w = makeWindow();
        w->show();
        auto *button = child<QPushButton>(w, "previewButton");
        auto *entry = child<QAction>(w, "previewAction");
        QSignalSpy asked(w.get(), &MainWindow::previewRequested);
        // Nothing to look at yet.
        QVERIFY(!button->isEnabled());
        QVERIFY(!entry->isEnabled());
        w->addPathsFromOutside({"/v/0.mp4", "/v/1.mp4", "/v/2.mp4"});
        QVERIFY(button->isEnabled());
        QVERIFY(entry->isEnabled());

        // With nothing selected, the first video, /v/0.mp4, is asked for.
        button->click(); // none selected: the first
        QItemSelectionModel *sel = child<QTableView>(w, "videoView")->selectionModel();
        for (int r : {2, 1})
            sel->select(w->videoList()->index(r, 0),
                        QItemSelectionModel::Select | QItemSelectionModel::Rows);
        // Rows 2 and 1 are selected, so the lowest, 1, is asked for. That gives /v/1.mp4, as Open
        // File would.
        entry->trigger(); // the lowest selected row, as Open File
        QCOMPARE(asked.size(), 2);
        QCOMPARE(asked.at(0).at(0).toString(), QStringLiteral("/v/0.mp4"));
        QCOMPARE(asked.at(1).at(0).toString(), QStringLiteral("/v/1.mp4"));

        // Beside a run the measured time would say nothing.
        const int beeps = beepCount();
        w->videoList()->setRunActive(true);
        // While a run is active, preview sends no request and beeps once instead.
        button->click();
        QCOMPARE(asked.size(), 2);
        QCOMPARE(beepCount(), beeps + 1);
        w->videoList()->setRunActive(false);

        // Emptying the list disables both controls again.
        w->clearList();
        QVERIFY(!button->isEnabled());
        QVERIFY(!entry->isEnabled());
    }

    void upscaleOnIsStored()
    {
        // Stored Processor is shown ticked, and a run gets it.
        writeSettings("[Settings]\r\nUpscaleOn=Processor\r\n");
        auto w = makeWindow();
        QCOMPARE(w->runOptions().upscaleOn, UpscaleOn::Processor);
        QVERIFY(child<QAction>(w, "upscaleOnProcessor")->isChecked());
        // Triggering another choice is stored at once.
        child<QAction>(w, "upscaleOnGraphicsCard")->trigger();
        QCOMPARE(w->runOptions().upscaleOn, UpscaleOn::GraphicsCard);
        QVERIFY(settingsFile().contains("UpscaleOn=GraphicsCard\r\n"));
        // settings.ini is overwritten while the first window still exists. The second window reads
        // the unknown value, which falls back to Automatic.
        writeSettings("[Settings]\r\nUpscaleOn=Quantum\r\n");
        // An unknown value: the default.
        QCOMPARE(makeWindow()->runOptions().upscaleOn, UpscaleOn::Automatic);
    }
};

// Builds the application object Qt Test needs and runs every private slot. init runs before each
// test and cleanup after it. The .moc include is needed because the Q_OBJECT class is declared in
// this .cpp file.
QTEST_MAIN(TestMainWindow)
#include "test_mainwindow.moc"
