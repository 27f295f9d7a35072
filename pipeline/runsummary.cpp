/*
 * Formats a run's figures as text: byte counts in the largest fitting binary unit, elapsed
 * seconds, and the disk-space change with its percentage. The numbers follow the given locale but
 * never use group separators.
 */
#include "pipeline/runsummary.h"

#include <cmath>

namespace fl {
namespace {

QString fixedText(double value, int decimals, const QLocale &locale, bool dropTrailingZeros)
{
    QLocale l = locale;
    l.setNumberOptions(QLocale::OmitGroupSeparator);
    QString s = l.toString(value, 'f', decimals);
    // The check on decimals keeps integer text such as "100" from losing its zeros; "1.50" becomes
    // "1.5" and "2.00" becomes "2".
    if (dropTrailingZeros && decimals > 0) {
        while (s.endsWith(QLatin1Char('0')))
            s.chop(1);
        if (s.endsWith(l.decimalPoint()))
            s.chop(l.decimalPoint().size());
    }
    return s;
}

} // namespace

QString sizeToText(qint64 n, const QLocale &locale)
{
    constexpr qint64 kKB = 1024;
    constexpr qint64 kMB = 1048576;
    constexpr qint64 kGB = 1073741824;
    // The comparisons are strict, so exactly 1024 bytes reads "1024 bytes".
    if (n > kGB)
        return fixedText(double(n) / kGB, 2, locale, true) + QStringLiteral(" GB");
    if (n > kMB)
        return fixedText(double(n) / kMB, 2, locale, true) + QStringLiteral(" MB");
    if (n > kKB)
        return fixedText(double(n) / kKB, 2, locale, true) + QStringLiteral(" KB");
    return fixedText(double(n), 2, locale, true) + QStringLiteral(" bytes");
}

QString decimalText(double value, int decimals, const QLocale &locale)
{
    return fixedText(value, decimals, locale, true);
}

qint64 roundHalfToEven(double value)
{
    const double lower = std::floor(value);
    const double diff = value - lower;
    if (diff > 0.5)
        return qint64(lower) + 1;
    if (diff < 0.5)
        return qint64(lower);
    const qint64 l = qint64(lower);
    // Ties go to the even neighbour: 2.5 gives 2, 3.5 gives 4, and -2.5 gives -2.
    return (l % 2 == 0) ? l : l + 1;
}

qint64 RunSummary::savedPercent() const
{
    // No input size gives 0 rather than a division by zero.
    if (totalInputBytes <= 0)
        return 0;
    return roundHalfToEven(double(savedBytes()) / double(totalInputBytes) * 100.0);
}

QString RunSummary::sizeCaptionKey() const
{
    return isIncrease() ? QStringLiteral("Increase in Disk Space:")
                        : QStringLiteral("Savings on Disk Space:");
}

QString RunSummary::sizeChangeText(const QLocale &locale) const
{
    qint64 saved = savedBytes();
    qint64 percent = savedPercent();
    // A negative saving is shown as its magnitude: 1572864 bytes more than 10485760 gives "1.5 MB
    // (15%)".
    if (saved < 0) {
        saved = -saved;
        percent = -percent;
    }
    // With no change, only the percentage is shown, as "0%".
    if (saved == 0)
        return QString::number(percent) + QLatin1Char('%');
    return sizeToText(saved, locale) + QStringLiteral(" (") + QString::number(percent) +
           QStringLiteral("%)");
}

QString RunSummary::elapsedText(const QString &secondsWord, const QLocale &locale) const
{
    // One decimal, with trailing zeros kept: 65000 ms gives "65.0 seconds".
    return fixedText(elapsedMs / 1000.0, 1, locale, false) + QLatin1Char(' ') + secondsWord;
}

} // namespace fl
