/*
 * A fixed-size result dialog that shows the processed count, the elapsed time and the disk-size
 * change taken from a RunSummary. Its folder button opens a folder derived from the first listed
 * video and the run options. The window can be dragged from its background, image or labels: the
 * event filter and the mouse handlers share the dragging flag and the last global point (dx, dy).
 * A process-wide hook, set through setHook, replaces showModal's exec for every instance.
 */
#include "pipeline/resultform.h"

#include "localisation/catalogue.h"
#include "pipeline/runoptions.h"
#include "platform/shell.h"
#include "resources/imagecollection.h"
#include "videolist/videolistmodel.h"

#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>

namespace fl {
namespace {

// A function-local static, so one hook is shared by all instances and lasts until it is replaced.
TFormResult::Hook &hook()
{
    static TFormResult::Hook h;
    return h;
}

// "/v/clip.mp4" gives "/v" and "/clip.mp4" gives "/". A bare "clip.mp4" has no slash, so slash is
// -1 and the result is "".
QString folderOfPath(const QString &path)
{
    const QString p = QDir::fromNativeSeparators(path);
    const qsizetype slash = p.lastIndexOf(QLatin1Char('/'));
    // "/clip.mp4" lies in the root folder, whose name is the separator itself.
    return slash <= 0 ? p.left(slash + 1) : p.left(slash);
}

} // namespace

TFormResult::TFormResult(const RunSummary &summary, const RunOptions *options,
                         const VideoListModel *list, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint),
      m_options(options), m_list(list)
{
    FormCreate();

    // A null list shows "0".
    Label4->setText(QString::number(list ? list->count() : 0));
    Label5->setText(summary.elapsedText(TranslateText("seconds")));
    const bool showSize = summary.showSizeChange();
    // The caption and its value are shown or hidden together.
    Label3->setVisible(showSize);
    Label6->setVisible(showSize);
    Label3->setText(TranslateText(summary.sizeCaptionKey()));
    // The caption is shrunk again because the summary's caption text can be longer than the one
    // set in FormCreate.
    ShrinkToMaximumFontSize(Label3, ScaleDimension(165));
    Label6->setText(summary.sizeChangeText());
    Label4->adjustSize();
    Label5->adjustSize();
    Label6->adjustSize();
}

void TFormResult::FormCreate()
{
    setWindowTitle(TranslateText("Result"));
    setFixedSize(ScaleDimension(365), ScaleDimension(151));

    Image1 = new QLabel(this);
    Image1->setGeometry(8, 8, 64, 64);
    Image1->setAlignment(Qt::AlignCenter);
    const QIcon picture = namedIcon(QStringLiteral("result"));
    // With a null icon the label stays empty, without failing.
    if (!picture.isNull())
        Image1->setPixmap(picture.pixmap(QSize(64, 64)));

    auto label = [this](int x, int y, const QString &text) {
        auto *l = new QLabel(text, this);
        l->move(x, y);
        l->adjustSize();
        return l;
    };
    Label1 = label(78, 8, TranslateText("Processed Image Files:"));
    Label2 = label(78, 28, TranslateText("Elapsed Time:"));
    Label3 = label(78, 48, TranslateText("Savings on Disk Space:"));
    Label4 = label(250, 8, QStringLiteral("0"));
    Label5 = label(250, 28, QStringLiteral("0.000 seconds"));
    Label6 = label(250, 48, QStringLiteral("0 byte"));
    for (QLabel *l : {Label1, Label2, Label3})
        ShrinkToMaximumFontSize(l, ScaleDimension(165));

    Button1 =
        new QPushButton(collectionIcon(ImgFolder), TranslateText("Open Folder Location..."), this);
    Button1->setGeometry(78, 87, 280, 25);
    Button1->setAutoDefault(false);
    Button2 = new QPushButton(TranslateText("Close"), this);
    Button2->setGeometry(78, 118, 280, 25);
    Button2->setAutoDefault(false);
    connect(Button1, &QPushButton::clicked, this, &TFormResult::Button1Click);
    // Escape rejects a QDialog from any control, Button1 included.
    connect(Button2, &QPushButton::clicked, this, &TFormResult::Button2Click);

    // The buttons are left out, so pressing them clicks rather than drags.
    for (QWidget *w : {static_cast<QWidget *>(Image1), static_cast<QWidget *>(Label1),
                       static_cast<QWidget *>(Label2), static_cast<QWidget *>(Label3),
                       static_cast<QWidget *>(Label4), static_cast<QWidget *>(Label5),
                       static_cast<QWidget *>(Label6)})
        w->installEventFilter(this);
}

// Lowers the point size one point at a time until the text fits `maximumWidth` or the size reaches
// 1. A font sized in pixels reports -1 from pointSizeF, so the loop never runs for it.
void TFormResult::ShrinkToMaximumFontSize(QLabel *label, int maximumWidth)
{
    QFont font = label->font();
    bool changed = false;
    auto width = [&] { return QFontMetrics(font).horizontalAdvance(label->text()); };
    while (width() > maximumWidth && font.pointSizeF() > 1) {
        font.setPointSizeF(std::max(1.0, font.pointSizeF() - 1));
        changed = true;
    }
    if (changed)
        label->setFont(font);
    label->adjustSize();
}

QString TFormResult::resultFolder() const
{
    // Returns empty with no options, no list or no videos; Button1Click then does nothing.
    if (!m_list || m_list->count() == 0 || !m_options)
        return {};
    const QString first = m_list->name(0);
    // Matches by comparing translated option texts. Resizing the original, or writing to the
    // original's folder, both mean the first video's folder; otherwise the destination text itself
    // is the folder.
    if (m_options->actionText() == TranslateText("Resize Original"))
        return folderOfPath(first);
    if (m_options->destinationText() == TranslateText("Same Folder as Original"))
        return folderOfPath(first);
    return m_options->destinationText();
}

void TFormResult::Button1Click()
{
    const QString folder = resultFolder();
    if (!folder.isEmpty())
        Shell::openPath(folder);
}

void TFormResult::Button2Click()
{
    reject();
}

void TFormResult::showModal()
{
    if (hook()) {
        hook()(*this);
        return;
    }
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        // Centres on the primary screen's available area, not on the parent.
        move(area.center() - rect().center());
    }
    exec();
}

void TFormResult::setHook(Hook h)
{
    hook() = std::move(h);
}

void TFormResult::FormMouseDown(QMouseEvent *event)
{
    // The right button never starts a drag. Any other button records the global press point as the
    // reference.
    if (event->button() == Qt::RightButton)
        return;
    dragging = true;
    const QPoint p = event->globalPosition().toPoint();
    dx = p.x();
    dy = p.y();
}

void TFormResult::FormMouseMove(QMouseEvent *event)
{
    if (!dragging)
        return;
    const QPoint p = event->globalPosition().toPoint();
    // Moves by the change since the last event, then resets the reference. Example: a move from x
    // 100 to 104 shifts the window 4 pixels right.
    move(x() + p.x() - dx, y() + p.y() - dy);
    dx = p.x();
    dy = p.y();
}

void TFormResult::FormMouseUp(QMouseEvent *)
{
    dragging = false;
}

void TFormResult::mousePressEvent(QMouseEvent *event)
{
    FormMouseDown(event);
}
void TFormResult::mouseMoveEvent(QMouseEvent *event)
{
    FormMouseMove(event);
}
void TFormResult::mouseReleaseEvent(QMouseEvent *event)
{
    FormMouseUp(event);
}

bool TFormResult::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        FormMouseDown(static_cast<QMouseEvent *>(event));
        break;
    case QEvent::MouseMove:
        FormMouseMove(static_cast<QMouseEvent *>(event));
        break;
    case QEvent::MouseButtonRelease:
        FormMouseUp(static_cast<QMouseEvent *>(event));
        break;
    default:
        break;
    }
    // Always passes the event on after noting it, so the watched widgets still receive it.
    return QDialog::eventFilter(watched, event);
}

} // namespace fl
