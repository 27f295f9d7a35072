#pragma once

#include <QPixmap>
#include <QSize>
#include <QString>

namespace fl {

// Renders a scalable picture at the given logical size for a screen with the
// given device pixel ratio, so it stays sharp at every scaling. A missing or
// broken file gives a transparent pixmap of that size.
QPixmap renderSvgPicture(const QString &file, const QSize &logicalSize, qreal devicePixelRatio);

} // namespace fl
