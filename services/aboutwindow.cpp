#include "services/aboutwindow.h"

#include "core/identity.h"
#include "localisation/catalogue.h"
#include "platform/messageboxes.h"
#include "platform/screenplacement.h"
#include "platform/shell.h"
#include "platform/ticks.h"
#include "resources/imagecollection.h"
#include "services/raincanvas.h"
#include "services/serviceaddress.h"
#include "services/svgpicture.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QFontMetrics>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QUrl>

namespace fl {
namespace {

QString tr_(const char *english)
{
    return translateText(QString::fromUtf8(english));
}

// The rain drawn onto the window's kept image.
class ImageRainCanvas : public RainCanvas
{
public:
    explicit ImageRainCanvas(QImage &image) : m_painter(&image)
    {
        QFont font = m_painter.font();
        // A 12-pixel cell: the largest font whose line fits in it.
        for (int px = 12; px > 6; --px) {
            font.setPixelSize(px);
            if (QFontMetrics(font).height() <= MatrixRain::charHeight)
                break;
        }
        m_painter.setFont(font);
        m_ascent = QFontMetrics(font).ascent();
    }
    void eraseCell(const QRect &cell) override { m_painter.fillRect(cell, Qt::black); }
    void drawGlyph(int x, int y, QChar c, const QColor &colour) override
    {
        // The whole cell, so no part of an older, wider glyph stays behind.
        const QString text(c);
        m_painter.fillRect(QRect(x, y, MatrixRain::charWidth, MatrixRain::charHeight), Qt::black);
        m_painter.setPen(colour);
        m_painter.drawText(x, y + m_ascent, text);
    }

private:
    QPainter m_painter;
    int m_ascent = 0;
};

QLabel *whiteLabel(QWidget *parent)
{
    auto *l = new QLabel(parent);
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, Qt::white);
    l->setPalette(p);
    return l;
}

} // namespace

AboutWindow::AboutWindow(QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                          Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      m_programFolder(QCoreApplication::applicationDirPath())
{
    setFixedSize(446, 374);
    QPalette black = palette();
    black.setColor(QPalette::Window, Qt::black);
    setPalette(black);
    setAutoFillBackground(false); // paintEvent paints the rain image

    // The grid keeps the size the window had when it was created.
    m_bitmapWidth = width();
    m_bitmapHeight = height();

    // Behind Panel1, so it shows once the panel has slid away.
    PanelEgg = new QFrame(this);
    PanelEgg->resize(324, 220);
    PanelEgg->hide();
    ImageEgg = new QLabel(PanelEgg);
    ImageEgg->setGeometry(0, 0, 324, 220);
    ImageEgg->setScaledContents(true);
    ImageEgg->installEventFilter(this);

    Panel1 = new QFrame(this);
    Panel1->setGeometry((446 - 350) / 2, (374 - 291) / 2, 350, 291);
    Panel1->setAutoFillBackground(true);
    QPalette panelPalette = Panel1->palette();
    panelPalette.setColor(QPalette::Window, Qt::black);
    panelPalette.setColor(QPalette::WindowText, Qt::white);
    Panel1->setPalette(panelPalette);

    Image2 = new QLabel(Panel1);
    Image2->setGeometry(3, 3, 344, 105);
    Image2->setScaledContents(true);

    Bevel1 = new QFrame(Panel1);
    Bevel1->setFrameShape(QFrame::StyledPanel);
    Bevel1->setFrameShadow(QFrame::Sunken);
    Bevel1->setGeometry(12, 126, 40, 40);
    Image1 = new QLabel(Bevel1);
    Image1->setGeometry(4, 4, 32, 32);
    Image1->setAlignment(Qt::AlignCenter);
    Image1->setPixmap(appIcon().pixmap(QSize(32, 32)));

    Label2 = whiteLabel(Panel1);
    Label2->setGeometry(58, 126, 290, 40);
    Label2->setWordWrap(true);
    QFont big = Label2->font();
    big.setPixelSize(16);
    Label2->setFont(big);
    Label2->setText(identity().product + QLatin1Char(' ') + identity().version);

    BitBtn1 = new QPushButton(tr_("OK"), Panel1);
    BitBtn1->setGeometry(45, 196, 122, 33);
    BitBtn1->setDefault(true);
    connect(BitBtn1, &QPushButton::clicked, this, &AboutWindow::BitBtn1Click);

    BitBtn2 = new QPushButton(namedIcon(QStringLiteral("arrow_down")), tr_("Info"), Panel1);
    BitBtn2->setGeometry(183, 196, 122, 33);
    BitBtn2->setAutoDefault(false);
    // Right to left puts the arrow picture at the button's right side.
    BitBtn2->setLayoutDirection(Qt::RightToLeft);
    BitBtn2->setIconSize(QSize(12, 12));
    connect(BitBtn2, &QPushButton::pressed, this, [this] {
        m_pressedButton = BitBtn2;
        m_pressedAt = tickCount();
    });
    connect(BitBtn2, &QPushButton::clicked, this, &AboutWindow::BitBtn2Click);

    Label5 = new QLabel(hostOfAddress(WebSiteURL()), Panel1);
    Label5->setGeometry(0, 262, 350, 20);
    Label5->setAlignment(Qt::AlignCenter);
    QPalette lime = Label5->palette();
    lime.setColor(QPalette::WindowText, QColor(0, 255, 0));
    Label5->setPalette(lime);
    QFont underlined = Label5->font();
    underlined.setUnderline(true);
    Label5->setFont(underlined);
    Label5->setCursor(Qt::PointingHandCursor);
    Label5->setToolTip(WebSiteURL());
    Label5->installEventFilter(this);

    PopupMenu1 = new QMenu(this);
    connect(PopupMenu1->addAction(tr_("Acknowledgements...")), &QAction::triggered, this,
            &AboutWindow::Acknowledgements1Click);
    connect(PopupMenu1->addAction(tr_("How to uninstall...")), &QAction::triggered, this,
            &AboutWindow::HowToUninstall1Click);
    connect(PopupMenu1->addAction(tr_("License...")), &QAction::triggered, this,
            &AboutWindow::License1Click);

    for (QWidget *w : {static_cast<QWidget *>(this), static_cast<QWidget *>(Panel1),
                       static_cast<QWidget *>(Image1), static_cast<QWidget *>(Image2),
                       static_cast<QWidget *>(Label2), static_cast<QWidget *>(Bevel1)})
        w->installEventFilter(this);

    setWindowTitle(tr_("About %s").replace(QLatin1String("%s"), identity().product));

    resetRain();
    tmTimer = new QTimer(this);
    tmTimer->setInterval(50);
    connect(tmTimer, &QTimer::timeout, this, &AboutWindow::tmTimerTimer);
    tmTimer->start();

    TimerEgg = new QTimer(this);
    TimerEgg->setInterval(5);
    connect(TimerEgg, &QTimer::timeout, this, &AboutWindow::TimerEggTimer);

    HighDPIImageYukle();
    PanelEgg->move((width() - PanelEgg->width()) / 2, (height() - PanelEgg->height()) / 2);
}

void AboutWindow::ensureCanvas()
{
    const qreal dpr = devicePixelRatioF();
    const QSize wanted = size() * dpr;
    if (m_canvas.size() == wanted && qFuzzyCompare(m_canvas.devicePixelRatioF(), dpr))
        return;
    m_canvas = QImage(wanted, QImage::Format_RGB32);
    m_canvas.setDevicePixelRatio(dpr);
    m_canvas.fill(Qt::black);
}

void AboutWindow::resetRain()
{
    ensureCanvas();
    m_canvas.fill(Qt::black);
    m_rain.reset(m_bitmapWidth, m_bitmapHeight);
}

void AboutWindow::tmTimerTimer()
{
    ensureCanvas();
    ImageRainCanvas canvas(m_canvas);
    m_rain.step(canvas);
    update();
}

void AboutWindow::paintEvent(QPaintEvent *)
{
    // The monitor (and so the DPI) may have changed since the last paint.
    if (!qFuzzyCompare(m_picturesDpr, devicePixelRatioF()))
        HighDPIImageYukle();
    ensureCanvas();
    QPainter painter(this);
    painter.drawImage(QPoint(0, 0), m_canvas);
}

void AboutWindow::resizeEvent(QResizeEvent *event)
{
    resetRain();
    QDialog::resizeEvent(event);
}

void AboutWindow::showEvent(QShowEvent *event)
{
    if (!m_centred) {
        m_centred = true;
        centreOnScreen(this);
    }
    QDialog::showEvent(event);
}

void AboutWindow::HighDPIImageYukle()
{
    const qreal dpr = devicePixelRatioF();
    m_picturesDpr = dpr;
    Image2->setPixmap(renderSvgPicture(QStringLiteral(":/images/logo.svg"), Image2->size(), dpr));
    ImageEgg->setPixmap(
        renderSvgPicture(QStringLiteral(":/images/egg.svg"), ImageEgg->size(), dpr));
    Image1->setPixmap(appIcon().pixmap(QSize(32, 32), dpr));
}

void AboutWindow::ShowButtonMenu(QPushButton *button, QMenu *menu)
{
    // A click counts from its press: that is when it closed the menu, and
    // the release may come well over 100 ms later.
    const quint32 clickedAt = m_pressedButton == button ? m_pressedAt : tickCount();
    m_pressedButton = nullptr;
    if (!m_menuGuard.shouldOpen(button, menu, clickedAt))
        return; // this click closed the menu; do not open it again at once
    menu->exec(button->mapToGlobal(QPoint(0, button->height())));
    m_menuGuard.menuClosed(button, menu, tickCount());
}

void AboutWindow::BitBtn1Click()
{
    close();
}

void AboutWindow::BitBtn2Click()
{
    ShowButtonMenu(BitBtn2, PopupMenu1);
}

void AboutWindow::Label5Click()
{
    Shell::openUrl(QUrl(WebSiteURL()));
}

void AboutWindow::Acknowledgements1Click()
{
    Shell::openUrl(QUrl(QStringLiteral("https://") + hostOfAddress(WebSiteURL()) +
                        QStringLiteral("/blog/credits-and-acknowledgements/")));
}

void AboutWindow::HowToUninstall1Click()
{
    Shell::openUrl(QUrl(QStringLiteral("http://") + hostOfAddress(WebSiteURL()) +
                        QStringLiteral("/blog/how-to-uninstall-zelmora-software/")));
}

void AboutWindow::License1Click()
{
    const QString path = m_programFolder + QStringLiteral("/license.txt");
    if (!QFileInfo(path).isFile()) {
        MessageBoxes::error(this, tr_("License"), tr_("File not found!"));
        return;
    }
    Shell::openPath(QFileInfo(path).absoluteFilePath());
}

void AboutWindow::Image1DblClick()
{
    if (TimerEgg->isActive())
        return;
    PanelEgg->show();
    TimerEgg->start();
}

void AboutWindow::TimerEggTimer()
{
    Panel1->move(Panel1->x() + 5, Panel1->y());
    if (Panel1->x() > width())
        TimerEgg->stop();
}

void AboutWindow::ImageEggDblClick()
{
    if (TimerEgg->isActive())
        return;
    PanelEgg->hide();
    Panel1->move((width() - Panel1->width()) / 2, Panel1->y());
}

bool AboutWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::MouseButtonDblClick) {
        if (watched == Image1) {
            Image1DblClick();
            return true;
        }
        if (watched == ImageEgg) {
            ImageEggDblClick();
            return true;
        }
    }
    if (watched == Label5) {
        if (event->type() == QEvent::MouseButtonRelease &&
            static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton)
            Label5Click();
        return QDialog::eventFilter(watched, event);
    }
    if (watched == this || watched == Panel1 || watched == Image1 || watched == Image2 ||
        watched == Label2 || watched == ImageEgg || watched == Bevel1)
        m_drag.handle(this, event);
    return QDialog::eventFilter(watched, event);
}

} // namespace fl
