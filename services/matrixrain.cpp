/*
 * Sizes a grid of character cells from the window, places two drops per column, and on each step()
 * draws every drop through the canvas and moves it down at its own speed, restarting it at the top
 * once past the bottom.
 */
#include "services/matrixrain.h"

#include "services/raincanvas.h"

#include <QRandomGenerator>
#include <QRect>

namespace fl {

MatrixRain::MatrixRain(Random random) : m_random(std::move(random)) {}

int MatrixRain::random(int lo, int hi) const
{
    // An empty range, as random(0, -1) on a zero-height grid, gives lo.
    if (hi <= lo)
        return lo;
    if (m_random)
        return m_random(lo, hi);
    // bounded() excludes its upper end, hence hi + 1.
    return QRandomGenerator::global()->bounded(lo, hi + 1);
}

void MatrixRain::reset(int bitmapWidth, int bitmapHeight)
{
    m_matrixWidth = qMax(0, bitmapWidth) / charWidth;
    m_matrixHeight = qMax(0, bitmapHeight) / charHeight;
    m_drops.clear();
    const int count = 2 * m_matrixWidth;
    // A bitmap under 8 pixels wide gives no columns and so no drops.
    if (count > 1) {
        for (int i = 0; i < count && i < maximumDrops; ++i) {
            RainDrop d;
            d.column = i % m_matrixWidth;
            d.row = random(0, m_matrixHeight - 1);
            d.speed = random(1, 3);
            d.brightness = random(0, 99);
            m_drops.append(d);
        }
    }
}

QColor MatrixRain::levelColour(int level)
{
    return QColor(level * 150 / 255, level, level * 100 / 255);
}

void MatrixRain::drawDrop(RainCanvas &canvas, const RainDrop &drop, QChar c) const
{
    const int x = drop.column * charWidth;
    int e = drop.row - tailLength;
    // Wraps the erased row cyclically: height 30 and row 5 give -35, then -4, then 27.
    while (e < 0)
        e += m_matrixHeight + 1;
    canvas.eraseCell(QRect(x, e * charHeight, charWidth, charHeight));

    // Brightness 99 gives level 252 for the head and 84 for the dimmer copy one row above it.
    const int v = drop.brightness * 255 / 100;
    const int d = v / 3;
    if (drop.row > 0)
        canvas.drawGlyph(x, (drop.row - 1) * charHeight, c, levelColour(d));
    canvas.drawGlyph(x, drop.row * charHeight, c, levelColour(v));
}

void MatrixRain::step(RainCanvas &canvas)
{
    for (RainDrop &drop : m_drops) {
        const QChar c =
            m_word.isEmpty() ? QLatin1Char(' ') : m_word.at(random(0, int(m_word.size()) - 1));
        drawDrop(canvas, drop, c);
        if (m_frame % drop.speed == 0) {
            ++drop.row;
            if (drop.row > m_matrixHeight + 1) {
                drop.row = 0;
                drop.speed = random(1, 3);
                drop.brightness = random(0, 99);
            }
        }
    }
    ++m_frame;
}

} // namespace fl
