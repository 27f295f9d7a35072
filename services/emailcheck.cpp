#include "services/emailcheck.h"

#include <QRegularExpression>

namespace fl {

bool isValidEmail(const QString &text)
{
    static const QRegularExpression pattern(
        QStringLiteral("^[a-zA-Z0-9_.+-]+@[a-zA-Z0-9-]+\\.[a-zA-Z0-9-.]*[a-zA-Z0-9]+$"));
    if (text.isEmpty())
        return false;
    // '$' would also match before a final line break; the whole text must match.
    const QRegularExpressionMatch m = pattern.match(text);
    return m.hasMatch() && m.capturedLength() == text.size();
}

} // namespace fl
