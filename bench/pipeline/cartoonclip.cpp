/*
 * Paints a synthetic cartoon clip frame by frame with QPainter. The constructor paints the still
 * background once: sky, clouds, mountains, hills, path, house, tree, and grass tufts and flowers
 * at fixed pseudo-random places. frame copies that background, then draws a walking figure at a
 * time rounded down to even frames and drifting petals at the exact frame time. All drawing uses
 * 640x360 canvas coordinates scaled to the real frame size, and every random place comes from a
 * fixed-seed Sequence, so the same index always gives the same picture.
 */
#include "cartoonclip.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

namespace fl::bench {
namespace {

// The scene is laid out on a 640x360 canvas and scaled to the frame.
constexpr double kCanvasWidth = 640;
constexpr double kCanvasHeight = 360;
constexpr double kPi = 3.14159265358979323846;

const QColor kInk(0x1f, 0x1a, 0x24); // the outline colour of every drawn thing

QPen inkPen(double width)
{
    return QPen(kInk, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// The scale maps canvas units onto the image; a 1280x720 image gives a factor of 2 on both axes,
// and other aspect ratios stretch the scene.
void beginCanvas(QPainter &p, const QImage &image)
{
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(image.width() / kCanvasWidth, image.height() / kCanvasHeight);
}

// A small fixed sequence of numbers in [0, 1): places of tufts and petals.
struct Sequence
{
    quint32 state;
    double next()
    {
        // A linear congruential step; quint32 arithmetic wraps modulo 2^32. next keeps the top 24
        // bits of the state and divides by 2^24, so the result is in [0, 1).
        state = state * 1664525u + 1013904223u;
        return double(state >> 8) / double(1u << 24);
    }
};

// Four overlapping ellipses whose offsets and radii are multiplied by size, so size 1.2 gives a
// cloud 20 % larger around the same centre.
void drawCloud(QPainter &p, double x, double y, double size)
{
    QPainterPath cloud;
    cloud.addEllipse(QPointF(x, y), 34 * size, 18 * size);
    cloud.addEllipse(QPointF(x + 28 * size, y - 10 * size), 26 * size, 20 * size);
    cloud.addEllipse(QPointF(x - 30 * size, y + 2 * size), 22 * size, 14 * size);
    cloud.addEllipse(QPointF(x + 52 * size, y + 4 * size), 20 * size, 12 * size);
    // With the default odd-even fill, the places where the ellipses overlap would be left as
    // holes.
    cloud.setFillRule(Qt::WindingFill);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xfb, 0xfd, 0xff));
    p.drawPath(cloud);
    // The underside in shadow: the same shape, cut below a line.
    p.save();
    // The clip starts 6 * size below the centre, so only the lower part of the cloud is painted
    // again in the shadow colour.
    p.setClipRect(QRectF(x - 60 * size, y + 6 * size, 140 * size, 30 * size));
    p.setBrush(QColor(0xd9, 0xe6, 0xf4));
    p.drawPath(cloud);
    p.restore();
}

void drawHouse(QPainter &p)
{
    p.setPen(inkPen(2.5));
    p.setBrush(QColor(0xf3, 0xe6, 0xc8));
    p.drawRect(QRectF(470, 170, 110, 80));
    // The side away from the sun.
    p.setBrush(QColor(0xd6, 0xc2, 0x9c));
    // The side wall hangs off the right edge of the front wall at x 580 and narrows toward the
    // back.
    p.drawPolygon(QPolygonF({{580, 170}, {612, 158}, {612, 236}, {580, 250}}));
    p.setBrush(QColor(0xc8, 0x47, 0x3d));
    p.drawPolygon(QPolygonF({{458, 172}, {525, 118}, {592, 172}}));
    p.setBrush(QColor(0x9e, 0x33, 0x2c));
    // The back slope of the roof meets the front gable at its peak (525, 118).
    p.drawPolygon(QPolygonF({{525, 118}, {560, 108}, {622, 160}, {592, 172}}));
    p.setBrush(QColor(0x8b, 0x5a, 0x3c));
    p.drawRect(QRectF(515, 205, 22, 45));
    for (double wx : {482.0, 548.0}) {
        p.setBrush(QColor(0x9f, 0xd3, 0xef));
        p.drawRect(QRectF(wx, 186, 22, 20));
        p.drawLine(QPointF(wx + 11, 186), QPointF(wx + 11, 206));
        p.drawLine(QPointF(wx, 196), QPointF(wx + 22, 196));
    }
}

// Fixed canvas coordinates on the left of the meadow; the trunk is drawn first so the crown covers
// its top.
void drawTree(QPainter &p)
{
    p.setPen(inkPen(2.5));
    p.setBrush(QColor(0x7a, 0x4b, 0x2a));
    p.drawPolygon(QPolygonF({{70, 262}, {76, 190}, {90, 190}, {98, 262}}));
    QPainterPath crown;
    crown.addEllipse(QPointF(84, 160), 46, 40);
    crown.addEllipse(QPointF(52, 182), 30, 24);
    crown.addEllipse(QPointF(116, 180), 32, 26);
    crown.setFillRule(Qt::WindingFill);
    p.setBrush(QColor(0x3f, 0x91, 0x40));
    // simplified() merges the three ellipses into one outline, so the ink pen does not draw their
    // inner arcs across the leaves.
    p.drawPath(crown.simplified());
    p.save();
    // The clip keeps the dark ellipse inside the crown, shading its lower right side.
    p.setClipPath(crown);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x2e, 0x73, 0x31));
    p.drawEllipse(QPointF(120, 196), 48, 40);
    p.restore();
}

// Everything that does not move.
QImage paintBackground(int width, int height)
{
    // RGB888 gives three bytes a pixel with no alpha; frame() returns copies of this image, so
    // every frame has the same format.
    QImage image(width, height, QImage::Format_RGB888);
    QPainter p(&image);
    beginCanvas(p, image);

    // The gradient runs from y 0 to 240; below 240 it keeps the lighter end colour.
    QLinearGradient sky(0, 0, 0, 240);
    sky.setColorAt(0, QColor(0x4f, 0x97, 0xe3));
    sky.setColorAt(1, QColor(0xc4, 0xe5, 0xf8));
    p.fillRect(QRectF(0, 0, kCanvasWidth, kCanvasHeight), sky);
    drawCloud(p, 110, 60, 1.0);
    drawCloud(p, 330, 40, 0.8);
    drawCloud(p, 520, 80, 1.2);

    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x8f, 0xa9, 0xcf));
    p.drawPolygon(QPolygonF({{0, 215},
                             {90, 150},
                             {170, 200},
                             {260, 140},
                             {360, 205},
                             {470, 150},
                             {560, 192},
                             {640, 160},
                             {640, 250},
                             {0, 250}}));

    // Each later shape covers the lower part of the one before: far hill, meadow, then the path.
    QPainterPath farHill(QPointF(0, 236));
    farHill.cubicTo(160, 200, 360, 250, 640, 222);
    farHill.lineTo(640, 360);
    farHill.lineTo(0, 360);
    farHill.closeSubpath();
    p.setPen(inkPen(2));
    p.setBrush(QColor(0x74, 0xc0, 0x5a));
    p.drawPath(farHill);

    QPainterPath meadow(QPointF(0, 268));
    meadow.cubicTo(200, 250, 420, 262, 640, 250);
    meadow.lineTo(640, 360);
    meadow.lineTo(0, 360);
    meadow.closeSubpath();
    p.setBrush(QColor(0x5f, 0xa8, 0x48));
    p.drawPath(meadow);

    p.setBrush(QColor(0xe0, 0xc8, 0x94));
    p.drawPolygon(QPolygonF({{0, 300}, {640, 292}, {640, 338}, {0, 346}}));

    drawHouse(p);
    drawTree(p);

    // Tufts of grass and small flowers, always in the same places.
    Sequence s{7};
    p.setPen(inkPen(1.5));
    // The 40 tufts use 80 values and the flowers continue from the same sequence, so changing the
    // number of tufts moves every flower.
    for (int i = 0; i < 40; ++i) {
        const double x = s.next() * kCanvasWidth;
        // Tufts sit between y 262 and 292, on the meadow above the path.
        const double y = 262 + s.next() * 30;
        p.drawLine(QPointF(x, y), QPointF(x - 3, y - 7));
        p.drawLine(QPointF(x, y), QPointF(x + 3, y - 8));
    }
    for (int i = 0; i < 18; ++i) {
        const double x = s.next() * kCanvasWidth;
        const double y = 348 + s.next() * 10;
        // Odd flowers are yellow and even ones white.
        p.setBrush(i % 2 ? QColor(0xff, 0xf1, 0x76) : QColor(0xff, 0xff, 0xff));
        p.drawEllipse(QPointF(x, y), 3.5, 3.5);
    }
    return image;
}

// A limb: an outlined stroke from `from` in direction `degrees` (0 = down).
QPointF drawLimb(QPainter &p, QPointF from, double degrees, double length, double width,
                 const QColor &colour)
{
    const double a = degrees * kPi / 180;
    // Angle 0 points straight down, to from + (0, length); positive angles swing toward negative
    // x, so 90 degrees gives from + (-length, 0).
    const QPointF to(from.x() - std::sin(a) * length, from.y() + std::cos(a) * length);
    p.setPen(QPen(kInk, width + 5, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(from, to);
    p.setPen(QPen(colour, width, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(from, to);
    // The end point is returned so the caller can put a shoe on a leg.
    return to;
}

} // namespace

// The background is painted only here; every frame starts from a copy of it.
CartoonClip::CartoonClip(int width, int height) : m_background(paintBackground(width, height)) {}

QImage CartoonClip::frame(int index, double framesPerSecond) const
{
    // copy() makes a deep copy, so drawing on the frame leaves m_background unchanged.
    QImage image = m_background.copy();
    // The figure is drawn on twos, as most animation is; the petals move
    // every frame.
    drawFigure(image, double(index - index % 2) / framesPerSecond);
    // Frames 4 and 5 both draw the figure at the time of frame 4, while the petals get their own
    // time for each frame.
    drawPetals(image, double(index) / framesPerSecond);
    return image;
}

void CartoonClip::drawFigure(QImage &image, double t) const
{
    QPainter p(&image);
    beginCanvas(p, image);
    // step swings between -1 and 1 at 1.6 cycles a second and drives the legs and arms.
    const double step = std::sin(2 * kPi * 1.6 * t); // 1.6 strides a second
    // fabs makes two bobs in each stride: the body rises by up to 3 units when the legs are
    // furthest apart.
    const double bob = -3 * std::fabs(step);
    // The figure walks 32 canvas units a second, so after 8 seconds it has moved from x 150 to
    // 406.
    const double x = 150 + 32 * t;
    const double ground = 322;
    const QPointF hip(x, ground - 68 + bob);
    const QPointF shoulder(x, ground - 124 + bob);
    const QColor skin(0xff, 0xe0, 0xc8), skinShade(0xf0, 0xbf, 0xa4);

    // Far arm and leg behind the body, near ones in front.
    const QColor trousers(0x34, 0x46, 0x6e), shoe(0x6b, 0x3b, 0x2a);
    // The far leg swings against the near leg and is drawn first, in darker trousers, so the body
    // covers it.
    const QPointF farFoot = drawLimb(p, hip, -22 * step, 60, 12, trousers.darker(125));
    // The far arm swings against the far leg, as in walking; the near arm is drawn only after the
    // torso.
    drawLimb(p, shoulder + QPointF(4, 0), 26 * step, 48, 9, skinShade);
    const QPointF nearFoot = drawLimb(p, hip, 22 * step, 60, 12, trousers);
    p.setPen(inkPen(2));
    p.setBrush(shoe);
    p.drawEllipse(farFoot + QPointF(5, 2), 10, 5);
    p.drawEllipse(nearFoot + QPointF(5, 2), 10, 5);

    const QRectF torso(x - 24, ground - 132 + bob, 48, 70);
    QPainterPath shirt;
    shirt.addRoundedRect(torso, 12, 12);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xe8, 0x50, 0x5b));
    p.drawPath(shirt);
    // Clipped to the shirt, a 14-unit strip down the left side gets the darker shade.
    p.save();
    p.setClipPath(shirt);
    p.setBrush(QColor(0xb9, 0x3c, 0x48));
    p.drawRect(QRectF(torso.left(), torso.top(), 14, torso.height()));
    p.restore();
    // The outline is drawn last so it lies over both the fill and the shading.
    p.setPen(inkPen(2.5));
    p.setBrush(Qt::NoBrush);
    p.drawPath(shirt);
    drawLimb(p, shoulder + QPointF(-4, 0), -26 * step, 48, 9, skin);

    const QPointF head(x + 2, ground - 168 + bob);
    QPainterPath face;
    face.addEllipse(head, 34, 36);
    p.setPen(Qt::NoPen);
    p.setBrush(skin);
    p.drawPath(face);
    p.save();
    p.setClipPath(face);
    p.setBrush(skinShade);
    // An ellipse offset to the lower left, clipped to the face, gives the shaded side of the face.
    p.drawEllipse(head + QPointF(-30, 14), 22, 30);
    p.restore();
    p.setPen(inkPen(2.5));
    p.setBrush(Qt::NoBrush);
    p.drawPath(face);

    // Hair: a cap with pointed bangs, and a band of light across it.
    QPainterPath hair(head + QPointF(-38, 6));
    // The curve runs over the top of the head, then the straight lines zigzag back to the left,
    // forming the points of the bangs.
    hair.cubicTo(head + QPointF(-44, -44), head + QPointF(40, -56), head + QPointF(40, 4));
    hair.lineTo(head + QPointF(30, -10));
    hair.lineTo(head + QPointF(22, 2));
    hair.lineTo(head + QPointF(12, -14));
    hair.lineTo(head + QPointF(0, -2));
    hair.lineTo(head + QPointF(-10, -16));
    hair.lineTo(head + QPointF(-20, -2));
    hair.lineTo(head + QPointF(-28, -14));
    hair.closeSubpath();
    p.setBrush(QColor(0x5b, 0x3d, 0x86));
    p.drawPath(hair);
    p.setPen(QPen(QColor(0x8d, 0x6b, 0xbd), 4, Qt::SolidLine, Qt::RoundCap));
    // Qt arc angles are in sixteenths of a degree: the highlight runs from 40 to 140 degrees,
    // across the top.
    p.drawArc(QRectF(head.x() - 24, head.y() - 38, 48, 30), 40 * 16, 100 * 16);

    // Eyes blink now and then; the mouth opens and closes as it talks.
    const bool blinking = std::fmod(t, 3.1) < 0.12;
    for (double side : {-13.0, 13.0}) {
        const QPointF eye = head + QPointF(side, 6);
        if (blinking) {
            p.setPen(inkPen(2.5));
            p.drawLine(eye + QPointF(-7, 1), eye + QPointF(7, 1));
            // A closed eye is just the line, so the open-eye drawing is skipped.
            continue;
        }
        p.setPen(inkPen(2));
        p.setBrush(Qt::white);
        p.drawEllipse(eye, 7.5, 10);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x2f, 0x6f, 0xd0));
        p.drawEllipse(eye + QPointF(1.5, 1.5), 5, 7.5);
        p.setBrush(QColor(0x15, 0x20, 0x3a));
        p.drawEllipse(eye + QPointF(1.5, 2.5), 2.5, 4);
        p.setBrush(Qt::white);
        p.drawEllipse(eye + QPointF(-0.5, -2.5), 2, 2);
    }
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xf7, 0xa8, 0xb0));
    p.drawEllipse(head + QPointF(-20, 20), 5, 2.5);
    p.drawEllipse(head + QPointF(22, 20), 5, 2.5);
    const QPointF mouth = head + QPointF(2, 24);
    p.setPen(inkPen(2));
    // The mouth opens three times a second; sin above 0.3 holds for about 40 % of each cycle.
    if (std::sin(2 * kPi * 3 * t) > 0.3) {
        p.setBrush(QColor(0x9b, 0x2f, 0x3f));
        p.drawEllipse(mouth, 5, 4);
    } else {
        p.setBrush(Qt::NoBrush);
        // From 200 to 340 degrees is the lower part of the ellipse, so the closed mouth is a small
        // smile.
        p.drawArc(QRectF(mouth.x() - 5, mouth.y() - 4, 10, 6), 200 * 16, 140 * 16);
    }
}

void CartoonClip::drawPetals(QImage &image, double t) const
{
    QPainter p(&image);
    beginCanvas(p, image);
    p.setPen(QPen(QColor(0xc7, 0x78, 0x90), 1));
    p.setBrush(QColor(0xf6, 0xb3, 0xc6));
    // Restarting the sequence each call gives every petal the same start place, speed and phase on
    // every frame; only t moves it.
    Sequence s{11};
    for (int i = 0; i < 14; ++i) {
        // x0 is in [0, 680), y0 is in [0, 380) and speed is in [0.6, 1.6).
        const double x0 = s.next() * 680, y0 = s.next() * 380, speed = 0.6 + s.next();
        const double phase = s.next() * 2 * kPi;
        // Wrapping over 680 and subtracting 20 lets a petal enter 20 units off the left edge and
        // leave 20 units past the right edge of the 640-wide canvas.
        const double x = std::fmod(x0 + 40 * t + 15 * std::sin(t * 1.7 + phase), 680) - 20;
        // Vertically the petals wrap over 380, from 10 units above the canvas to 10 below it.
        const double y = std::fmod(y0 + 35 * speed * t, 380) - 10;
        p.save();
        p.translate(x, y);
        // phase * 57 spreads the starting angles over about 358 degrees, and faster petals also
        // spin faster.
        p.rotate(std::fmod(90 * t * speed + phase * 57, 360));
        p.drawEllipse(QPointF(0, 0), 7, 4);
        p.restore();
    }
}

} // namespace fl::bench
