#pragma once

#include "platform/windowdrag.h"

#include <QPointer>
#include <QWidget>

class QFrame;
class QLabel;
class QPropertyAnimation;
class QTimer;
class QToolButton;

namespace fl {

// The small "update available" popup in the top-right corner of the screen.
// It shows itself 1 ms after creation, closes itself after eleven seconds,
// and opens the download page when its link is clicked.
class UpdatePopup : public QWidget
{
    Q_OBJECT
public:
    static constexpr int AnimationMs = 100;

    // mainWindow keeps the keyboard focus while the popup shows.
    UpdatePopup(const QString &latestVersion, const QString &downloadUrl, QWidget *mainWindow);

    // What a click on the link opens.
    QString linkAddress() const;

    void TimerStartTimer();
    void TimerCloseTimer();
    void TimerLinkTimer();
    void Label2Click();
    void Button1Click();

    QLabel *Image1 = nullptr;
    QLabel *Label1 = nullptr;
    QLabel *Label2 = nullptr;
    QToolButton *Button1 = nullptr;
    QTimer *TimerStart = nullptr;
    QTimer *TimerClose = nullptr;
    QTimer *TimerLink = nullptr;
    int CloseCountdown = 11;

signals:
    // The popup has gone (countdown, close button or link).
    void closedForGood();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void closeAnimated();
    QRect finalGeometry() const;

    QString m_downloadUrl;
    QPointer<QWidget> m_mainWindow;
    QFrame *m_background = nullptr;
    QFrame *m_buttonPanel = nullptr;
    QPointer<QPropertyAnimation> m_animation;
    bool m_closing = false;
    WindowDrag m_drag;
};

} // namespace fl
