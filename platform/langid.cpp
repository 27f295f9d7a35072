/*
 * Turns a locale tag, in BCP 47 form ("zh-Hant-TW") or POSIX form ("de_DE.UTF-8"), into a numeric
 * language id. Both tables go into one case-insensitive hash, built on the first call. The tag is
 * split into language, script and region. Candidates are then tried from most to least specific,
 * with locale entries first and each language's default last. userDefaultUILanguage() applies this
 * to the system's preferred UI language, and 0 means no match.
 */
#include "platform/langid.h"

#include <QHash>
#include <QLocale>
#include <QStringList>

namespace fl {
namespace {

// One tag and the id returned for it.
struct Entry
{
    const char *tag;
    quint16 id;
};

// clang-format off
// Locale-specific identifiers (language-REGION, or language-Script-REGION).
constexpr Entry kLocales[] = {
    {"en-US", 1033},  {"en-GB", 2057},  {"en-AU", 3081},  {"en-CA", 4105},  {"en-NZ", 5129},
    {"en-IE", 6153},  {"en-ZA", 7177},  {"en-JM", 8201},  {"en-BZ", 10249}, {"en-TT", 11273},
    {"en-ZW", 12297}, {"en-PH", 13321}, {"en-IN", 16393}, {"en-MY", 17417}, {"en-SG", 18441},
    {"de-DE", 1031},  {"de-CH", 2055},  {"de-AT", 3079},  {"de-LU", 4103},  {"de-LI", 5127},
    {"fr-FR", 1036},  {"fr-BE", 2060},  {"fr-CA", 3084},  {"fr-CH", 4108},  {"fr-LU", 5132},
    {"fr-MC", 6156},  {"tr-TR", 1055},  {"sq-AL", 1052},  {"ar-SA", 1025},  {"ar-IQ", 2049},
    {"ar-EG", 3073},  {"ar-LY", 4097},  {"ar-DZ", 5121},  {"ar-MA", 6145},  {"ar-TN", 7169},
    {"ar-OM", 8193},  {"ar-YE", 9217},  {"ar-SY", 10241}, {"ar-JO", 11265}, {"ar-LB", 12289},
    {"ar-KW", 13313}, {"ar-AE", 14337}, {"ar-BH", 15361}, {"ar-QA", 16385}, {"bg-BG", 1026},
    {"zh-TW", 1028},  {"zh-CN", 2052},  {"zh-HK", 3076},  {"zh-SG", 4100},  {"zh-MO", 5124},
    {"zh-Hant-TW", 1028}, {"zh-Hans-CN", 2052}, {"zh-Hant-HK", 3076}, {"zh-Hans-SG", 4100},
    {"zh-Hant-MO", 5124}, {"cs-CZ", 1029},  {"nl-NL", 1043},  {"nl-BE", 2067},  {"fi-FI", 1035},
    {"el-GR", 1032},  {"he-IL", 1037},  {"hu-HU", 1038},  {"it-IT", 1040},  {"it-CH", 2064},
    {"ja-JP", 1041},  {"ko-KR", 1042},  {"fa-IR", 1065},  {"pl-PL", 1045},  {"pt-BR", 1046},
    {"pt-PT", 2070},  {"ro-RO", 1048},  {"ro-MD", 2072},  {"ru-RU", 1049},  {"ru-MD", 2073},
    {"sl-SI", 1060},  {"es-ES", 3082},  {"es-MX", 2058},  {"es-GT", 4106},  {"es-CR", 5130},
    {"es-PA", 6154},  {"es-DO", 7178},  {"es-VE", 8202},  {"es-CO", 9226},  {"es-PE", 10250},
    {"es-AR", 11274}, {"es-EC", 12298}, {"es-CL", 13322}, {"es-UY", 14346}, {"es-PY", 15370},
    {"es-BO", 16394}, {"es-SV", 17418}, {"es-HN", 18442}, {"es-NI", 19466}, {"es-PR", 20490},
    {"es-US", 21514}, {"es-419", 22538}, {"sv-SE", 1053}, {"sv-FI", 2077},  {"uk-UA", 1058},
    {"vi-VN", 1066},  {"sk-SK", 1051},  {"nb-NO", 1044},  {"nn-NO", 2068},  {"no-NO", 1044},
    {"ca-ES", 1027},  {"ca-AD", 1027},  {"da-DK", 1030},  {"et-EE", 1061},  {"lv-LV", 1062},
    {"lt-LT", 1063},  {"hr-HR", 1050},  {"sr-Latn-RS", 9242}, {"sr-Cyrl-RS", 10266},
    {"id-ID", 1057},  {"th-TH", 1054},  {"hi-IN", 1081},  {"ms-MY", 1086},  {"ka-GE", 1079},
};

// The default sub-language of each language, used when the region is unknown.
constexpr Entry kLanguages[] = {
    {"en", 1033}, {"de", 1031}, {"fr", 1036}, {"tr", 1055}, {"sq", 1052}, {"ar", 1025},
    {"bg", 1026}, {"zh", 2052}, {"zh-Hans", 2052}, {"zh-Hant", 1028}, {"cs", 1029},
    {"nl", 1043}, {"fi", 1035}, {"el", 1032}, {"he", 1037}, {"iw", 1037}, {"hu", 1038},
    {"it", 1040}, {"ja", 1041}, {"ko", 1042}, {"fa", 1065}, {"pl", 1045}, {"pt", 1046},
    {"ro", 1048}, {"ru", 1049}, {"sl", 1060}, {"es", 3082}, {"sv", 1053}, {"uk", 1058},
    {"vi", 1066}, {"sk", 1051}, {"nb", 1044}, {"nn", 2068}, {"no", 1044}, {"ca", 1027},
    {"da", 1030}, {"et", 1061}, {"lv", 1062}, {"lt", 1063}, {"hr", 1050}, {"sr", 9242},
    {"id", 1057}, {"th", 1054}, {"hi", 1081}, {"ms", 1086}, {"ka", 1079},
};
// clang-format on

QHash<QString, quint16> buildTable()
{
    // Keys are lowercased, and the input is lowercased too, so "EN-us" finds "en-US".
    // QHash::insert() replaces, so a key in both tables would keep the second table's id.
    QHash<QString, quint16> t;
    for (const Entry &e : kLocales)
        t.insert(QString::fromLatin1(e.tag).toLower(), e.id);
    for (const Entry &e : kLanguages)
        t.insert(QString::fromLatin1(e.tag).toLower(), e.id);
    return t;
}

} // namespace

quint16 langIdForLocale(const QString &bcp47)
{
    // Built once on the first call; later calls only look up.
    static const QHash<QString, quint16> table = buildTable();
    QString tag = bcp47.trimmed();
    // "de_DE.UTF-8" becomes "de-DE". "sr_RS@latin" has no '.', so its part "rs@latin" is eight
    // long, matches neither script nor region, and the lookup ends at "sr".
    tag.replace(QLatin1Char('_'), QLatin1Char('-'));
    const qsizetype at = tag.indexOf(QLatin1Char('.')); // "de_DE.UTF-8"
    if (at >= 0)
        tag.truncate(at);
    const QStringList parts = tag.toLower().split(QLatin1Char('-'), Qt::SkipEmptyParts);
    // An empty tag, or one of separators only, gives 0.
    if (parts.isEmpty())
        return 0;
    const QString lang = parts.first();
    QString script, region;
    for (int i = 1; i < parts.size(); ++i) {
        // A four-letter part counts as the script only before any region, as in "zh-Hant-TW".
        // Later four-letter parts and parts of other lengths are ignored.
        if (parts[i].size() == 4 && script.isEmpty() && region.isEmpty())
            script = parts[i];
        else if ((parts[i].size() == 2 || parts[i].size() == 3) && region.isEmpty())
            region = parts[i];
    }
    // For "zh-Hant-TW" the candidates are "zh-hant-tw", "zh-tw", "zh-hant" and "zh"; the first
    // hits.
    const QStringList candidates = {
        lang + QLatin1Char('-') + script + QLatin1Char('-') + region,
        lang + QLatin1Char('-') + region,
        lang + QLatin1Char('-') + script,
        lang,
    };
    for (const QString &c : candidates) {
        // Skips candidates with an empty script or region: for plain "en" these are "en--", "en-"
        // and "en-", before "en" is tried.
        if (c.contains(QLatin1String("--")) || c.endsWith(QLatin1Char('-')))
            continue;
        const auto it = table.constFind(c);
        if (it != table.constEnd())
            return it.value();
    }
    // An unknown language such as "xx-YY" gives 0.
    return 0;
}

quint16 userDefaultUILanguage()
{
    // The first UI language is the one the user prefers most; an empty list gives 0.
    const QStringList langs = QLocale::system().uiLanguages();
    return langs.isEmpty() ? 0 : langIdForLocale(langs.first());
}

} // namespace fl
