#pragma once

#include <QChar>
#include <QColor>
#include <QRect>

namespace fl {

// Where the falling-letter rain draws. The About window paints onto an image;
// tests record the calls.
class RainCanvas
{
public:
    virtual ~RainCanvas() = default;
    // Fills the rectangle black.
    virtual void eraseCell(const QRect &cell) = 0;
    // Draws c with its top-left corner at (x, y) in the colour, on black.
    virtual void drawGlyph(int x, int y, QChar c, const QColor &colour) = 0;
};

} // namespace fl
