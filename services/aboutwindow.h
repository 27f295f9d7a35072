#pragma once

#include "platform/windowdrag.h"
#include "services/matrixrain.h"
#include "services/menuclickguard.h"

#include <QDialog>
#include <QImage>
#include <functional>

class QFrame;
class QLabel;
class QMenu;
class QPushButton;
class QTimer;

namespace fl {

// The About window: product and version, the maker's logo and links, over a
// black background with falling letters; a double-click on the icon slides
// the panel away and uncovers a hidden picture, a double-click on that
// brings the panel back.
//
// Its parts carry object names: "panel" with "logo", "iconFrame", "icon",
// "productLabel", "okButton", "infoButton" (and its menu "infoMenu"),
// "siteLink"; "hiddenPanel" with "hiddenPicture"; the timers "rainTimer"
// and "slideTimer".
class AboutWindow : public QDialog
{
    Q_OBJECT
public:
    // The size as designed; larger only when a text needs it.
    static constexpr int DesignWidth = 446;
    static constexpr int DesignHeight = 374;

    explicit AboutWindow(QWidget *parent = nullptr);

    // Where "License..." looks for license.txt (the executable's folder).
    void setProgramFolder(const QString &folder) { m_programFolder = folder; }

    // Milliseconds of a monotonic clock, which tells a click that closed the
    // Info menu from one that should open it; tests drive their own.
    using Clock = std::function<quint32()>;
    void setClock(Clock clock) { m_clock = std::move(clock); }

    MatrixRain &rain() { return m_rain; }
    const QImage &rainImage() const { return m_canvas; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void loadPictures();
    void showInfoMenu();
    void openWebSite();
    void openLicense();
    void uncoverHiddenPicture();
    void coverHiddenPicture();
    void slidePanel();
    void stepRain();
    void resetRain();
    void ensureCanvas();
    int panelHomeX() const;

    QFrame *m_panel = nullptr;
    QLabel *m_logo = nullptr;
    QFrame *m_iconFrame = nullptr;
    QLabel *m_icon = nullptr;
    QLabel *m_productLabel = nullptr;
    QPushButton *m_infoButton = nullptr;
    QLabel *m_siteLink = nullptr;
    QFrame *m_hiddenPanel = nullptr;
    QLabel *m_hiddenPicture = nullptr;
    QMenu *m_infoMenu = nullptr;
    QTimer *m_rainTimer = nullptr;
    QTimer *m_slideTimer = nullptr;

    MatrixRain m_rain;
    QImage m_canvas; // kept between steps so old glyphs stay
    int m_bitmapWidth = 0;
    int m_bitmapHeight = 0;
    qreal m_picturesDpr = 0;
    Clock m_clock;
    MenuClickGuard m_menuGuard;
    bool m_infoPressed = false;
    quint32 m_infoPressedAt = 0;
    QString m_programFolder;
    bool m_centred = false;
    WindowDrag m_drag;
};

} // namespace fl
