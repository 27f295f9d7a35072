#pragma once

#include <QColor>
#include <QList>
#include <QString>
#include <functional>

namespace fl {

class RainCanvas;

struct RainDrop
{
    int column = 0;
    int row = 0;        // grid row of the head
    int speed = 1;      // moves on every speed-th step, 1..3
    int brightness = 0; // 0..99
};

// The About window's columns of falling letters: the grid, the drops and one
// step of their fall, drawn through a RainCanvas.
class MatrixRain
{
public:
    // Random number from lo to hi inclusive; tests pass a predictable one.
    using Random = std::function<int(int lo, int hi)>;

    static constexpr int charWidth = 8;
    static constexpr int charHeight = 12;
    static constexpr int maximumDrops = 5000;
    // The erased cell trails the head by this many rows (cyclically).
    static constexpr int tailLength = 40;

    explicit MatrixRain(Random random = {});

    // The grid from the window's size at creation; two drops per column.
    void reset(int bitmapWidth, int bitmapHeight);
    // One step: draws every drop with a random letter, then moves it.
    void step(RainCanvas &canvas);
    // Draws one drop with the letter c.
    void drawDrop(RainCanvas &canvas, const RainDrop &drop, QChar c) const;

    // The colour of a brightness level 0..255: a green tint.
    static QColor levelColour(int level);

    int matrixWidth() const { return m_matrixWidth; }
    int matrixHeight() const { return m_matrixHeight; }
    int frame() const { return m_frame; }
    QList<RainDrop> &drops() { return m_drops; }
    const QList<RainDrop> &drops() const { return m_drops; }

private:
    int random(int lo, int hi) const;

    Random m_random;
    QList<RainDrop> m_drops;
    int m_matrixWidth = 0;
    int m_matrixHeight = 0;
    int m_frame = 0;
    // The letters that fall.
    QString m_word = QStringLiteral("zel");
};

} // namespace fl
