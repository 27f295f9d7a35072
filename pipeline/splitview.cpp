/*
 * Makes halved copies of a picture and draws two pictures over each other, cut by a draggable
 * divider, with zoom and panning. pictureRect turns the zoom, the view's size and m_centre into
 * the one rectangle both pictures share. paintEvent clips each picture to its side of dividerX and
 * draws it from the copy nearest the size drawn. The mouse handlers set m_drag on a press, move
 * the divider or pan on moves, and clear it on release, and updateCursor reads that same state to
 * choose the pointer.
 */
#include "pipeline/splitview.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

namespace fl {

namespace {

// How near (in pixels) the divider a press grabs it.
constexpr double kGrabDistance = 8;
// The smallest copy a ScaledPicture keeps: about the smallest view.
constexpr int kSmallestCopyWidth = 240;

} // namespace

ScaledPicture ScaledPicture::make(const QImage &picture)
{
    ScaledPicture s;
    // The format the painter draws fastest.
    s.full = picture.convertToFormat(QImage::Format_RGB32);
    QImage copy = s.full;
    // Halves while the half would still be at least kSmallestCopyWidth wide: 1920 wide gives
    // copies 960, 480 and 240, then stops, since 120 is too narrow; the height check keeps a
    // halved height above zero.
    while (copy.width() / 2 >= kSmallestCopyWidth && copy.height() >= 2) {
        copy = copy.scaled(copy.width() / 2, copy.height() / 2, Qt::IgnoreAspectRatio,
                           Qt::SmoothTransformation);
        s.halves.append(copy);
    }
    return s;
}

SplitView::SplitView(QWidget *parent) : QWidget(parent)
{
    setMouseTracking(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // paintEvent always fills the whole rectangle first, so Qt need not clear the background.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

QSize SplitView::sizeHint() const
{
    return {640, 360};
}

QSize SplitView::minimumSizeHint() const
{
    return {240, 135};
}

void SplitView::setPictures(const ScaledPicture &left, const ScaledPicture &right)
{
    m_left = left;
    m_right = right;
    update();
}

void SplitView::setRightPicture(const ScaledPicture &right)
{
    m_right = right;
    update();
}

void SplitView::setCaptions(const QString &left, const QString &right)
{
    m_leftCaption = left;
    m_rightCaption = right;
    update();
}

void SplitView::setRightNote(const QString &text)
{
    m_rightNote = text;
    update();
}

void SplitView::setMessage(const QString &text)
{
    m_message = text;
    update();
}

void SplitView::setZoom(double zoom)
{
    // Zero or a negative zoom means fit.
    m_zoom = zoom > 0 ? zoom : kFit;
    // Whether the picture is larger than the view depends on the zoom, so the open-hand cursor may
    // now come or go.
    updateCursor(mapFromGlobal(QCursor::pos()));
    update();
}

void SplitView::setDivider(double share)
{
    m_divider = std::clamp(share, 0.0, 1.0);
    update();
}

QRectF SplitView::pictureRect() const
{
    if (m_left.isNull())
        return {};
    const double w = width(), h = height();
    const QSizeF picture = m_left.full.size();
    // m_zoom counts device pixels, and widget coordinates are logical, so it is divided by the
    // ratio: zoom 1 at ratio 2 is 0.5 logical pixels per picture pixel, one device pixel each.
    const double scale = m_zoom == kFit ? std::min(w / picture.width(), h / picture.height())
                                        : m_zoom / devicePixelRatioF();
    const QSizeF size = picture * scale;
    // Smaller than the view: centred; larger: where the user panned it.
    auto place = [](double view, double length, double centre) {
        if (length <= view)
            return (view - length) / 2;
        // The offset puts picture point centre at the view's middle, clamped so no gap shows: a
        // view of 600 and a length of 1200 give 300 - 600 = -300 at centre 0.5, while centre 0.1
        // gives 180, clamped to 0.
        return std::clamp(view / 2 - centre * length, view - length, 0.0);
    };
    return {place(w, size.width(), m_centre.x()), place(h, size.height(), m_centre.y()),
            size.width(), size.height()};
}

double SplitView::dividerX() const
{
    // Rounded, so the divider and both clip areas meet on a whole logical pixel.
    return std::round(m_divider * width());
}

bool SplitView::nearDivider(const QPointF &pos) const
{
    // Only grabbable while the pictures, not a message, are shown.
    return !m_left.isNull() && m_message.isEmpty() &&
           std::abs(pos.x() - dividerX()) <= kGrabDistance;
}

void SplitView::drawPicture(QPainter &p, const ScaledPicture &picture, const QRectF &target) const
{
    const double deviceWidth = target.width() * devicePixelRatioF();
    // Compared in device pixels, since the picture's own width is counted in them.
    if (deviceWidth >= picture.full.width()) {
        // Its own pixels or larger: each picture pixel stays a sharp square.
        p.drawImage(target, picture.full);
        return;
    }
    // Smaller: from the smallest copy still at least as large, so the
    // smooth scaling never shrinks by more than half.
    const QImage *source = &picture.full;
    // halves shrink in order, so the last one not narrower than the target is kept: copies 960,
    // 480 and 240 for a target of 500 device pixels leave 960.
    for (const QImage &half : picture.halves) {
        if (half.width() < deviceWidth)
            break;
        source = &half;
    }
    p.save();
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(target, *source);
    p.restore();
}

void SplitView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    // A little darker than the window, so the pictures' edges show.
    p.fillRect(rect(), palette().color(QPalette::Window).darker(112));
    // With no picture and no message, only the background is drawn.
    if (!m_message.isEmpty() || m_left.isNull()) {
        p.setPen(palette().color(QPalette::WindowText));
        p.drawText(rect().adjusted(16, 16, -16, -16), Qt::AlignCenter | Qt::TextWordWrap,
                   m_message);
        return;
    }

    const QRectF r = pictureRect();
    const double dpr = devicePixelRatioF();
    // Whole device pixels, so the two pictures line up exactly.
    const QRectF target(std::round(r.x() * dpr) / dpr, std::round(r.y() * dpr) / dpr, r.width(),
                        r.height());

    const double x = dividerX();
    const QRectF leftArea(0, 0, x, height());
    const QRectF rightArea(x, 0, width() - x, height());
    p.save();
    p.setClipRect(leftArea);
    drawPicture(p, m_left, target);
    p.restore();

    p.save();
    p.setClipRect(rightArea);
    // A null right picture is shown as the left one under a veil.
    if (!m_right.isNull()) {
        drawPicture(p, m_right, target);
    } else {
        // Not made yet: the left picture, dimmed, under the note.
        drawPicture(p, m_left, target);
        QColor veil = palette().color(QPalette::Window);
        veil.setAlpha(190);
        // The veil and the note cover only where the picture meets the right side, not the bare
        // background.
        p.fillRect(rightArea.intersected(target), veil);
    }
    if (!m_rightNote.isEmpty()) {
        p.setPen(palette().color(QPalette::WindowText));
        p.drawText(rightArea.intersected(target).adjusted(12, 12, -12, -12),
                   Qt::AlignCenter | Qt::TextWordWrap, m_rightNote);
    }
    p.restore();

    // The divider: a light line with a dark edge, visible on any picture,
    // and a round handle in its middle.
    p.setRenderHint(QPainter::Antialiasing);
    const QColor light(255, 255, 255, 230), dark(0, 0, 0, 140);
    p.fillRect(QRectF(x - 1.5, 0, 3, height()), dark);
    p.fillRect(QRectF(x - 0.5, 0, 1, height()), light);
    const QPointF middle(x, height() / 2.0);
    p.setPen(QPen(dark, 1));
    p.setBrush(light);
    p.drawEllipse(middle, 11, 11);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(40, 40, 40));
    QPainterPath arrows;
    arrows.moveTo(middle + QPointF(-2, -4.5));
    arrows.lineTo(middle + QPointF(-7, 0));
    arrows.lineTo(middle + QPointF(-2, 4.5));
    arrows.closeSubpath();
    arrows.moveTo(middle + QPointF(2, -4.5));
    arrows.lineTo(middle + QPointF(7, 0));
    arrows.lineTo(middle + QPointF(2, 4.5));
    arrows.closeSubpath();
    p.drawPath(arrows);

    // Captions sit at the visible corners of the picture, each clipped to its own side, so one
    // half-covered by the divider is cut rather than moved.
    const QRectF shown = target.intersected(rect());
    p.save();
    p.setClipRect(leftArea);
    drawCaption(p, m_leftCaption, shown, false);
    p.restore();
    p.save();
    p.setClipRect(rightArea);
    drawCaption(p, m_rightCaption, shown, true);
    p.restore();
}

void SplitView::drawCaption(QPainter &p, const QString &text, const QRectF &area, bool right) const
{
    if (text.isEmpty())
        return;
    const QFontMetricsF fm(font());
    const QSizeF box(fm.horizontalAdvance(text) + 12, fm.height() + 6);
    // The right caption is aligned to the area's right edge and the left one to its left edge,
    // each 8 pixels in.
    const double x = right ? area.right() - 8 - box.width() : area.left() + 8;
    const QRectF r(QPointF(x, area.top() + 8), box);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 150));
    p.drawRoundedRect(r, 4, 4);
    p.setPen(Qt::white);
    p.drawText(r, Qt::AlignCenter, text);
}

void SplitView::mousePressEvent(QMouseEvent *event)
{
    // Other buttons go to QWidget.
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    const QRectF r = pictureRect();
    // The divider wins over panning; panning only starts when the picture exceeds the view in
    // width or height; otherwise m_drag stays None.
    if (nearDivider(event->position()))
        m_drag = Drag::Divider;
    else if (r.width() > width() || r.height() > height())
        m_drag = Drag::Pan;
    m_lastPos = event->position();
    updateCursor(event->position());
}

void SplitView::mouseMoveEvent(QMouseEvent *event)
{
    switch (m_drag) {
    case Drag::Divider:
        // max keeps a zero width from dividing by zero; setDivider clamps the share to 0 to 1.
        setDivider(event->position().x() / std::max(1, width()));
        break;
    case Drag::Pan:
        // The move since the last event, so each event pans only by its own step.
        panBy(event->position() - m_lastPos);
        break;
    case Drag::None:
        break;
    }
    m_lastPos = event->position();
    updateCursor(event->position());
}

void SplitView::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        m_drag = Drag::None;
    updateCursor(event->position());
}

void SplitView::leaveEvent(QEvent *)
{
    // During a drag the cursor is kept, since the drag goes on outside the view.
    if (m_drag == Drag::None)
        unsetCursor();
}

void SplitView::panBy(const QPointF &delta)
{
    const QRectF r = pictureRect();
    if (r.isEmpty())
        return;
    // The picture follows the pointer; the centre stays where the picture
    // still covers the whole view.
    auto move = [](double centre, double by, double length, double view) {
        // A picture no larger than the view is centred by pictureRect, so its centre returns to
        // the middle.
        if (length <= view)
            return 0.5;
        const double half = view / 2 / length;
        // half is the picture's share seen in half the view: a view of 600 over 1200 keeps the
        // centre between 0.25 and 0.75. The move is subtracted because the picture follows the
        // pointer: 120 pixels to the right lowers the centre by 0.1.
        return std::clamp(centre - by / length, half, 1 - half);
    };
    m_centre = {move(m_centre.x(), delta.x(), r.width(), width()),
                move(m_centre.y(), delta.y(), r.height(), height())};
    update();
}

void SplitView::updateCursor(const QPointF &pos)
{
    const QRectF r = pictureRect();
    // A divider drag, or hovering near it without a drag, shows the split cursor before any pan
    // cursor.
    if (m_drag == Drag::Divider || (m_drag == Drag::None && nearDivider(pos)))
        setCursor(Qt::SplitHCursor);
    else if (m_drag == Drag::Pan)
        setCursor(Qt::ClosedHandCursor);
    else if (r.width() > width() || r.height() > height())
        setCursor(Qt::OpenHandCursor);
    else
        unsetCursor();
}

} // namespace fl
