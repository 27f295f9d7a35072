/*
 * Builds a transparent pixmap of logicalSize times the pixel ratio and, when the SVG loads, paints
 * it stretched over the whole logical area.
 */
#include "services/svgpicture.h"

#include <QPainter>
#include <QSvgRenderer>

namespace fl {

QPixmap renderSvgPicture(const QString &file, const QSize &logicalSize, qreal devicePixelRatio)
{
    // A zero or negative ratio falls back to 1.
    const qreal dpr = devicePixelRatio > 0 ? devicePixelRatio : 1.0;
    QPixmap pixmap(logicalSize * dpr);
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);
    QSvgRenderer renderer(file);
    if (renderer.isValid()) {
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.setAspectRatioMode(Qt::IgnoreAspectRatio); // "stretched"
        renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(logicalSize)));
    }
    return pixmap;
}

} // namespace fl
