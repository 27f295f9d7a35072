/*
 * Builds the text and form fields of a feedback request and reads the answer: toggleLine makes the
 * opinion line, feedbackFields puts it before the message with a CR and adds an email field only
 * when one is given, and isFeedbackDelivered checks the reply.
 */
#include "services/feedbackrequest.h"

#include "localisation/catalogue.h"

namespace fl {

QString toggleLine(const QString &english, const QString &caption)
{
    // E.g. an English interface: no parentheses.
    if (caption == english)
        return english;
    return english + QStringLiteral(" (") + caption + QLatin1Char(')');
}

QStringList feedbackFields(const QString &appTitle, const QString &appVersion,
                           const QString &toggle, const QString &message, const QString &email)
{
    QString feedback;
    if (!toggle.isEmpty())
        feedback = toggle + QLatin1Char('\r');
    feedback += message;
    QStringList fields{
        QStringLiteral("cmd=feedback"),
        QStringLiteral("appname=") + appTitle,
        QStringLiteral("version=") + appVersion,
        QStringLiteral("feedback=") + feedback,
    };
    if (!email.isEmpty())
        fields << QStringLiteral("email=") + email;
    return fields;
}

bool isFeedbackDelivered(const QString &answer)
{
    return stripSpacesAndControls(answer) == QLatin1String("OK");
}

} // namespace fl
