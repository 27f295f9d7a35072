/*
 * Helpers behind the language window: the flag for each entry, the sorted entry list, the credit
 * lines for an entry, and the entry that was selected when the window opened. The flag table and
 * the at-open record are function-local statics. The table is built on first use; the record
 * starts empty until setLanguageAtOpen fills it. creditLines reads the entry's file anew on each
 * call instead of using the loaded catalogue, so it works for any listed entry.
 */
#include "localisation/languagechoice.h"

#include "localisation/catalogue.h"

#include <QHash>

#include <algorithm>

namespace fl {
namespace {

const QHash<QString, QString> &flagTable()
{
    // The lambda runs once, on the first call; later calls reuse the table it built.
    static const QHash<QString, QString> table = [] {
        static const char *const pairs[][2] = {
            {"English", "english"},
            {"German", "de"},
            {"French", "fr"},
            {"Turkish", "tr"},
            {"Albanian", "al"},
            {"Arabic", "sa"},
            {"Bulgarian", "bg"},
            {"ChineseSimplified", "cn"},
            {"ChineseTraditional", "tw"},
            {"Czech", "cz"},
            {"Dutch", "nl"},
            {"Finnish", "fi"},
            {"Greek", "gr"},
            {"Hebrew", "il"},
            {"Hungarian", "hu"},
            {"Italian", "it"},
            {"Japanese", "jp"},
            {"Korean", "kr"},
            {"Persian", "ir"},
            {"Polish", "pl"},
            {"PortugueseBrazil", "br"},
            {"PortuguesePortugal", "pt"},
            {"Romanian", "ro"},
            {"Russian", "ru"},
            {"Slovenian", "si"},
            {"Spanish", "es"},
            {"Swedish", "se"},
            {"Ukrainian", "ua"},
            {"Vietnamese", "vi"},
            {"Slovak", "sk"},
            {"Abkhazian", "ab"},
            {"Norwegian", "no"},
            {"Catalan", "ca"},
        };
        QHash<QString, QString> t;
        for (const auto &p : pairs)
            t.insert(QString::fromLatin1(p[0]), QString::fromLatin1(p[1]));
        return t;
    }();
    return table;
}

QString &languageAtOpenStore()
{
    static QString s;
    return s;
}

} // namespace

QString flagNameFor(const QString &entry)
{
    // The match is exact and case-sensitive, so "german" gets "xx".
    return flagTable().value(entry, QStringLiteral("xx"));
}

QStringList languageEntries(const QStringList &languageFiles)
{
    QStringList entries{QString::fromLatin1(kEnglishEntry)};
    for (const QString &file : languageFiles)
        entries.append(languageNameOf(file));
    // A stable sort keeps the built-in English ahead of a shipped
    // English.lang.txt, so the preselection finds the built-in one first.
    std::stable_sort(entries.begin(), entries.end(), [](const QString &a, const QString &b) {
        // Names that differ only in case compare equal, e.g. "dutch" and "Dutch", and they keep
        // their input order.
        return QString::compare(a, b, Qt::CaseInsensitive) < 0;
    });
    return entries;
}

QStringList creditLines(const QString &entry, const QString &languagesFolder)
{
    QString credit;
    // An entry spelled exactly "English", including one taken from a shipped English.lang.txt,
    // shows the maker credit without reading any file.
    if (entry == QLatin1String(kEnglishEntry)) {
        credit = QString::fromLatin1(kMakerCredit);
    } else {
        bool ok = false;
        const QStringList lines = readLanguageFileLines(
            languagesFolder + QLatin1Char('/') + entry + QStringLiteral(".lang.txt"), &ok);
        if (!ok)
            return {};
        // When the file has no such key, lookupEntry returns the key text itself, and that text
        // becomes the credit.
        credit = lookupEntry(QString::fromLatin1(kTranslatedByKey), lines);
    }
    QStringList out;
    // "Ann, Bo" gives "Ann" and "Bo". An empty credit gives one empty line, not an empty list.
    for (const QString &piece : credit.split(QLatin1Char(',')))
        out.append(stripSpacesAndControls(piece));
    return out;
}

const QString &languageAtOpen()
{
    return languageAtOpenStore();
}

void setLanguageAtOpen(const QString &entry)
{
    languageAtOpenStore() = entry;
}

} // namespace fl
