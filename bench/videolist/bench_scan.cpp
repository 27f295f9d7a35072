// Folder scan and list start-up figures.
//
//   bench_scan scan <folder>   scans the folder into a shown list view with the
//                              program's own scan code; prints rows and ms
//   bench_scan paint <rows>    fills the list with <rows> records, shows it and
//                              prints the ms until the list's first paint
#include "videolist/videoadding.h"
#include "videolist/videolistmodel.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QTableView>
#include <QTimer>
#include <cstdio>

namespace {

class PaintProbe : public QObject
{
public:
    QElapsedTimer *clock = nullptr;
    qint64 firstPaintMs = -1;
    bool eventFilter(QObject *o, QEvent *e) override
    {
        if (e->type() == QEvent::Paint && firstPaintMs < 0) {
            firstPaintMs = clock->elapsed();
            QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        }
        return QObject::eventFilter(o, e);
    }
};

QTableView *makeView(fl::VideoListModel *model)
{
    auto *view = new QTableView;
    view->setModel(model);
    view->verticalHeader()->setVisible(false);
    view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    view->resize(480, 320);
    return view;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench_scan scan <folder> | paint <rows>\n");
        return 2;
    }
    const QString mode = QString::fromLocal8Bit(argv[1]);
    fl::VideoListModel model;
    QTableView *view = makeView(&model);

    if (mode == QLatin1String("scan")) {
        view->show();
        fl::VideoAdder adder(&model);
        QObject::connect(&adder, &fl::VideoAdder::idle, &app, &QCoreApplication::quit);
        QElapsedTimer t;
        t.start();
        adder.addFolder(QString::fromLocal8Bit(argv[2]));
        // The scan runs on a worker thread while the window's loop goes on.
        if (adder.isBusy())
            app.exec();
        std::printf("rows %d scan_ms %lld\n", model.count(), t.elapsed());
        delete view;
        return 0;
    }

    const int rows = QString::fromLocal8Bit(argv[2]).toInt();
    QStringList paths;
    paths.reserve(rows);
    for (int i = 0; i < rows; ++i)
        paths.append(QStringLiteral("/videos/folder%1/clip%2.mp4").arg(i / 100).arg(i));
    for (const QString &p : paths)
        model.append(p); // one by one, as a scan appends
    QElapsedTimer t;
    t.start();
    PaintProbe probe;
    probe.clock = &t;
    view->viewport()->installEventFilter(&probe);
    view->show();
    app.exec();
    std::printf("rows %d first_paint_ms %lld\n", model.count(), probe.firstPaintMs);
    delete view;
    return 0;
}
