#include "pipeline/partplan.h"

#include "pipeline/diskspace.h"

#include <QRegularExpression>
#include <cstdlib>

namespace fl {

QString PartChoice::name() const
{
    return QStringLiteral("%1/%2").arg(index).arg(count);
}

bool PartChoice::fromText(const QString &text, PartChoice *part)
{
    static const QRegularExpression form(QStringLiteral("^([0-9]{1,5})/([0-9]{1,5})$"));
    const QRegularExpressionMatch m = form.match(text);
    if (!m.hasMatch())
        return false;
    const int k = m.captured(1).toInt(), n = m.captured(2).toInt();
    if (k < 1 || n > kMaxParts || k > n)
        return false;
    part->index = k;
    part->count = n;
    part->joinOnly = false;
    return true;
}

QList<qint64> wholeRunChunkStarts(qint64 total, int chunkFrames)
{
    QList<qint64> starts;
    for (qint64 first = 0; first < total;) {
        starts << first;
        first += std::max(1, chunkLength(first, total, 0, chunkFrames));
    }
    return starts;
}

QList<qint64> partEdges(qint64 total, int chunkFrames, int count)
{
    QList<qint64> edges{0};
    if (count < 1 || total <= 0)
        return {};
    const QList<qint64> starts = wholeRunChunkStarts(total, chunkFrames);
    const qsizetype chunks = starts.size();
    qsizetype previous = 0; // the chunk the last edge is at
    for (int k = 1; k < count; ++k) {
        // The share's exact place is total * k / count; compared in whole
        // numbers times `count`, so no rounding decides a tie.
        const qint64 target = total * k;
        auto distance = [&](qint64 place) { return std::llabs(place * count - target); };
        if (chunks >= count) {
            // A chunk at least for this part and for each one after it.
            qsizetype best = previous + 1;
            for (qsizetype i = best + 1; i <= chunks - (count - k); ++i) {
                if (distance(starts.at(i)) <= distance(starts.at(best)))
                    best = i;
            }
            previous = best;
            edges << starts.at(best);
        } else {
            // Fewer chunks than parts: some parts get none.
            qint64 best = total;
            qsizetype bestChunk = previous;
            for (qsizetype i = chunks - 1; i >= previous; --i) {
                if (distance(starts.at(i)) < distance(best)) {
                    best = starts.at(i);
                    bestChunk = i;
                }
            }
            previous = bestChunk;
            edges << best;
        }
    }
    edges << total;
    return edges;
}

FrameRange partFrames(qint64 total, int chunkFrames, int index, int count)
{
    if (index < 1 || index > count || total <= 0)
        return {};
    const QList<qint64> edges = partEdges(total, chunkFrames, count);
    return {edges.at(index - 1), edges.at(index)};
}

} // namespace fl
