/*
 * Builds and runs the About dialog: a fixed-size window whose black background is a kept QImage,
 * with a centred panel laid over it holding the logo, icon, product name, OK and Info buttons and
 * a site link. Every 50 ms the rain timer calls stepRain, which draws through ImageRainCanvas into
 * m_canvas and asks for a repaint; paintEvent only copies that image to the window. A double-click
 * on the icon starts the slide timer, which moves the panel right until it has left the window and
 * uncovers the hidden picture; a double-click on that picture puts the panel back. The Info
 * button's press time and m_menuGuard decide together whether a click opens the menu. One event
 * filter, on the window and its labels, handles the double-clicks and the link, and passes all
 * other events to m_drag.
 */
#include "services/aboutwindow.h"

#include "core/identity.h"
#include "localisation/catalogue.h"
#include "platform/linklabel.h"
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
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

namespace fl {
namespace {

// The panel as designed, and its distance from the window's edges.
constexpr int PanelWidth = 350;
constexpr int PanelHeight = 291;
// The hidden panel takes this size and is centred in the window, so it sits behind the panel's
// middle.
constexpr QSize HiddenPictureSize(324, 220);

// How far and how often the panel moves while it slides away.
constexpr int SlideStep = 5;
// At 5 pixels every 5 ms, a 350-wide panel starting at x = 48 in a 446-wide window needs 80 ticks
// to get past x = 446, nominally 400 ms.
constexpr int SlideIntervalMs = 5;
// A new rain frame every 50 ms, about 20 a second.
constexpr int RainIntervalMs = 50;

// Looks the English UTF-8 literal up in the catalogue.
QString tr_(const char *english)
{
    return translateText(QString::fromUtf8(english));
}

// The rain drawn onto the window's kept image.
class ImageRainCanvas : public RainCanvas
{
public:
    // Paints straight into the caller's image, so what it draws stays there between steps; the
    // painter ends with this object, so each instance serves one step only.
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
        // The baseline offset, so drawGlyph can place text by the top-left corner of its cell.
        m_ascent = QFontMetrics(font).ascent();
    }
    void eraseCell(const QRect &cell) override { m_painter.fillRect(cell, Qt::black); }
    void drawGlyph(int x, int y, QChar c, const QColor &colour) override
    {
        // The whole cell, so no part of an older, wider glyph stays behind.
        const QString text(c);
        m_painter.fillRect(QRect(x, y, MatrixRain::charWidth, MatrixRain::charHeight), Qt::black);
        m_painter.setPen(colour);
        // drawText takes a baseline, hence the ascent added to the cell's top.
        m_painter.drawText(x, y + m_ascent, text);
    }

private:
    QPainter m_painter;
    int m_ascent = 0;
};

// Sets the object name and hands back the same pointer, so a widget is created and named in one
// expression.
template <typename T> T *named(T *widget, const char *objectName)
{
    widget->setObjectName(QString::fromLatin1(objectName));
    return widget;
}

// Changes only the WindowText role of the widget's own palette.
void setTextColour(QWidget *w, const QColor &colour)
{
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, colour);
    w->setPalette(p);
}

} // namespace

// m_clock starts as tickCount until setClock replaces it; the rain starts here, while the slide
// timer only waits for a double-click.
AboutWindow::AboutWindow(QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                          Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      m_clock(&tickCount), m_programFolder(QCoreApplication::applicationDirPath())
{
    QPalette black = palette();
    black.setColor(QPalette::Window, Qt::black);
    setPalette(black);
    setAutoFillBackground(false); // paintEvent paints the rain image
    // The catalogue text carries a %s placeholder that the product name replaces.
    setWindowTitle(tr_("About %s").replace(QLatin1String("%s"), identity().product));

    // Behind the panel, so it shows once the panel has slid away.
    m_hiddenPanel = named(new QFrame(this), "hiddenPanel");
    m_hiddenPanel->resize(HiddenPictureSize);
    // Shown only by uncoverHiddenPicture.
    m_hiddenPanel->hide();
    m_hiddenPicture = named(new QLabel(m_hiddenPanel), "hiddenPicture");
    m_hiddenPicture->setGeometry(QRect(QPoint(0, 0), HiddenPictureSize));
    m_hiddenPicture->setScaledContents(true);

    // Created after the hidden panel, so as the later sibling it is drawn above it and covers it
    // until it slides away.
    m_panel = named(new QFrame(this), "panel");
    m_panel->setAutoFillBackground(true);
    QPalette panelPalette = m_panel->palette();
    panelPalette.setColor(QPalette::Window, Qt::black);
    panelPalette.setColor(QPalette::WindowText, Qt::white);
    m_panel->setPalette(panelPalette);

    m_logo = named(new QLabel, "logo");
    // loadPictures renders the logo to exactly this size.
    m_logo->setFixedSize(344, 105);
    m_logo->setScaledContents(true);

    m_iconFrame = named(new QFrame, "iconFrame");
    m_iconFrame->setFrameShape(QFrame::StyledPanel);
    m_iconFrame->setFrameShadow(QFrame::Sunken);
    m_iconFrame->setFixedSize(40, 40);
    m_icon = named(new QLabel, "icon");
    m_icon->setAlignment(Qt::AlignCenter);
    auto *iconBox = new QVBoxLayout(m_iconFrame);
    iconBox->setContentsMargins(0, 0, 0, 0);
    iconBox->addWidget(m_icon);

    m_productLabel = named(new QLabel(identity().product + QLatin1Char(' ') + identity().version),
                           "productLabel");
    m_productLabel->setWordWrap(true);
    m_productLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_productLabel->setMinimumSize(289, 40);
    QFont big = m_productLabel->font();
    big.setPixelSize(16);
    m_productLabel->setFont(big);
    setTextColour(m_productLabel, Qt::white);

    auto *okButton = named(new QPushButton(tr_("OK")), "okButton");
    okButton->setMinimumSize(122, 33);
    okButton->setDefault(true);
    // OK closes the window; there is nothing to accept.
    connect(okButton, &QPushButton::clicked, this, &QDialog::close);

    m_infoButton =
        named(new QPushButton(namedIcon(QStringLiteral("arrow_down")), tr_("Info")), "infoButton");
    m_infoButton->setMinimumSize(122, 33);
    m_infoButton->setAutoDefault(false);
    // Right to left puts the arrow picture at the button's right side.
    m_infoButton->setLayoutDirection(Qt::RightToLeft);
    m_infoButton->setIconSize(QSize(12, 12));
    // Records the press time for showInfoMenu, which reads it once and clears the flag.
    connect(m_infoButton, &QPushButton::pressed, this, [this] {
        m_infoPressed = true;
        m_infoPressedAt = m_clock();
    });
    connect(m_infoButton, &QPushButton::clicked, this, &AboutWindow::showInfoMenu);

    // Shows only the host, with the full page as tooltip; a click on it is recognised in
    // eventFilter through isLinkClick.
    m_siteLink = named(new QLabel(hostOfAddress(webSiteUrl())), "siteLink");
    m_siteLink->setAlignment(Qt::AlignCenter);
    m_siteLink->setMinimumHeight(20);
    setTextColour(m_siteLink, QColor(0, 255, 0));
    styleAsLink(m_siteLink);
    m_siteLink->setToolTip(webSitePage());

    // The logo across the top; the icon and the product name; the two
    // buttons centred; the site at the foot. The spacings keep the designed
    // 350 x 291; longer texts widen the panel and, with it, the window.
    auto *iconRow = new QHBoxLayout;
    iconRow->setContentsMargins(9, 0, 0, 0);
    iconRow->setSpacing(6);
    iconRow->addWidget(m_iconFrame, 0, Qt::AlignTop);
    iconRow->addWidget(m_productLabel, 1);

    auto *buttonRow = new QHBoxLayout;
    buttonRow->setSpacing(16);
    buttonRow->addStretch(1);
    buttonRow->addWidget(okButton);
    buttonRow->addWidget(m_infoButton);
    buttonRow->addStretch(1);

    auto *column = new QVBoxLayout(m_panel);
    column->setContentsMargins(3, 3, 3, 9);
    column->setSpacing(0);
    // With SetFixedSize the panel always takes its layout's size hint, so it follows its texts.
    column->setSizeConstraint(QLayout::SetFixedSize);
    column->addWidget(m_logo, 0, Qt::AlignHCenter);
    column->addSpacing(18);
    column->addLayout(iconRow);
    column->addSpacing(30);
    column->addLayout(buttonRow);
    column->addSpacing(33);
    column->addWidget(m_siteLink);
    // Never smaller than the designed 350 x 291; adjustSize applies the size now, before the
    // window's size is taken from it.
    m_panel->setMinimumSize(PanelWidth, PanelHeight);
    m_panel->adjustSize();

    m_infoMenu = named(new QMenu(this), "infoMenu");
    connect(m_infoMenu->addAction(tr_("Acknowledgements...")), &QAction::triggered, this, [] {
        Shell::openUrl(QUrl(webSitePage(QStringLiteral("/blog/credits-and-acknowledgements/"))));
    });
    connect(m_infoMenu->addAction(tr_("How to uninstall...")), &QAction::triggered, this, [] {
        Shell::openUrl(
            QUrl(webSitePage(QStringLiteral("/blog/how-to-uninstall-zelmora-software/"))));
    });
    connect(m_infoMenu->addAction(tr_("License...")), &QAction::triggered, this,
            &AboutWindow::openLicense);
    // Tells the guard when the menu closed, so that the click which closed it does not open it
    // again at once.
    connect(m_infoMenu, &QMenu::aboutToHide, this,
            [this] { m_menuGuard.menuClosed(m_infoButton, m_infoMenu, m_clock()); });

    // The window, the panel and its labels all feed eventFilter, so a double-click, a link click
    // or an event for m_drag is seen whichever of them is under the pointer; the buttons are not
    // filtered.
    for (QWidget *w : {static_cast<QWidget *>(this), static_cast<QWidget *>(m_panel),
                       static_cast<QWidget *>(m_icon), static_cast<QWidget *>(m_logo),
                       static_cast<QWidget *>(m_productLabel), static_cast<QWidget *>(m_iconFrame),
                       static_cast<QWidget *>(m_siteLink), static_cast<QWidget *>(m_hiddenPicture)})
        w->installEventFilter(this);

    // The window keeps the panel's designed distance to its edges.
    setFixedSize((m_panel->size() + QSize(DesignWidth - PanelWidth, DesignHeight - PanelHeight))
                     .expandedTo(QSize(DesignWidth, DesignHeight)));
    // With the window already sized, e.g. 446 x 374 for the designed 350 x 291 panel (496 wide for
    // a panel grown to 400), this gives x = 48 and y = 41.
    m_panel->move(panelHomeX(), (height() - m_panel->height()) / 2);
    m_hiddenPanel->move((width() - m_hiddenPanel->width()) / 2,
                        (height() - m_hiddenPanel->height()) / 2);

    // The grid keeps the size the window had when it was created.
    m_bitmapWidth = width();
    m_bitmapHeight = height();
    // Clears the canvas and restarts the rain on the recorded size before the first tick.
    resetRain();
    m_rainTimer = named(new QTimer(this), "rainTimer");
    m_rainTimer->setInterval(RainIntervalMs);
    connect(m_rainTimer, &QTimer::timeout, this, &AboutWindow::stepRain);
    m_rainTimer->start();

    m_slideTimer = named(new QTimer(this), "slideTimer");
    m_slideTimer->setInterval(SlideIntervalMs);
    // Not started here: uncoverHiddenPicture starts it and slidePanel stops it.
    connect(m_slideTimer, &QTimer::timeout, this, &AboutWindow::slidePanel);

    // After the layout, because the pictures are rendered to the labels' final sizes.
    loadPictures();
}

// For the designed sizes, (446 - 350) / 2 = 48; coverHiddenPicture returns the panel to this x.
int AboutWindow::panelHomeX() const
{
    return (width() - m_panel->width()) / 2;
}

// Keeps the canvas at the window's size in device pixels; a new image is made only when size or
// scale changed, and that drops every glyph drawn so far.
void AboutWindow::ensureCanvas()
{
    const qreal dpr = devicePixelRatioF();
    // E.g. a 446 x 374 window at scale 1.5 needs 669 x 561 pixels.
    const QSize wanted = size() * dpr;
    if (m_canvas.size() == wanted && qFuzzyCompare(m_canvas.devicePixelRatioF(), dpr))
        return;
    m_canvas = QImage(wanted, QImage::Format_RGB32);
    // With the ratio set, a painter draws into it in logical coordinates, so the rain works in
    // window units at any scale.
    m_canvas.setDevicePixelRatio(dpr);
    m_canvas.fill(Qt::black);
}

void AboutWindow::resetRain()
{
    ensureCanvas();
    // Filled again even when ensureCanvas kept the old image, so nothing of the earlier rain
    // survives.
    m_canvas.fill(Qt::black);
    m_rain.reset(m_bitmapWidth, m_bitmapHeight);
}

// One tick: a painter lives on the canvas for this step only, the rain draws its changes, and
// update schedules paintEvent to show them.
void AboutWindow::stepRain()
{
    ensureCanvas();
    ImageRainCanvas canvas(m_canvas);
    m_rain.step(canvas);
    update();
}

void AboutWindow::paintEvent(QPaintEvent *)
{
    // The monitor (and so the scale) may have changed since the last paint.
    if (!qFuzzyCompare(m_picturesDpr, devicePixelRatioF()))
        loadPictures();
    // Copies the kept image as it is; rain is drawn only in stepRain.
    ensureCanvas();
    QPainter painter(this);
    painter.drawImage(QPoint(0, 0), m_canvas);
}

void AboutWindow::resizeEvent(QResizeEvent *event)
{
    // Each resize clears the canvas and restarts the rain on m_bitmapWidth x m_bitmapHeight, the
    // size kept at construction.
    resetRain();
    QDialog::resizeEvent(event);
}

void AboutWindow::showEvent(QShowEvent *event)
{
    // Centred only on the first show; later shows keep the window's last position.
    if (!m_centred) {
        m_centred = true;
        centreOnScreen(this);
    }
    QDialog::showEvent(event);
}

void AboutWindow::loadPictures()
{
    // Drawn for the screen's scale, so they stay sharp on every monitor.
    const qreal dpr = devicePixelRatioF();
    // Recorded so that paintEvent can tell when the scale changed and call this again.
    m_picturesDpr = dpr;
    m_logo->setPixmap(renderSvgPicture(QStringLiteral(":/images/logo.svg"), m_logo->size(), dpr));
    m_hiddenPicture->setPixmap(
        renderSvgPicture(QStringLiteral(":/images/egg.svg"), m_hiddenPicture->size(), dpr));
    // The program icon at 32 x 32 logical pixels for the current scale.
    m_icon->setPixmap(appIcon().pixmap(QSize(32, 32), dpr));
}

void AboutWindow::showInfoMenu()
{
    // A click counts from its press: that is when it closed the menu, and
    // the release may come well over 100 ms later.
    const quint32 clickedAt = m_infoPressed ? m_infoPressedAt : m_clock();
    // Cleared so that a press time is never used for a later click.
    m_infoPressed = false;
    if (!m_menuGuard.shouldOpen(m_infoButton, m_infoMenu, clickedAt))
        return; // this click closed the menu; do not open it again at once
    // Opens just below the button's bottom-left corner without blocking.
    m_infoMenu->popup(m_infoButton->mapToGlobal(QPoint(0, m_infoButton->height())));
}

void AboutWindow::openWebSite()
{
    Shell::openUrl(QUrl(webSitePage()));
}

void AboutWindow::openLicense()
{
    // m_programFolder is the executable's folder unless setProgramFolder changed it; a missing
    // file gets an error box instead of a shell call.
    const QString path = m_programFolder + QStringLiteral("/license.txt");
    if (!QFileInfo(path).isFile()) {
        MessageBoxes::error(this, tr_("License"), tr_("File not found!"));
        return;
    }
    // The absolute path, so that a relative program folder still opens the right file.
    Shell::openPath(QFileInfo(path).absoluteFilePath());
}

void AboutWindow::uncoverHiddenPicture()
{
    // Ignored while a slide runs; otherwise the hidden panel is shown behind the panel before the
    // slide starts.
    if (m_slideTimer->isActive())
        return;
    m_hiddenPanel->show();
    m_slideTimer->start();
}

void AboutWindow::slidePanel()
{
    m_panel->move(m_panel->x() + SlideStep, m_panel->y());
    // Stops once the left edge is past the window's right edge, with the panel wholly outside; it
    // stays there until coverHiddenPicture.
    if (m_panel->x() > width())
        m_slideTimer->stop();
}

void AboutWindow::coverHiddenPicture()
{
    // Ignored during a slide, so the panel is not pulled back halfway; it returns to its centred x
    // at its own y.
    if (m_slideTimer->isActive())
        return;
    m_hiddenPanel->hide();
    m_panel->move(panelHomeX(), m_panel->y());
}

bool AboutWindow::eventFilter(QObject *watched, QEvent *event)
{
    // Double-clicks on the icon or the hidden picture are consumed; other double-clicks go on like
    // any other event.
    if (event->type() == QEvent::MouseButtonDblClick) {
        if (watched == m_icon) {
            uncoverHiddenPicture();
            return true;
        }
        if (watched == m_hiddenPicture) {
            coverHiddenPicture();
            return true;
        }
    }
    // The link label handles only its click and never reaches m_drag.
    if (watched == m_siteLink) {
        if (isLinkClick(m_siteLink, event))
            openWebSite();
        return QDialog::eventFilter(watched, event);
    }
    // Events of every other watched widget go to m_drag and then to the normal filtering; none is
    // consumed here.
    m_drag.handle(this, event);
    return QDialog::eventFilter(watched, event);
}

} // namespace fl
