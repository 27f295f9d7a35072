#include "platform/backgroundwork.h"
#include "videolist/videoadding.h"
#include "videolist/videolistmodel.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using fl::FileKind;
using fl::VideoAdder;
using fl::VideoListModel;

namespace {

void touch(const QString &path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY2(f.open(QIODevice::WriteOnly), qPrintable(path));
}

// Requests with folders are carried out on a worker thread; idle() says
// when the last of them is done.
bool finished(VideoAdder &adder)
{
    QSignalSpy idle(&adder, &VideoAdder::idle);
    return !adder.isBusy() || idle.wait(20000);
}

// A Status column's texts held by the test; counts questions about rows the
// list does not have.
struct RowStatuses : fl::RowStatusSource
{
    QMap<int, QString> texts;
    QMap<int, QString> tips;
    int rows = 2;
    mutable int askedOutside = 0;

    QString statusText(int row) const override
    {
        askedOutside += row < 0 || row >= rows ? 1 : 0;
        return texts.value(row);
    }
    QString statusTip(int row) const override
    {
        askedOutside += row < 0 || row >= rows ? 1 : 0;
        return tips.value(row);
    }
};

QStringList names(const VideoListModel &m)
{
    QStringList out;
    for (int i = 0; i < m.count(); ++i)
        out.append(m.name(i));
    return out;
}

} // namespace

class TestVideoList : public QObject
{
    Q_OBJECT
private slots:
    void supported_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("supported");
        QTest::newRow("upper-case extension") << "/v/clip.MP4" << true;
        QTest::newRow("avi") << "/v/clip.avi" << true;
        QTest::newRow("mixed case avi") << "C:\\v\\Clip.AvI" << true;
        QTest::newRow("mkv in capitals") << "/v/clip.MKV" << true;
        QTest::newRow("transport stream") << "/v/clip.ts" << true;
        QTest::newRow("camera stream") << "/v/00001.M2TS" << true;
        QTest::newRow("DVD title") << "/v/VTS_01_1.VOB" << true;
        QTest::newRow("text file") << "/v/notes.txt" << false;
        QTest::newRow("sound only") << "/v/song.mp3" << false;
        QTest::newRow("a known extension's start") << "/v/clip.mp" << false;
        QTest::newRow("a known extension inside a longer one") << "/v/clip.tsx" << false;
        QTest::newRow("last extension counts") << "/v/archive.tar.mp4" << true;
        QTest::newRow("mp4 not last") << "/v/clip.mp4.part" << false;
        QTest::newRow("no point") << "/v/mp4" << false;
        QTest::newRow("point only in a folder name") << "/v.mp4/clip" << false;
        QTest::newRow("point only in a Windows folder name") << "C:\\v.avi\\clip" << false;
        QTest::newRow("hidden file that is all extension") << "/v/.mp4" << true;
        QTest::newRow("longer extension") << "/v/clip.mp4x" << false;
        QTest::newRow("empty extension") << "/v/clip." << false;
    }
    void supported()
    {
        QFETCH(QString, name);
        QFETCH(bool, supported);
        QCOMPARE(fl::isSupportedVideo(name), supported);
    }

    void everyListedTypeIsTakenInAnyCase()
    {
        // The list the dialogs and the batch mode's help show is the one the
        // test above uses: each entry, as written and in capitals, is a video.
        QStringList expected{"mp4", "avi", "mkv", "mov", "m4v", "webm", "ts",
                             "m2ts", "mts", "mpg", "mpeg", "vob", "wmv", "flv"};
        QStringList listed = fl::videoExtensions();
        expected.sort();
        listed.sort();
        QCOMPARE(listed, expected);
        for (const QString &e : fl::videoExtensions()) {
            QVERIFY2(fl::isSupportedVideo("/v/clip." + e), qPrintable(e));
            QVERIFY2(fl::isSupportedVideo("/v/clip." + e.toUpper()), qPrintable(e));
        }
    }

    void rowsAndDeletion()
    {
        VideoListModel m;
        QSignalSpy counts(&m, &VideoListModel::countChanged);
        m.append(QStringList{"a.mp4", "b.mp4", "c.mp4", "d.mp4", "e.mp4"});
        m.append(QStringLiteral("a.mp4")); // duplicates are kept
        QCOMPARE(m.rowCount(), 6);
        QCOMPARE(counts.last().first().toInt(), 6);

        m.deleteRows({4, 1, 3, 4}); // any order, repeated index
        QCOMPARE(names(m), (QStringList{"a.mp4", "c.mp4", "a.mp4"}));
        QCOMPARE(m.rowCount(), 3);

        m.removeAt(7); // beyond the end: nothing
        m.removeAt(0);
        QCOMPARE(names(m), (QStringList{"c.mp4", "a.mp4"}));
        m.clear();
        QCOMPARE(m.rowCount(), 0);
    }

    void sizeColumnAndStatus()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("big.mp4"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QVERIFY(f.resize(1234567));
        f.close();

        VideoListModel m;
        m.append(QStringList{path, dir.filePath(QStringLiteral("gone.mp4"))});
        m.setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
        QCOMPARE(m.index(0, 1).data().toString(), QStringLiteral("1,234,567"));
        QCOMPARE(m.index(1, 1).data().toString(), QStringLiteral("-1"));
        m.setLocale(QLocale(QLocale::German, QLocale::Germany));
        QCOMPARE(m.index(0, 1).data().toString(), QStringLiteral("1.234.567"));

        // The size is read when the row is drawn, so it is always current.
        QVERIFY(f.open(QIODevice::WriteOnly));
        QVERIFY(f.resize(10));
        f.close();
        QCOMPARE(m.index(0, 1).data().toString(), QStringLiteral("10"));

    }

    void statusColumnShowsItsSource()
    {
        VideoListModel m;
        m.append(QStringList{"/v/a.mp4", "/v/b.mp4"});
        // No source: an empty column, and the name as the tooltip elsewhere.
        QCOMPARE(m.index(1, VideoListModel::ColumnStatus).data().toString(), QString());
        QCOMPARE(m.status(1), QString());

        RowStatuses source;
        source.texts = {{1, "Failed"}};
        source.tips = {{1, "Reading: The file holds no video that can be read."}};
        QSignalSpy changed(&m, &VideoListModel::dataChanged);
        m.setStatusSource(&source);
        QCOMPARE(changed.count(), 1); // every row's status is redrawn
        QCOMPARE(m.index(1, VideoListModel::ColumnStatus).data().toString(),
                 QStringLiteral("Failed"));
        QCOMPARE(m.status(1), QStringLiteral("Failed"));
        QCOMPARE(m.statusDetail(1), source.tips.value(1));
        QCOMPARE(m.index(1, VideoListModel::ColumnStatus).data(Qt::ToolTipRole).toString(),
                 source.tips.value(1));
        // A status without a reason shows its own text as the tooltip.
        source.texts[0] = "Upscaling 37 %";
        QCOMPARE(m.index(0, VideoListModel::ColumnStatus).data(Qt::ToolTipRole).toString(),
                 QStringLiteral("Upscaling 37 %"));

        // A change redraws that row's status cell, nothing else.
        changed.clear();
        m.statusChanged(1);
        QCOMPARE(changed.count(), 1);
        const QModelIndex from = changed.first().at(0).toModelIndex();
        const QModelIndex to = changed.first().at(1).toModelIndex();
        QCOMPARE(from, m.index(1, VideoListModel::ColumnStatus));
        QCOMPARE(to, m.index(1, VideoListModel::ColumnStatus));
        // Rows that are not there: not redrawn, and the source is not asked.
        m.statusChanged(2);
        m.statusChanged(-1);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(m.status(2), QString());
        QCOMPARE(m.statusDetail(-1), QString());
        QCOMPARE(source.askedOutside, 0);

        m.setStatusSource(nullptr);
        QCOMPARE(m.status(1), QString());
    }

    void folderScan_data()
    {
        QTest::addColumn<bool>("subfolders");
        QTest::newRow("with subfolders") << true;
        QTest::newRow("without subfolders") << false;
    }
    void folderScan()
    {
        QFETCH(bool, subfolders);
        QTemporaryDir dir;
        const QString root = dir.path();
        // Videos of many types and letter cases among files that are none.
        for (const char *rel :
             {"a.mp4", "b.AVI", "notes.txt", "clip.mkv", "film.MKV", "song.mp3", "cover.jpg",
              "readme", "x.tsx", ".hidden.mp4", "sub/c.mp4", "sub/d.avi", "sub/h.WebM",
              "sub/deeper/e.mp4", "sub/deeper/list.m3u", "movie.mp4/f.avi", "other/g.Mp4",
              "other/00001.M2TS"})
            touch(root + QLatin1Char('/') + QString::fromLatin1(rel));

        VideoListModel m;
        VideoAdder adder(&m);
        int batches = 0;
        connect(&adder, &VideoAdder::added, this, [&] {
            ++batches;
            // At every point where the window may act, records and rows agree.
            QCOMPARE(m.rowCount(), int(m.items().size()));
        });
        adder.setBatchInterval(0);
        adder.setIncludeSubfolders(subfolders);
        QSignalSpy idle(&adder, &VideoAdder::idle);
        QSignalSpy rejected(&adder, &VideoAdder::rejected);
        adder.addFolder(root);
        QVERIFY(adder.isBusy()); // the window goes on while the folder is read
        QVERIFY(finished(adder));
        QCOMPARE(idle.count(), 1);
        QCOMPARE(rejected.count(), 0); // what a folder holds besides videos is passed over

        QStringList got = names(m);
        QStringList expected{"a.mp4", "b.AVI", "clip.mkv", "film.MKV", ".hidden.mp4"};
        if (subfolders)
            expected << "sub/c.mp4"
                     << "sub/d.avi"
                     << "sub/h.WebM"
                     << "sub/deeper/e.mp4"
                     << "movie.mp4/f.avi"
                     << "other/g.Mp4"
                     << "other/00001.M2TS";
        for (QString &e : expected)
            e = root + QLatin1Char('/') + e;
        QStringList sortedGot = got, sortedExpected = expected;
        sortedGot.sort();
        sortedExpected.sort();
        QCOMPARE(sortedGot, sortedExpected);
        QCOMPARE(batches, got.size());

        // Depth-first: the files below one folder arrive together.
        if (subfolders) {
            QList<int> subRows;
            for (int i = 0; i < got.size(); ++i) {
                if (got[i].startsWith(root + QStringLiteral("/sub/")))
                    subRows.append(i);
            }
            QCOMPARE(subRows.size(), 4);
            QCOMPARE(subRows.last() - subRows.first(), 3);
        }
    }

    void sameFolderTwiceListsTwice()
    {
        QTemporaryDir dir;
        touch(dir.filePath(QStringLiteral("a.mp4")));
        VideoListModel m;
        VideoAdder adder(&m);
        adder.addFolder(dir.path());
        adder.addFolder(dir.path());
        QVERIFY(finished(adder));
        QCOMPARE(m.count(), 2);
    }

    void unreadableFolderAddsNothing()
    {
        VideoListModel m;
        VideoAdder adder(&m);
        adder.addFolder(QStringLiteral("/no/such/folder"));
        QVERIFY(finished(adder));
        QCOMPARE(m.count(), 0);
    }

    void linkCycleEnds()
    {
        QTemporaryDir dir;
        touch(dir.filePath(QStringLiteral("sub/a.mp4")));
        QVERIFY(QFile::link(dir.path(), dir.filePath(QStringLiteral("sub/loop"))));
        VideoListModel m;
        VideoAdder adder(&m);
        adder.addFolder(dir.path());
        QVERIFY(finished(adder));
        QVERIFY(m.count() >= 1);
        QVERIFY(m.count() <= 3);
    }

    void clearDuringScanKeepsRowsAndRecordsEqual()
    {
        QTemporaryDir dir;
        for (int i = 0; i < 30; ++i)
            touch(dir.filePath(QStringLiteral("d%1/v%1.mp4").arg(i)));
        VideoListModel m;
        VideoAdder adder(&m);
        adder.setBatchInterval(0);
        int batches = 0;
        connect(&adder, &VideoAdder::added, this, [&] {
            // The user presses Clear in the middle of the scan.
            if (++batches == 10)
                m.clear();
            QCOMPARE(m.rowCount(), int(m.items().size()));
        });
        adder.addFolder(dir.path());
        QVERIFY(finished(adder));
        QCOMPARE(m.count(), 20); // the first ten were cleared, the scan went on
    }

    void namedFilesOfOtherTypesAreRejected_data()
    {
        // "<d>" is the test's folder; it holds Videos/one.mp4 and Videos/two.txt.
        QTest::addColumn<QStringList>("paths");
        QTest::addColumn<QStringList>("listed");
        QTest::addColumn<QStringList>("rejected");
        QTest::addColumn<QList<int>>("rowsBefore"); // the list's length when each is told
        QTest::newRow("an unknown type named alone")
            << QStringList{"<d>/notes.txt"} << QStringList{} << QStringList{"<d>/notes.txt"}
            << QList<int>{0};
        QTest::newRow("among videos, told in order")
            << QStringList{"<d>/a.mp4", "<d>/notes.txt", "<d>/b.MKV", "<d>/song.mp3"}
            << QStringList{"<d>/a.mp4", "<d>/b.MKV"}
            << QStringList{"<d>/notes.txt", "<d>/song.mp3"} << QList<int>{1, 2};
        // A folder is scanned in the background; names after it wait for it.
        QTest::newRow("command line with a folder")
            << QStringList{"<d>/Videos", "<d>/clip.avi", "-x", "relative.mp4", "<d>/two.txt"}
            << QStringList{"<d>/Videos/one.mp4", "<d>/clip.avi", "relative.mp4"}
            << QStringList{"-x", "<d>/two.txt"} << QList<int>{2, 3};
    }
    void namedFilesOfOtherTypesAreRejected()
    {
        QFETCH(QStringList, paths);
        QFETCH(QStringList, listed);
        QFETCH(QStringList, rejected);
        QFETCH(QList<int>, rowsBefore);
        QTemporaryDir dir;
        touch(dir.filePath(QStringLiteral("Videos/one.mp4")));
        touch(dir.filePath(QStringLiteral("Videos/two.txt")));
        for (QStringList *l : {&paths, &listed, &rejected})
            l->replaceInStrings(QStringLiteral("<d>"), dir.path());

        VideoListModel m;
        VideoAdder adder(&m);
        QStringList told;
        QList<int> rowsWhenTold;
        connect(&adder, &VideoAdder::rejected, this, [&](const QString &path, FileKind) {
            told << path;
            rowsWhenTold << m.count();
        });
        adder.addPaths(paths);
        QVERIFY(finished(adder));
        QCOMPARE(names(m), listed);
        QCOMPARE(told, rejected);
        // Each is told in its turn: after the videos named before it are listed.
        QCOMPARE(rowsWhenTold, rowsBefore);
    }

    // A named pipe, a socket or a device named like a video (or a link to
    // one) is no video, whichever way it comes: left out, told with what it
    // is, and never opened (opening a named pipe would wait for a writer).
    void whatIsNoFileIsLeftOut_data()
    {
        QTest::addColumn<QString>("way");
        QTest::newRow("dropped or on the command line") << "paths";
        QTest::newRow("Add Files") << "files";
        QTest::newRow("in a folder scanned") << "folder";
    }
    void whatIsNoFileIsLeftOut()
    {
        QFETCH(QString, way);
        QTemporaryDir dir;
        const QString in = dir.filePath(QStringLiteral("in"));
        touch(in + QStringLiteral("/real.mp4"));
        QVERIFY(::mkfifo(QFile::encodeName(in + QStringLiteral("/pipe.mp4")).constData(), 0600) ==
                0);
        const int listening = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray socketName = QFile::encodeName(in + QStringLiteral("/socket.mp4"));
        QVERIFY(socketName.size() < qsizetype(sizeof address.sun_path));
        std::memcpy(address.sun_path, socketName.constData(), size_t(socketName.size()));
        QVERIFY(::bind(listening, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0);
        ::close(listening);
        QVERIFY(QFile::link(QStringLiteral("/dev/null"), in + QStringLiteral("/device.mp4")));
        QVERIFY(QFile::link(in + QStringLiteral("/pipe.mp4"), in + QStringLiteral("/linked.mp4")));
        const QStringList named{in + QStringLiteral("/pipe.mp4"), in + QStringLiteral("/real.mp4"),
                                in + QStringLiteral("/socket.mp4"),
                                in + QStringLiteral("/device.mp4"),
                                in + QStringLiteral("/linked.mp4")};

        VideoListModel m;
        VideoAdder adder(&m);
        QMap<QString, FileKind> told;
        connect(&adder, &VideoAdder::rejected, this,
                [&](const QString &path, FileKind kind) { told.insert(path, kind); });
        if (way == QLatin1String("paths"))
            adder.addPaths(named);
        else if (way == QLatin1String("files"))
            adder.addFiles(named);
        else
            adder.addFolder(in);
        QVERIFY(finished(adder));
        QCOMPARE(names(m), QStringList{in + QStringLiteral("/real.mp4")});
        const QMap<QString, FileKind> expected{
            {in + QStringLiteral("/pipe.mp4"), FileKind::Pipe},
            {in + QStringLiteral("/socket.mp4"), FileKind::Socket},
            {in + QStringLiteral("/device.mp4"), FileKind::Device},
            {in + QStringLiteral("/linked.mp4"), FileKind::Pipe}};
        QCOMPARE(told, expected);
    }

    void addFilesTakesWhatTheUserChose()
    {
        // The dialog's "All Files" choice: the runner tells what it cannot read.
        VideoListModel m;
        VideoAdder adder(&m);
        QSignalSpy rejected(&adder, &VideoAdder::rejected);
        adder.addFiles({QStringLiteral("/v/notes.txt"), QStringLiteral("/v/a.mp4")});
        QVERIFY(finished(adder));
        QCOMPARE(names(m), (QStringList{"/v/notes.txt", "/v/a.mp4"}));
        QCOMPARE(rejected.count(), 0);
    }

    void laterRequestsWaitForEarlierScans()
    {
        QTemporaryDir dir;
        for (int i = 0; i < 50; ++i)
            touch(dir.filePath(QStringLiteral("tree/v%1.mp4").arg(i)));
        VideoListModel m;
        VideoAdder adder(&m);
        adder.addFolder(dir.filePath(QStringLiteral("tree")));
        // Chosen while the scan still runs: listed after everything it finds.
        adder.addFiles({QStringLiteral("/v/chosen.txt")});
        QSignalSpy rejected(&adder, &VideoAdder::rejected);
        int rowsWhenRejected = -1;
        connect(&adder, &VideoAdder::rejected, this, [&] { rowsWhenRejected = m.count(); });
        adder.addPaths({QStringLiteral("/v/dropped.avi"), QStringLiteral("/v/dropped.txt")});
        QCOMPARE(rejected.count(), 0); // told in turn, not ahead of the scan
        QVERIFY(finished(adder));
        QCOMPARE(m.count(), 52);
        QCOMPARE(m.name(50), QStringLiteral("/v/chosen.txt"));
        QCOMPARE(m.name(51), QStringLiteral("/v/dropped.avi"));
        QCOMPARE(rejected.count(), 1);
        QCOMPARE(rejected.first().first().toString(), QStringLiteral("/v/dropped.txt"));
        QCOMPARE(rowsWhenRejected, 52);
    }

    void abortedScanAddsNothingMore()
    {
        QTemporaryDir dir;
        for (int i = 0; i < 200; ++i)
            touch(dir.filePath(QStringLiteral("d%1/v.mp4").arg(i)));
        VideoListModel m;
        auto adder = std::make_unique<VideoAdder>(&m);
        adder->setBatchInterval(0);
        QSignalSpy rejected(adder.get(), &VideoAdder::rejected);
        adder->addFolder(dir.path());
        adder->addPaths({QStringLiteral("/v/waiting.txt")});
        adder->abortScans();
        QVERIFY(!adder->isBusy());
        const int listed = m.count();
        QCoreApplication::sendPostedEvents();
        QCOMPARE(m.count(), listed); // batches still on their way are dropped
        QCOMPARE(rejected.count(), 0); // and so is the request that waited
        // A new request after the abort is carried out as usual.
        adder->addFolder(dir.filePath(QStringLiteral("d0")));
        QVERIFY(finished(*adder));
        QCOMPARE(m.count(), listed + 1);

        // Destroyed in the middle of a scan: it does not wait for the scan,
        // which ends on its own; nothing it still finds reaches the list.
        adder->addFolder(dir.path());
        QVERIFY(adder->isBusy());
        adder.reset();
        QVERIFY(fl::BackgroundWork::pool().waitForDone(20000));
        QCoreApplication::sendPostedEvents();
        QCOMPARE(m.count(), listed + 1);
    }
};

QTEST_GUILESS_MAIN(TestVideoList)
#include "test_videolist.moc"
