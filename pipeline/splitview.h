#pragma once

#include <QImage>
#include <QList>
#include <QPointF>
#include <QString>
#include <QWidget>

namespace fl {

// A picture and smaller copies of it, each half the size of the one before,
// made once and away from the GUI thread: the view fits it by drawing from
// the copy nearest its size, which is quick and keeps fine detail from
// turning into a flickering pattern.
struct ScaledPicture
{
    QImage full;
    QList<QImage> halves;

    bool isNull() const { return full.isNull(); }
    // Takes a while for a large picture: call it off the GUI thread.
    static ScaledPicture make(const QImage &picture);
};

// Two pictures of the same size drawn over each other and cut by a divider:
// left of it the left picture, right of it the right one, so the same spot
// of both can be compared. The user drags the divider (it stays where it is
// on the screen while zooming and panning) and pans a picture larger than
// the view by dragging anywhere else. Zoom is "fit the view" or a number of
// screen pixels per picture pixel (1 is the picture's own pixels, crisp at
// every display scale).
class SplitView : public QWidget
{
    Q_OBJECT
public:
    explicit SplitView(QWidget *parent = nullptr);

    void setPictures(const ScaledPicture &left, const ScaledPicture &right);
    bool hasPictures() const { return !m_left.isNull(); }
    // Only the right picture changes (it may be null while it is made).
    void setRightPicture(const ScaledPicture &right);
    void setCaptions(const QString &left, const QString &right);
    // Drawn over the right side while its picture is being made; empty: none.
    void setRightNote(const QString &text);
    // Shown instead of the pictures (a failure); empty: the pictures.
    void setMessage(const QString &text);
    QString message() const { return m_message; }

    static constexpr double kFit = 0;
    // kFit, or device pixels per picture pixel.
    void setZoom(double zoom);
    double zoom() const { return m_zoom; }

    // Where the divider is, as a share of the view's width.
    double divider() const { return m_divider; }
    void setDivider(double share);

    // Where the pictures are drawn, in the view's coordinates.
    QRectF pictureRect() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    double dividerX() const;
    bool nearDivider(const QPointF &pos) const;
    void panBy(const QPointF &delta);
    void updateCursor(const QPointF &pos);
    void drawPicture(QPainter &p, const ScaledPicture &picture, const QRectF &target) const;
    void drawCaption(QPainter &p, const QString &text, const QRectF &area, bool right) const;

    ScaledPicture m_left;
    ScaledPicture m_right;
    QString m_leftCaption;
    QString m_rightCaption;
    QString m_rightNote;
    QString m_message;
    double m_zoom = kFit;
    double m_divider = 0.5;
    QPointF m_centre{0.5, 0.5}; // the picture's point at the view's centre, as shares

    enum class Drag
    {
        None,
        Divider,
        Pan
    };
    Drag m_drag = Drag::None;
    QPointF m_lastPos;
};

} // namespace fl
