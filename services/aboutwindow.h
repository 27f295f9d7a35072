#pragma once

#include "platform/windowdrag.h"
#include "services/matrixrain.h"
#include "services/menuclickguard.h"

#include <QDialog>
#include <QImage>

class QFrame;
class QLabel;
class QMenu;
class QPushButton;
class QTimer;

namespace fl {

// The About window: product and version, the maker's logo and links, over a
// black background with falling letters; a double-click on the icon uncovers
// a hidden picture.
class AboutWindow : public QDialog
{
    Q_OBJECT
public:
    explicit AboutWindow(QWidget *parent = nullptr);

    // Where "License..." looks for license.txt (the executable's folder).
    void setProgramFolder(const QString &folder) { m_programFolder = folder; }

    void HighDPIImageYukle();
    void ShowButtonMenu(QPushButton *button, QMenu *menu);

    void BitBtn1Click();
    void BitBtn2Click();
    void Label5Click();
    void Acknowledgements1Click();
    void HowToUninstall1Click();
    void License1Click();
    void Image1DblClick();
    void ImageEggDblClick();
    void tmTimerTimer();
    void TimerEggTimer();

    MatrixRain &rain() { return m_rain; }
    const QImage &rainImage() const { return m_canvas; }

    QFrame *Panel1 = nullptr;
    QLabel *Image2 = nullptr;
    QFrame *Bevel1 = nullptr;
    QLabel *Image1 = nullptr;
    QLabel *Label2 = nullptr;
    QPushButton *BitBtn1 = nullptr;
    QPushButton *BitBtn2 = nullptr;
    QLabel *Label5 = nullptr;
    QFrame *PanelEgg = nullptr;
    QLabel *ImageEgg = nullptr;
    QMenu *PopupMenu1 = nullptr;
    QTimer *tmTimer = nullptr;
    QTimer *TimerEgg = nullptr;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void resetRain();
    void ensureCanvas();

    MatrixRain m_rain;
    QImage m_canvas; // outCanvas: kept between steps so old glyphs stay
    int m_bitmapWidth = 0;
    int m_bitmapHeight = 0;
    qreal m_picturesDpr = 0;
    MenuClickGuard m_menuGuard;
    QPushButton *m_pressedButton = nullptr;
    quint32 m_pressedAt = 0;
    QString m_programFolder;
    bool m_centred = false;
    WindowDrag m_drag;
};

} // namespace fl
