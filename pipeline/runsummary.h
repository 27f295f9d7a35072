#pragma once

#include "pipeline/runreport.h"

#include <QList>
#include <QLocale>
#include <QString>

namespace fl {

// "#.## bytes/KB/MB/GB": at most two decimals, trailing zeros and a bare
// decimal separator dropped, no thousands separator, the locale's decimal
// separator. The limits are exclusive (1024 reads "1024 bytes").
QString sizeToText(qint64 bytes, const QLocale &locale = QLocale());

// A number with at most `decimals` decimals, trailing zeros and a bare
// decimal separator dropped, no thousands separator ("23.976", "29.97").
QString decimalText(double value, int decimals, const QLocale &locale = QLocale());

// Rounds to the nearest whole number, halves to the even neighbour.
qint64 roundHalfToEven(double value);

// A video that did not make it, and why.
struct FailedVideo
{
    QString path;
    Failure failure;
};

// The numbers the result window shows for a finished run. Only videos that
// completed count as processed, and only their sizes go into the totals.
struct RunSummary
{
    int videoCount = 0; // completed videos
    quint32 elapsedMs = 0;
    qint64 totalInputBytes = 0;  // the completed videos' originals
    qint64 totalOutputBytes = 0; // their results
    qint64 replacedBytes = 0;    // the originals the results replaced (none for copies)
    QList<FailedVideo> failures;
    int skipped = 0; // videos not worked on (already enlarged, named twice)
    // Of the frames this run enlarged, the share of their picture copied
    // from the frame before instead of computed; below 0 when the upscaler
    // does not reuse or nothing was enlarged.
    double reusedShare = -1;

    // What the disk gained back: the replaced originals minus the results
    // (below zero when the results take more, as copies always do).
    qint64 savedBytes() const { return replacedBytes - totalOutputBytes; }
    // savedBytes as a whole percentage of the originals (0 when there were none).
    qint64 savedPercent() const;
    bool isIncrease() const { return savedBytes() < 0; }
    // Shown only when at least one result was placed.
    bool showSizeChange() const { return totalOutputBytes != 0; }
    // "Savings on Disk Space:" or "Increase in Disk Space:" (English key).
    QString sizeCaptionKey() const;
    // "150 MB (150%)", or "0%" when nothing changed.
    QString sizeChangeText(const QLocale &locale = QLocale()) const;
    // "83.5" followed by a space and the translated "seconds".
    QString elapsedText(const QString &secondsWord, const QLocale &locale = QLocale()) const;
};

} // namespace fl
