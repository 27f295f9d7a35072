#include "services/updatepopup.h"

#include "core/identity.h"
#include "localisation/catalogue.h"
#include "platform/linklabel.h"
#include "platform/shell.h"
#include "resources/imagecollection.h"
#include "services/checkanswer.h"
#include "services/serviceaddress.h"

#include <QCursor>
#include <QFrame>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPropertyAnimation>
#include <QScreen>
#include <QTimer>
#include <QToolButton>
#include <QUrl>

namespace fl {
namespace {

// Room between the popup and the screen's edges.
constexpr int ScreenGap = 5;

} // namespace

UpdatePopup::UpdatePopup(const QString &latestVersion, const QString &downloadUrl,
                         QWidget *mainWindow, const Timing &timing)
    : QWidget(mainWindow, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                              Qt::WindowDoesNotAcceptFocus),
      m_timing(timing), m_downloadUrl(downloadUrl), m_mainWindow(mainWindow),
      m_secondsLeft(timing.secondsShown)
{
    // A notice must not take the keyboard from whatever the user is typing into.
    setAttribute(Qt::WA_ShowWithoutActivating);

    // The popup grows from its centre and shrinks back into it; the content
    // keeps its full size meanwhile and is uncovered from the middle.
    m_background = new QFrame(this);
    m_background->setFrameShape(QFrame::Box);
    m_background->setAutoFillBackground(true);

    m_picture = new QLabel;
    m_picture->setObjectName(QStringLiteral("picture"));
    m_picture->setFixedSize(60, 60);
    m_picture->setAlignment(Qt::AlignCenter);
    m_picture->setPixmap(appIcon().pixmap(QSize(48, 48)));

    m_titleLabel = new QLabel(translateText("UPDATE AVAILABLE"));
    m_titleLabel->setObjectName(QStringLiteral("titleLabel"));
    QFont bold = m_titleLabel->font();
    bold.setBold(true);
    m_titleLabel->setFont(bold);
    m_titleLabel->setAlignment(Qt::AlignCenter);
    m_titleLabel->setMinimumHeight(18);

    // The product name and version are not translated. The version comes
    // from the network: shown as plain text, never as markup.
    m_linkLabel = new QLabel(translateText("Click to download") + QLatin1Char(' ') +
                             identity().product + QLatin1Char(' ') + latestVersion);
    m_linkLabel->setObjectName(QStringLiteral("linkLabel"));
    m_linkLabel->setTextFormat(Qt::PlainText);
    styleAsLink(m_linkLabel);
    m_linkLabel->setWordWrap(true);
    m_linkLabel->setAlignment(Qt::AlignCenter);
    m_linkLabel->setMinimumSize(222, 42);

    m_closeButton = new QToolButton;
    m_closeButton->setObjectName(QStringLiteral("closeButton"));
    m_closeButton->setFixedSize(22, 22);
    m_closeButton->setAutoRaise(true);
    m_closeButton->setIcon(namedIcon(QStringLiteral("close")));
    m_closeButton->setIconSize(QSize(14, 14));
    m_closeButton->setFocusPolicy(Qt::NoFocus);
    connect(m_closeButton, &QToolButton::clicked, this, &UpdatePopup::closeAnimated);

    // The picture at the left, title over link beside it, the close button
    // in the top-right corner; inside the one-pixel box.
    auto *grid = new QGridLayout(m_background);
    grid->setContentsMargins(3, 3, 3, 3);
    grid->setHorizontalSpacing(4);
    grid->setVerticalSpacing(0);
    grid->addWidget(m_picture, 0, 0, 2, 1, Qt::AlignTop);
    grid->addWidget(m_titleLabel, 0, 1);
    grid->addWidget(m_linkLabel, 1, 1);
    grid->addWidget(m_closeButton, 0, 2, 2, 1, Qt::AlignTop | Qt::AlignRight);
    grid->setRowStretch(1, 1);
    grid->setColumnStretch(1, 1);

    // As wide as designed unless a text needs more; as high as the wrapped
    // link needs at that width.
    const int width = qMax(DesignWidth, grid->totalMinimumSize().width());
    const int height = qMax(DesignHeight, grid->totalHeightForWidth(width));
    m_background->setFixedSize(width, height);

    for (QWidget *w : {static_cast<QWidget *>(this), static_cast<QWidget *>(m_background),
                       static_cast<QWidget *>(m_picture), static_cast<QWidget *>(m_titleLabel),
                       static_cast<QWidget *>(m_linkLabel)})
        w->installEventFilter(this);

    setGeometry(restingGeometry());

    m_secondTimer = new QTimer(this);
    m_secondTimer->setInterval(m_timing.secondMs);
    connect(m_secondTimer, &QTimer::timeout, this, &UpdatePopup::secondPassed);
    // The link is drawn in the highlight colour while the pointer is on it.
    m_hoverTimer = new QTimer(this);
    m_hoverTimer->setInterval(100);
    connect(m_hoverTimer, &QTimer::timeout, this, &UpdatePopup::updateLinkHover);
    m_secondTimer->start();
    m_hoverTimer->start();
    updateLinkHover();
    QTimer::singleShot(1, this, &UpdatePopup::appear);
}

QRect UpdatePopup::restingGeometry() const
{
    const QScreen *screen = m_mainWindow ? m_mainWindow->screen() : nullptr;
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->geometry() : QRect(0, 0, 1024, 768);
    const QSize size = m_background->size();
    return QRect(QPoint(area.right() + 1 - size.width() - ScreenGap, area.top() + ScreenGap), size);
}

QString UpdatePopup::linkAddress() const
{
    return chooseDownloadAddress(m_downloadUrl, webSiteUrl());
}

bool UpdatePopup::isCountingDown() const
{
    return m_secondTimer->isActive();
}

void UpdatePopup::appear()
{
    if (m_closing)
        return;
    const QRect target = restingGeometry();
    const QRect dot(target.center(), QSize(1, 1));
    setGeometry(dot);
    show();
    auto *grow = new QPropertyAnimation(this, "geometry", this);
    grow->setDuration(m_timing.animationMs);
    grow->setStartValue(dot);
    grow->setEndValue(target);
    m_animation = grow;
    grow->start(QAbstractAnimation::DeleteWhenStopped);
}

void UpdatePopup::secondPassed()
{
    if (m_closing || --m_secondsLeft > 0)
        return;
    closeAnimated();
}

void UpdatePopup::closeAnimated()
{
    if (m_closing)
        return;
    m_closing = true;
    m_secondTimer->stop();
    m_hoverTimer->stop();
    if (m_animation)
        m_animation->stop();
    const QRect from = geometry();
    auto *shrink = new QPropertyAnimation(this, "geometry", this);
    shrink->setDuration(m_timing.animationMs);
    shrink->setStartValue(from);
    shrink->setEndValue(QRect(from.center(), QSize(1, 1)));
    connect(shrink, &QPropertyAnimation::finished, this, [this] {
        hide();
        emit closedForGood();
    });
    m_animation = shrink;
    shrink->start(QAbstractAnimation::DeleteWhenStopped);
}

void UpdatePopup::updateLinkHover()
{
    const QRect labelOnScreen(m_linkLabel->mapToGlobal(QPoint(0, 0)), m_linkLabel->size());
    const bool hovered = isVisible() && labelOnScreen.contains(QCursor::pos());
    QPalette p = m_linkLabel->palette();
    p.setColor(QPalette::WindowText,
               palette().color(hovered ? QPalette::Highlight : QPalette::WindowText));
    m_linkLabel->setPalette(p);
}

void UpdatePopup::openDownload()
{
    // Whether the desktop managed to open it or not, the popup has done its job.
    Shell::openUrl(QUrl(linkAddress()));
    closeAnimated();
}

void UpdatePopup::resizeEvent(QResizeEvent *event)
{
    m_background->move((width() - m_background->width()) / 2,
                       (height() - m_background->height()) / 2);
    QWidget::resizeEvent(event);
}

bool UpdatePopup::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        if (watched == m_linkLabel)
            return true; // the link acts on release, like any click
        m_drag.handle(this, event);
        break;
    case QEvent::MouseMove:
        m_drag.handle(this, event);
        break;
    case QEvent::MouseButtonRelease: {
        m_drag.handle(this, event);
        if (watched == m_linkLabel) {
            if (isLinkClick(m_linkLabel, event))
                openDownload();
            return true;
        }
        break;
    }
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace fl
