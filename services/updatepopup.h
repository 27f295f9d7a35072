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
//
// Its parts carry object names: "picture", "titleLabel", "linkLabel",
// "closeButton".
class UpdatePopup : public QWidget
{
    Q_OBJECT
public:
    // How long things take. Tests stretch the second so that they can count
    // the seconds down themselves.
    struct Timing
    {
        int secondMs = 1000;
        int secondsShown = 11;
        int animationMs = 100;
    };

    // The size as designed; larger only when a text needs it.
    static constexpr int DesignWidth = 320;
    static constexpr int DesignHeight = 68;

    // mainWindow keeps the keyboard focus while the popup shows.
    UpdatePopup(const QString &latestVersion, const QString &downloadUrl, QWidget *mainWindow,
                const Timing &timing);
    UpdatePopup(const QString &latestVersion, const QString &downloadUrl, QWidget *mainWindow)
        : UpdatePopup(latestVersion, downloadUrl, mainWindow, Timing{})
    {
    }

    // What a click on the link opens.
    QString linkAddress() const;

    // Where the popup rests once it has grown: its screen's top-right corner.
    QRect restingGeometry() const;

    // One second of the countdown has passed; the last one closes the popup.
    void secondPassed();
    int secondsLeft() const { return m_secondsLeft; }
    bool isCountingDown() const;

signals:
    // The popup has gone (countdown, close button or link).
    void closedForGood();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void appear();
    void closeAnimated();
    void openDownload();
    void updateLinkHover();

    Timing m_timing;
    QString m_downloadUrl;
    QPointer<QWidget> m_mainWindow;
    QFrame *m_background = nullptr;
    QLabel *m_picture = nullptr;
    QLabel *m_titleLabel = nullptr;
    QLabel *m_linkLabel = nullptr;
    QToolButton *m_closeButton = nullptr;
    QTimer *m_secondTimer = nullptr;
    QTimer *m_hoverTimer = nullptr;
    int m_secondsLeft = 0;
    QPointer<QPropertyAnimation> m_animation;
    bool m_closing = false;
    WindowDrag m_drag;
};

} // namespace fl
