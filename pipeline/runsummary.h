#pragma once

#include <QList>
#include <QLocale>
#include <QString>

namespace fl {

// "#.## bytes/KB/MB/GB": at most two decimals, trailing zeros and a bare
// decimal separator dropped, no thousands separator, the locale's decimal
// separator. The limits are exclusive (1024 reads "1024 bytes").
QString sizeToText(qint64 bytes, const QLocale &locale = QLocale());

// Rounds to the nearest whole number, halves to the even neighbour.
qint64 roundHalfToEven(double value);

// A video that did not make it, and why.
struct FailedVideo
{
    QString path;
    QString reason;
};

// The numbers the result window shows for a finished run. Only videos that
// completed count as processed, and only their sizes go into the totals.
struct RunSummary
{
    int videoCount = 0; // completed videos
    quint32 elapsedMs = 0;
    qint64 totalInputBytes = 0;
    qint64 totalOutputBytes = 0;
    QList<FailedVideo> failures;

    // Input minus output; below zero when the results are larger.
    qint64 savedBytes() const { return totalInputBytes - totalOutputBytes; }
    // savedBytes as a whole percentage of the input (0 when there was none).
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
