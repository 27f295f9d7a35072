/*
 * Builds the dialog that reports a finished run from a RunSummary: a picture, caption and value
 * rows for videos processed, elapsed time, disk-space change and reused share, a read-only failure
 * list, and two buttons. Rows whose figure is absent are hidden and get no minimum height, so the
 * fixed-size window shrinks to what is shown. The folder button asks the RunModel where the run
 * put its results. Dragging goes to a WindowDrag, fed by the dialog's own mouse events and by an
 * event filter on several labels.
 */
#include "pipeline/resultwindow.h"

#include "localisation/catalogue.h"
#include "pipeline/runmodel.h"
#include "pipeline/runtexts.h"
#include "platform/filenames.h"
#include "platform/modalwindows.h"
#include "platform/screenplacement.h"
#include "platform/shell.h"
#include "resources/imagecollection.h"
#include "videolist/videolistmodel.h"

#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <algorithm>
#include <cmath>

namespace fl {
namespace {

QLabel *namedLabel(const QString &objectName, const QString &text)
{
    // The object name makes the label reachable through QObject::findChild.
    auto *l = new QLabel(text);
    l->setObjectName(objectName);
    return l;
}

} // namespace

ResultWindow::ResultWindow(const RunSummary &summary, const RunModel *run,
                           const VideoListModel *list, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint),
      m_run(run), m_list(list)
{
    // The flags above leave a title, a system menu and a close button, with no minimize or
    // maximize.
    setWindowTitle(translateText("Result"));

    auto *picture = new QLabel;
    picture->setObjectName(QStringLiteral("picture"));
    picture->setFixedSize(64, 64);
    picture->setAlignment(Qt::AlignCenter);
    const QIcon icon = namedIcon(QStringLiteral("result"));
    // A null icon leaves the label empty, but it still takes its 64 by 64 pixels.
    if (!icon.isNull())
        picture->setPixmap(icon.pixmap(QSize(64, 64)));

    QLabel *countCaption =
        namedLabel(QStringLiteral("countCaption"), translateText("Processed Videos:"));
    QLabel *timeCaption = namedLabel(QStringLiteral("timeCaption"), translateText("Elapsed Time:"));
    // The caption key depends on isIncrease, so a larger result reads as an increase rather than a
    // saving.
    QLabel *sizeCaption =
        namedLabel(QStringLiteral("sizeCaption"), translateText(summary.sizeCaptionKey()));
    QLabel *count = namedLabel(QStringLiteral("countValue"), QString::number(summary.videoCount));
    QLabel *time =
        namedLabel(QStringLiteral("timeValue"), summary.elapsedText(translateText("seconds")));
    QLabel *size = namedLabel(QStringLiteral("sizeValue"), summary.sizeChangeText());
    // Shown only when at least one result was placed.
    const bool showSize = summary.showSizeChange();
    sizeCaption->setVisible(showSize);
    size->setVisible(showSize);
    // How much of the picture the upscaler copied from the frame before.
    QLabel *reusedCaption = namedLabel(QStringLiteral("reusedCaption"),
                                       translateText("Reused from the frame before:"));
    // Clamped to 0..1, then rounded down, so 0.999 shows as 99 % and anything above 1 as 100 %.
    const int reusedPercent = int(std::floor(std::clamp(summary.reusedShare, 0.0, 1.0) * 100));
    QLabel *reused =
        namedLabel(QStringLiteral("reusedValue"), QStringLiteral("%1 %").arg(reusedPercent));
    // A negative share means no figure, so both labels are hidden.
    reusedCaption->setVisible(summary.reusedShare >= 0);
    reused->setVisible(summary.reusedShare >= 0);
    // Every video that failed, with its reason.
    const int failed = int(summary.failures.size());
    QLabel *failedCaption = namedLabel(QStringLiteral("failedCaption"), translateText("Failed:"));
    QLabel *failedCount = namedLabel(QStringLiteral("failedValue"), QString::number(failed));
    auto *failures = new QPlainTextEdit;
    failures->setObjectName(QStringLiteral("failureList"));
    failures->setReadOnly(true);
    failures->setLineWrapMode(QPlainTextEdit::NoWrap);
    failures->setMaximumHeight(110);
    const RunTexts texts;
    // Each failure takes two lines: the shown path, then its reason indented by four spaces.
    for (const FailedVideo &f : summary.failures)
        failures->appendPlainText(shownPath(f.path) + QStringLiteral("\n    ") +
                                  texts.failureLine(f.failure));
    // Appending leaves the view at the end; this scrolls back to the first failure.
    failures->moveCursor(QTextCursor::Start);
    for (QWidget *w : {static_cast<QWidget *>(failedCaption), static_cast<QWidget *>(failedCount),
                       static_cast<QWidget *>(failures)})
        w->setVisible(failed > 0);

    auto *openFolder =
        new QPushButton(collectionIcon(ImgFolder), translateText("Open Folder Location..."));
    openFolder->setObjectName(QStringLiteral("openFolderButton"));
    // Neither button becomes the default merely by having focus.
    openFolder->setAutoDefault(false);
    openFolder->setMinimumSize(280, 25);
    auto *close = new QPushButton(translateText("Close"));
    close->setObjectName(QStringLiteral("closeButton"));
    close->setAutoDefault(false);
    close->setMinimumSize(280, 25);
    connect(openFolder, &QPushButton::clicked, this, &ResultWindow::openResultFolder);
    // Escape rejects a QDialog from any control, the folder button included.
    connect(close, &QPushButton::clicked, this, &QDialog::reject);

    // As designed: the picture at the left, captions from x = 78, values from
    // x = 250, the buttons below; wider only when a translation needs it.
    auto *grid = new QGridLayout(this);
    grid->setContentsMargins(8, 8, 7, 8);
    grid->setHorizontalSpacing(6);
    grid->setVerticalSpacing(0);
    // The window takes its layout's size hint and cannot be resized, so longer translations widen
    // it.
    grid->setSizeConstraint(QLayout::SetFixedSize);
    grid->addWidget(picture, 0, 0, 6, 1, Qt::AlignTop | Qt::AlignLeft);
    grid->addWidget(countCaption, 0, 1);
    grid->addWidget(count, 0, 2);
    grid->addWidget(timeCaption, 1, 1);
    grid->addWidget(time, 1, 2);
    grid->addWidget(sizeCaption, 2, 1);
    grid->addWidget(size, 2, 2);
    grid->addWidget(reusedCaption, 3, 1);
    grid->addWidget(reused, 3, 2);
    grid->addWidget(failedCaption, 4, 1);
    grid->addWidget(failedCount, 4, 2);
    grid->addWidget(failures, 6, 0, 1, 3);
    grid->addWidget(openFolder, 8, 1, 1, 2);
    grid->addWidget(close, 10, 1, 1, 2);
    // Column 1 starts at 8 margin + 64 + 6 spacing = 78; column 2 at 78 + 166 + 6 = 250.
    grid->setColumnMinimumWidth(0, 64);
    grid->setColumnMinimumWidth(1, 166);
    grid->setColumnMinimumWidth(2, 102);
    for (int row : {0, 1, 2})
        grid->setRowMinimumHeight(row, 20);
    // Hidden rows get no minimum, so with zero vertical spacing they collapse entirely.
    if (summary.reusedShare >= 0)
        grid->setRowMinimumHeight(3, 20);
    if (failed > 0)
        grid->setRowMinimumHeight(4, 20);
    // With rows 3 and 4 empty: 8 + 3 × 20 + 19 = 87.
    grid->setRowMinimumHeight(5, failed > 0 ? 6 : 19); // the buttons begin 87 from the top
    // A gap between the failure list and the folder button, only when the list is shown.
    grid->setRowMinimumHeight(7, failed > 0 ? 8 : 0);
    grid->setRowMinimumHeight(9, 6);

    // Presses on these labels reach m_drag through eventFilter, so they drag the window as well.
    for (QWidget *w : {static_cast<QWidget *>(picture), static_cast<QWidget *>(countCaption),
                       static_cast<QWidget *>(timeCaption), static_cast<QWidget *>(sizeCaption),
                       static_cast<QWidget *>(count), static_cast<QWidget *>(time),
                       static_cast<QWidget *>(size)})
        w->installEventFilter(this);
}

QString ResultWindow::resultFolder() const
{
    // Without a list, a run model or any rows there is no folder, and the button does nothing.
    if (!m_list || m_list->count() == 0 || !m_run)
        return {};
    // Where the run put the first video's result, as it was when that video
    // started: the options may have changed since.
    for (int i = 0; i < m_list->count(); ++i) {
        const VideoRun &v = m_run->video(i);
        // The first completed row with a result wins: a result at /out/a.mp4 gives /out.
        if (v.state == VideoRun::State::Completed && !v.result.isEmpty())
            return QFileInfo(v.result).absolutePath();
    }
    // Otherwise row 0's recorded result folder, or failing that the folder of row 0's own file.
    const QString folder = m_run->video(0).resultFolder;
    return folder.isEmpty() ? QFileInfo(m_list->name(0)).absolutePath() : folder;
}

void ResultWindow::openResultFolder()
{
    const QString folder = resultFolder();
    if (!folder.isEmpty())
        Shell::openPath(folder);
}

void ResultWindow::showModal()
{
    // Sized first, so centring uses the final size.
    adjustSize();
    centreOnScreen(this);
    ModalWindows::exec(*this);
}

void ResultWindow::mousePressEvent(QMouseEvent *event)
{
    m_drag.handle(this, event);
}
void ResultWindow::mouseMoveEvent(QMouseEvent *event)
{
    m_drag.handle(this, event);
}
void ResultWindow::mouseReleaseEvent(QMouseEvent *event)
{
    m_drag.handle(this, event);
}

bool ResultWindow::eventFilter(QObject *watched, QEvent *event)
{
    // m_drag sees every event of the filtered labels; the base class decides whether the event
    // goes on.
    m_drag.handle(this, event);
    return QDialog::eventFilter(watched, event);
}

} // namespace fl
