#pragma once

#include <QImage>

namespace fl::bench {

// Frames that look like what the model is made for: a cel-shaded figure with
// dark outlines and flat two-tone colours walking over a painted background
// that does not move, drawn on twos (a new drawing every second frame), with
// petals drifting past on every frame. Drawn, not filmed, so the bench needs
// no sample footage and every run sees the same picture.
class CartoonClip
{
public:
    CartoonClip(int width, int height);

    // Frame `index` of a clip shown at `framesPerSecond`, RGB888.
    QImage frame(int index, double framesPerSecond) const;

private:
    void drawFigure(QImage &image, double seconds) const;
    void drawPetals(QImage &image, double seconds) const;

    QImage m_background;
};

} // namespace fl::bench
