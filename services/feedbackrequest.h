#pragma once

#include <QString>
#include <QStringList>

namespace fl {

// "I like it!" alone, or with the shown caption in parentheses when a
// translation differs from the English text.
QString toggleLine(const QString &english, const QString &caption);

// The fields of a feedback request, in the order the service expects. The
// chosen toggle's line (if any) comes first in the feedback, ended by CR.
// An empty address sends no "email" field.
QStringList feedbackFields(const QString &appTitle, const QString &appVersion,
                           const QString &toggle, const QString &message, const QString &email);

// The service confirms a delivered feedback with exactly "OK" (surrounding
// blanks and line breaks aside).
bool isFeedbackDelivered(const QString &answer);

} // namespace fl
