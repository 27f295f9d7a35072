/*
 * Loads one language file from the Languages folder beside the executable into a program-wide
 * LanguageState and answers lookups from it. loadLanguage resets the state, lists the language
 * files, picks one by the given name or, when none is given, through LanguageCodes.csv and the
 * interface language id, then keeps its lines. translateText and lookupEntry scan those lines in
 * order for "{key}value" entries, the first match winning, so each lookup is a pass over the
 * catalogue.
 */
#include "localisation/catalogue.h"

#include "platform/fileutil.h"
#include "platform/langid.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

namespace fl {
namespace {

LanguageState &state()
{
    static LanguageState s;
    return s;
}

QStringList splitLines(const QString &text)
{
    // CR, LF and CR LF each end one line: "a\r\nb\rc\n" gives "a", "b", "c". Empty lines between
    // breaks are kept, and a final break adds no empty line.
    QStringList lines;
    qsizetype start = 0;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            lines.append(text.mid(start, i - start));
            if (c == QLatin1Char('\r') && i + 1 < n && text.at(i + 1) == QLatin1Char('\n'))
                ++i;
            start = i + 1;
        }
    }
    if (start < n)
        lines.append(text.mid(start));
    return lines;
}

// The mapping file: a byte-order mark selects its encoding, else the
// system's 8-bit code page.
QStringList readMappingLines(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray data = f.readAll();
    if (f.error() != QFileDevice::NoError)
        return {};
    std::optional<QStringConverter::Encoding> enc = QStringConverter::encodingForData(data);
    QStringDecoder decoder(enc ? *enc : QStringDecoder::System);
    QString text = decoder.decode(data);
    // Drops a leading U+FEFF if the decoder left one in the text.
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    return splitLines(text);
}

// Whether `line` is an entry for `key`: "{" + key + "}" at its start.
bool isEntryFor(const QString &line, const QString &key)
{
    const qsizetype n = key.size();
    // The match is exact and case-sensitive; '}' must follow the key directly, so key "Open" does
    // not match "{Open file}x".
    return line.size() >= n + 2 && line.at(0) == QLatin1Char('{') &&
           line.at(n + 1) == QLatin1Char('}') && QStringView(line).mid(1, n) == key;
}

// Equal when only the letters A to Z are folded to lower case.
bool equalsFoldingAsciiLetters(const QString &a, const QString &b)
{
    if (a.size() != b.size())
        return false;
    // Only A to Z are folded, so any other letters must match exactly.
    auto fold = [](char16_t c) { return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c; };
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (fold(a.at(i).unicode()) != fold(b.at(i).unicode()))
            return false;
    }
    return true;
}

QString valueOf(const QString &line)
{
    // The value is everything after the line's first '}', untrimmed.
    return line.mid(line.indexOf(QLatin1Char('}')) + 1);
}

} // namespace

const LanguageState &languageState()
{
    return state();
}

QString stripSpacesAndControls(const QString &text)
{
    qsizetype b = 0, e = text.size();
    // Every code unit up to 0x20 counts, so spaces, tabs, line breaks and other control characters
    // are all stripped.
    while (b < e && text.at(b).unicode() <= 0x20)
        ++b;
    while (e > b && text.at(e - 1).unicode() <= 0x20)
        --e;
    return text.mid(b, e - b);
}

QString languageNameOf(const QString &fileName)
{
    // "Deutsch.lang.txt" gives "Deutsch"; a name without ".lang.txt" gives an empty name.
    const qsizetype at = fileName.indexOf(QLatin1String(".lang.txt"));
    return at < 0 ? QString() : fileName.left(at);
}

QStringList readLanguageFileLines(const QString &path, bool *ok)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        if (ok)
            *ok = false;
        return {};
    }
    QByteArray data = f.readAll();
    // A read error after opening shows in ok, while the bytes read so far are still split and
    // returned.
    if (ok)
        *ok = f.error() == QFileDevice::NoError;
    if (data.startsWith("\xEF\xBB\xBF"))
        data.remove(0, 3);
    return splitLines(QString::fromUtf8(data));
}

void loadLanguage(const QString &wanted, const QString &executableFolder, quint16 uiLangId)
{
    LanguageState &s = state();
    // The reset comes first, so a load that stops early leaves no earlier language and lookups
    // answer in English.
    s = LanguageState{};
    s.languagesFolder = withTrailingSeparator(executableFolder) + QStringLiteral("Languages");

    if (!QFileInfo(s.languagesFolder).isDir())
        return;
    QDir dir(s.languagesFolder);
    // Unsorted leaves directory order, which decides the match below when several names fold
    // alike.
    s.languageFiles = dir.entryList({QStringLiteral("*lang.txt")},
                                    QDir::Files | QDir::Hidden | QDir::System, QDir::Unsorted);

    QString fileName = wanted;
    // Only an empty or blank name uses the mapping; any other name is taken as given, untrimmed.
    if (stripSpacesAndControls(wanted).isEmpty()) {
        fileName.clear();
        const QString csv = s.languagesFolder + QStringLiteral("/LanguageCodes.csv");
        if (QFileInfo::exists(csv)) {
            const QString id = QString::number(uiLangId);
            QString wantedName;
            for (const QString &line : readMappingLines(csv)) {
                const qsizetype comma = line.indexOf(QLatin1Char(','));
                if (comma < 0)
                    continue;
                // Both sides are stripped and the id is compared as decimal text: id 7 matches the
                // line " 7 , x.lang.txt".
                if (stripSpacesAndControls(line.left(comma)) == id) {
                    wantedName = stripSpacesAndControls(line.mid(comma + 1));
                    break; // later lines are never consulted
                }
            }
            if (!wantedName.isEmpty()) {
                for (const QString &entry : std::as_const(s.languageFiles)) {
                    // The mapped name must be a whole file name from the listed files.
                    if (equalsFoldingAsciiLetters(entry, wantedName)) {
                        fileName = entry;
                        break;
                    }
                }
            }
        }
    }

    const QString path = s.languagesFolder + QLatin1Char('/') + fileName;
    // A name whose file does not exist leaves no language loaded.
    if (fileName.isEmpty() || !QFileInfo(path).isFile())
        return;
    s.currentLanguage = languageNameOf(fileName);
    s.loadedLanguagePath = path;
    // A file that exists but cannot be read leaves an empty catalogue: every
    // lookup then answers in English.
    s.catalogue = readLanguageFileLines(path);
}

void loadLanguage(const QString &wanted)
{
    loadLanguage(wanted, QCoreApplication::applicationDirPath(), userDefaultUILanguage());
}

QString translateText(const QString &english)
{
    const LanguageState &s = state();
    // With no language loaded, or an entry with an empty value, the English text is returned.
    if (s.loadedLanguagePath.isEmpty())
        return english;
    for (const QString &line : s.catalogue) {
        if (isEntryFor(line, english)) {
            const QString v = valueOf(line);
            return v.isEmpty() ? english : v;
        }
    }
    return english;
}

QString lookupEntry(const QString &key, const QStringList &lines)
{
    for (const QString &line : lines) {
        if (isEntryFor(line, key))
            return valueOf(line);
    }
    // Unlike translateText, an entry with an empty value returns that empty value; only a missing
    // entry gives the key.
    return key;
}

} // namespace fl
