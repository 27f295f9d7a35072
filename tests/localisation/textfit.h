#pragma once

// Helpers for the window tests that check texts are not cut: a language
// file of the test's own, and the controls whose text does not fit.

#include "localisation/catalogue.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QStringList>
#include <QWidget>

namespace textfit {

// The English text made long: repeated until it is at least three times as
// long as before and at least 30 characters, so that short captions such as
// "OK" outgrow their designed width too.
inline QString longVersion(const QString &english)
{
    QString text = english;
    while (text.size() < qMax(30, 3 * int(english.size())))
        text += QLatin1Char(' ') + english;
    return text;
}

// Writes "<folder>/Languages/Test.lang.txt" with a long version of each text
// and loads it as start-up loads a language. False when it cannot be written.
inline bool loadLongLanguage(const QString &folder, const QStringList &englishTexts)
{
    if (!QDir(folder).mkpath(QStringLiteral("Languages")))
        return false;
    QFile f(folder + QStringLiteral("/Languages/Test.lang.txt"));
    if (!f.open(QIODevice::WriteOnly))
        return false;
    for (const QString &english : englishTexts)
        f.write((QLatin1Char('{') + english + QLatin1Char('}') + longVersion(english) +
                 QStringLiteral("\r\n"))
                    .toUtf8());
    f.close();
    fl::loadLanguage(QStringLiteral("Test.lang.txt"), folder, 0);
    return fl::languageState().currentLanguage == QLatin1String("Test");
}

// Back to the built-in English.
inline void loadEnglish()
{
    fl::loadLanguage(QString(), QStringLiteral("/nonexistent"), 0);
}

// The visible labels, buttons and lists of the window that are narrower than
// their text asks for (or, for a wrapped label, lower than its lines need at
// its width), each as "name: have < want".
inline QStringList cutControls(const QWidget *window)
{
    QStringList cut;
    for (const QWidget *c : window->findChildren<QWidget *>()) {
        if (!c->isVisible() ||
            !(qobject_cast<const QAbstractButton *>(c) || qobject_cast<const QLabel *>(c) ||
              qobject_cast<const QComboBox *>(c)))
            continue;
        const auto *label = qobject_cast<const QLabel *>(c);
        if (label && label->wordWrap()) {
            const int want = label->heightForWidth(label->width());
            if (label->height() < want)
                cut << label->objectName() + QStringLiteral(": height ") +
                           QString::number(label->height()) + QStringLiteral(" < ") +
                           QString::number(want);
            continue;
        }
        if (c->width() < c->sizeHint().width())
            cut << c->objectName() + QStringLiteral(": width ") + QString::number(c->width()) +
                       QStringLiteral(" < ") + QString::number(c->sizeHint().width());
    }
    return cut;
}

} // namespace textfit
