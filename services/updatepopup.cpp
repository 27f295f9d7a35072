#include "services/updatepopup.h"

#include "core/identity.h"
#include "localisation/catalogue.h"
#include "platform/shell.h"
#include "resources/imagecollection.h"
#include "services/checkanswer.h"
#include "services/serviceaddress.h"

#include <QCursor>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPropertyAnimation>
#include <QScreen>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace fl {
namespace {

const QSize PopupSize(320, 68);

} // namespace

UpdatePopup::UpdatePopup(const QString &latestVersion, const QString &downloadUrl,
                         QWidget *mainWindow)
    : QWidget(mainWindow, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                              Qt::WindowDoesNotAcceptFocus),
      m_downloadUrl(downloadUrl), m_mainWindow(mainWindow)
{
    // A notice must not take the keyboard from whatever the user is typing into.
    setAttribute(Qt::WA_ShowWithoutActivating);
    resize(PopupSize);

    m_background = new QFrame(this);
    m_background->setFrameShape(QFrame::Box);
    m_background->setAutoFillBackground(true);
    m_background->setGeometry(QRect(QPoint(0, 0), PopupSize));

    Image1 = new QLabel(m_background);
    Image1->setGeometry(4, 4, 60, 60);
    Image1->setAlignment(Qt::AlignCenter);
    Image1->setPixmap(appIcon().pixmap(QSize(48, 48)));

    Label1 = new QLabel(translateText(QStringLiteral("UPDATE AVAILABLE")), m_background);
    QFont bold = Label1->font();
    bold.setBold(true);
    Label1->setFont(bold);
    Label1->setAlignment(Qt::AlignCenter);
    Label1->setGeometry(68, 4, 222, 18);

    // The product name and version are not translated.
    Label2 = new QLabel(translateText(QStringLiteral("Click to download")) + QLatin1Char(' ') +
                            identity().product + QLatin1Char(' ') + latestVersion,
                        m_background);
    QFont underlined = Label2->font();
    underlined.setUnderline(true);
    Label2->setFont(underlined);
    Label2->setWordWrap(true);
    Label2->setAlignment(Qt::AlignCenter);
    Label2->setCursor(Qt::PointingHandCursor);
    Label2->setGeometry(68, 22, 244, 42);
    Label2->installEventFilter(this);

    m_buttonPanel = new QFrame(m_background);
    m_buttonPanel->setGeometry(292, 2, 26, 26);
    Button1 = new QToolButton(m_buttonPanel);
    Button1->setGeometry(2, 2, 22, 22);
    Button1->setAutoRaise(true);
    Button1->setIcon(namedIcon(QStringLiteral("close")));
    Button1->setIconSize(QSize(14, 14));
    Button1->setFocusPolicy(Qt::NoFocus);
    connect(Button1, &QToolButton::clicked, this, &UpdatePopup::Button1Click);

    for (QWidget *w : {static_cast<QWidget *>(this), static_cast<QWidget *>(m_background),
                       static_cast<QWidget *>(Image1), static_cast<QWidget *>(Label1),
                       static_cast<QWidget *>(m_buttonPanel)})
        w->installEventFilter(this);

    setGeometry(finalGeometry());

    TimerStart = new QTimer(this);
    TimerStart->setInterval(1);
    connect(TimerStart, &QTimer::timeout, this, &UpdatePopup::TimerStartTimer);
    TimerClose = new QTimer(this);
    TimerClose->setInterval(1000);
    connect(TimerClose, &QTimer::timeout, this, &UpdatePopup::TimerCloseTimer);
    TimerLink = new QTimer(this);
    TimerLink->setInterval(100);
    connect(TimerLink, &QTimer::timeout, this, &UpdatePopup::TimerLinkTimer);
    TimerStart->start();
    TimerClose->start();
    TimerLink->start();
    TimerLinkTimer();
}

QRect UpdatePopup::finalGeometry() const
{
    const QScreen *screen = m_mainWindow ? m_mainWindow->screen() : nullptr;
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->geometry() : QRect(0, 0, 1024, 768);
    return QRect(QPoint(area.right() + 1 - PopupSize.width() - 5, area.top() + 5), PopupSize);
}

QString UpdatePopup::linkAddress() const
{
    return chooseDownloadAddress(m_downloadUrl, WebSiteURL());
}

void UpdatePopup::TimerStartTimer()
{
    TimerStart->stop();
    const QRect target = finalGeometry();
    // Grows from its centre.
    setGeometry(QRect(target.center(), QSize(1, 1)));
    show();
    auto *grow = new QPropertyAnimation(this, "geometry", this);
    grow->setDuration(AnimationMs);
    grow->setStartValue(QRect(target.center(), QSize(1, 1)));
    grow->setEndValue(target);
    m_animation = grow;
    grow->start(QAbstractAnimation::DeleteWhenStopped);
}

void UpdatePopup::TimerCloseTimer()
{
    if (--CloseCountdown > 0)
        return;
    TimerClose->stop();
    closeAnimated();
}

void UpdatePopup::closeAnimated()
{
    if (m_closing)
        return;
    m_closing = true;
    TimerClose->stop();
    TimerLink->stop();
    if (m_animation)
        m_animation->stop();
    const QRect from = geometry();
    auto *shrink = new QPropertyAnimation(this, "geometry", this);
    shrink->setDuration(AnimationMs);
    shrink->setStartValue(from);
    shrink->setEndValue(QRect(from.center(), QSize(1, 1)));
    connect(shrink, &QPropertyAnimation::finished, this, [this] {
        hide();
        emit closedForGood();
    });
    m_animation = shrink;
    shrink->start(QAbstractAnimation::DeleteWhenStopped);
}

void UpdatePopup::TimerLinkTimer()
{
    const QRect labelOnScreen(Label2->mapToGlobal(QPoint(0, 0)), Label2->size());
    const bool hovered = isVisible() && labelOnScreen.contains(QCursor::pos());
    QPalette p = Label2->palette();
    p.setColor(QPalette::WindowText,
               palette().color(hovered ? QPalette::Highlight : QPalette::WindowText));
    Label2->setPalette(p);
}

void UpdatePopup::Label2Click()
{
    // Whether the desktop managed to open it or not, the popup has done its job.
    Shell::openUrl(QUrl(linkAddress()));
    closeAnimated();
}

void UpdatePopup::Button1Click()
{
    closeAnimated();
}

bool UpdatePopup::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        if (watched == Label2)
            return true; // the link acts on release, like any click
        m_drag.handle(this, event);
        break;
    case QEvent::MouseMove:
        m_drag.handle(this, event);
        break;
    case QEvent::MouseButtonRelease: {
        m_drag.handle(this, event);
        auto *me = static_cast<QMouseEvent *>(event);
        if (watched == Label2) {
            if (me->button() == Qt::LeftButton && Label2->rect().contains(me->position().toPoint()))
                Label2Click();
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
