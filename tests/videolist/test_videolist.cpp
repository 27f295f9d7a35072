#include "videolist/videoadding.h"
#include "videolist/videolistmodel.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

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
        QTest::newRow("other video type") << "/v/clip.mkv" << false;
        QTest::newRow("last extension counts") << "/v/archive.tar.mp4" << true;
        QTest::newRow("mp4 not last") << "/v/clip.mp4.part" << false;
        QTest::newRow("no point") << "/v/mp4" << false;
        QTest::newRow("point only in a folder name") << "/v.mp4/clip" << false;
        QTest::newRow("point only in a Windows folder name") << "C:\\v.avi\\clip" << false;
        QTest::newRow("hidden file that is all extension") << "/v/.mp4" << true;
        QTest::newRow("longer extension") << "/v/clip.mp4x" << false;
    }
    void supported()
    {
        QFETCH(QString, name);
        QFETCH(bool, supported);
        QCOMPARE(fl::isSupportedVideo(name), supported);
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

        QSignalSpy changed(&m, &VideoListModel::dataChanged);
        m.setStatus(1, QStringLiteral("Completed"));
        QCOMPARE(m.index(1, 2).data().toString(), QStringLiteral("Completed"));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.first().at(0).toModelIndex().row(), 1);
        m.clearStatuses();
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
        for (const char *rel :
             {"a.mp4", "b.AVI", "notes.txt", "clip.mkv", ".hidden.mp4", "sub/c.mp4", "sub/d.avi",
              "sub/deeper/e.mp4", "movie.mp4/f.avi", "other/g.Mp4"})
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
        adder.addFolder(root);
        QVERIFY(adder.isBusy()); // the window goes on while the folder is read
        QVERIFY(finished(adder));
        QCOMPARE(idle.count(), 1);

        QStringList got = names(m);
        QStringList expected{"a.mp4", "b.AVI", ".hidden.mp4"};
        if (subfolders)
            expected << "sub/c.mp4"
                     << "sub/d.avi"
                     << "sub/deeper/e.mp4"
                     << "movie.mp4/f.avi"
                     << "other/g.Mp4";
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
            QCOMPARE(subRows.size(), 3);
            QCOMPARE(subRows.last() - subRows.first(), 2);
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

    void commandLinePaths()
    {
        QTemporaryDir dir;
        touch(dir.filePath(QStringLiteral("Videos/one.mp4")));
        touch(dir.filePath(QStringLiteral("Videos/two.txt")));
        VideoListModel m;
        VideoAdder adder(&m);
        const QString missing = dir.filePath(QStringLiteral("clip.avi"));
        adder.addPaths({dir.filePath(QStringLiteral("Videos")), missing, QStringLiteral("-x"),
                        QStringLiteral("relative.mp4")});
        QVERIFY(finished(adder));
        QCOMPARE(names(m), (QStringList{dir.filePath(QStringLiteral("Videos/one.mp4")), missing,
                                        QStringLiteral("relative.mp4")}));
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
        adder.addPaths({QStringLiteral("/v/dropped.avi")});
        QVERIFY(finished(adder));
        QCOMPARE(m.count(), 52);
        QCOMPARE(m.name(50), QStringLiteral("/v/chosen.txt"));
        QCOMPARE(m.name(51), QStringLiteral("/v/dropped.avi"));
    }

    void abortedScanAddsNothingMore()
    {
        QTemporaryDir dir;
        for (int i = 0; i < 200; ++i)
            touch(dir.filePath(QStringLiteral("d%1/v.mp4").arg(i)));
        VideoListModel m;
        auto adder = std::make_unique<VideoAdder>(&m);
        adder->setBatchInterval(0);
        adder->addFolder(dir.path());
        adder->abortScans();
        QVERIFY(!adder->isBusy());
        const int listed = m.count();
        adder.reset();
        QCoreApplication::sendPostedEvents();
        QCOMPARE(m.count(), listed); // batches still on their way are dropped
    }
};

QTEST_GUILESS_MAIN(TestVideoList)
#include "test_videolist.moc"
