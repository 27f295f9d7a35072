// Keeps the shipped language files in step with the program.
//
// The texts the program translates are collected from its sources: every
// string literal passed directly to translateText or to a helper named in
// kHelpers (tr_ in the main window), also when wrapped in QStringLiteral,
// QString::fromUtf8 or QLatin1String, and adjacent literals joined as the
// compiler joins them. Comments are skipped. A text built at run time or
// taken from a table cannot be seen here: write such texts as literals at
// the call, or name the wrapping helper in kHelpers.

#include "localisation/catalogue.h"
#include "platform/langid.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>
#include <QTest>

#include <algorithm>

using namespace fl;

namespace {

// Only an identifier exactly equal to one of these and followed at once by ( starts a collected
// call, so myTranslateText and QObject::tr are not counted.
const QStringList kHelpers = {QStringLiteral("translateText"), QStringLiteral("tr_")};
// These identifiers are dropped from a collected argument wherever they appear, along with
// parentheses and ::, so QString::fromUtf8("Copy") leaves the literal alone.
const QStringList kWrappers = {QStringLiteral("QStringLiteral"),
                               QStringLiteral("QString"),
                               QStringLiteral("fromUtf8"),
                               QStringLiteral("fromLatin1"),
                               QStringLiteral("QLatin1String"),
                               QStringLiteral("QLatin1StringView"),
                               QStringLiteral("u8"),
                               QStringLiteral("std")};

// Texts that reach translateText through a variable or a function result,
// where no collector can follow them. Each must still be a string literal
// somewhere in the program's sources; remove it here when the program drops
// it.
const QStringList kIndirect = {
    QStringLiteral("I like it!"), // the feedback window's toggles
    QStringLiteral("I dislike it!"),
    QStringLiteral("Increase in Disk Space:"), // the run summary's size caption
    QStringLiteral("Savings on Disk Space:"),
    QStringLiteral("Automatic"), // the main window's "Upscale on" entries
    QStringLiteral("Graphics card"),
    QStringLiteral("Processor"),
    QStringLiteral("Automatic (16-bit where the processor has it)"), // the Precision entries
    QStringLiteral("Exact (32-bit)"),
    QStringLiteral("Faster, nearly exact (8-bit, processors with VNNI)"),
    QStringLiteral("H.264 (plays everywhere)"), // the Options page's codecs and qualities
    QStringLiteral("H.265 (smaller)"),
    QStringLiteral("AV1 (smallest)"),
    QStringLiteral("High"),
    QStringLiteral("Balanced"),
    QStringLiteral("Small"),
    QStringLiteral("Preparing"), // the step a video failed in
    QStringLiteral("Reading"),
    QStringLiteral("Checking the free space"),
    QStringLiteral("Decoding"),
    QStringLiteral("Upscaling"),
    QStringLiteral("Encoding"),
    QStringLiteral("Joining"),
};

// The languages the program ships, with locales whose display language must
// choose them at first start.
struct Shipped
{
    // File name without the .lang.txt ending, as checked by allLanguagesShipped.
    const char *name;
    // Locales that must reach this file through langIdForLocale and the mapping file.
    QList<const char *> locales;
};
const QList<Shipped> kShipped = {
    {"German", {"de-DE", "de-AT", "de-CH", "de-LU", "de-LI"}},
    {"French", {"fr-FR", "fr-BE", "fr-CA", "fr-CH", "fr-LU", "fr-MC"}},
    {"Spanish", {"es-ES", "es-MX", "es-AR", "es-CO", "es-CL", "es-PE", "es-VE", "es-US", "es-419"}},
    {"Italian", {"it-IT", "it-CH"}},
    // Portugal has no file of its own; Brazilian Portuguese reads far
    // better there than English.
    {"PortugueseBrazil", {"pt-BR", "pt", "pt-PT"}},
    {"Polish", {"pl-PL"}},
    {"Russian", {"ru-RU", "ru-MD"}},
    {"Turkish", {"tr-TR"}},
    {"ChineseSimplified", {"zh-CN", "zh-Hans-CN", "zh-SG", "zh"}},
    {"Japanese", {"ja-JP"}},
};

// One lexical unit of a source; kind separates a literal from punctuation or an identifier with
// the same text.
struct Token
{
    enum Kind
    {
        Identifier,
        String,
        Punct
    } kind;
    QString text; // identifier, decoded literal, or punctuation
};

// Value of a hex digit, or -1, which ends the \x escape loop.
int hexValue(QChar c)
{
    if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
        return c.unicode() - '0';
    if (c >= QLatin1Char('a') && c <= QLatin1Char('f'))
        return c.unicode() - 'a' + 10;
    if (c >= QLatin1Char('A') && c <= QLatin1Char('F'))
        return c.unicode() - 'A' + 10;
    return -1;
}

// A C++ source as identifiers, decoded string literals and punctuation.
// Literals are decoded as UTF-8 text with the usual escapes; \x and octal
// escapes give bytes of that UTF-8.
QList<Token> tokenize(const QString &src)
{
    QList<Token> tokens;
    const qsizetype n = src.size();
    qsizetype i = 0;
    // QChar::isLetter accepts any Unicode letter, so identifiers with non-ASCII letters stay
    // whole.
    auto isIdentStart = [](QChar c) { return c.isLetter() || c == QLatin1Char('_'); };
    auto isIdent = [](QChar c) { return c.isLetterOrNumber() || c == QLatin1Char('_'); };
    while (i < n) {
        const QChar c = src.at(i);
        if (c.isSpace()) {
            ++i;
        } else if (src.mid(i, 2) == QLatin1String("//")) {
            while (i < n && src.at(i) != QLatin1Char('\n'))
                ++i;
        } else if (src.mid(i, 2) == QLatin1String("/*")) {
            // An unterminated block comment swallows the rest of the source.
            const qsizetype end = src.indexOf(QLatin1String("*/"), i + 2);
            i = end < 0 ? n : end + 2;
        } else if (c == QLatin1Char('#')) {
            // Preprocessor lines: only #include paths could hold quotes.
            qsizetype j = i + 1;
            // Blanks between # and the directive are allowed. Only an include line is skipped, so
            // its quoted path never becomes a literal; other directives yield a # token, and the
            // rest of the line is tokenized as usual, literals in a #define included.
            while (j < n && (src.at(j) == QLatin1Char(' ') || src.at(j) == QLatin1Char('\t')))
                ++j;
            if (src.mid(j, 7) == QLatin1String("include")) {
                while (i < n && src.at(i) != QLatin1Char('\n'))
                    ++i;
            } else {
                tokens.append({Token::Punct, QStringLiteral("#")});
                ++i;
            }
        } else if (isIdentStart(c)) {
            qsizetype j = i;
            while (j < n && isIdent(src.at(j)))
                ++j;
            QString word = src.mid(i, j - i);
            // String prefixes: u8"", u"", U"", L"", "" and combinations.
            const bool prefix =
                QStringList{"u8", "u", "U", "L", "R", "u8R", "uR", "UR", "LR"}.contains(word);
            if (prefix && j < n && src.at(j) == QLatin1Char('"')) {
                // For a raw literal the delimiter lies between the quote and (, and the text up to
                // ) plus delimiter plus quote is kept verbatim without escapes; R"x(a "b")x" gives
                // delimiter x and text a "b".
                if (word.endsWith(QLatin1Char('R'))) {
                    const qsizetype open = src.indexOf(QLatin1Char('('), j);
                    const QString delim = src.mid(j + 1, open - j - 1);
                    const QString close = QLatin1Char(')') + delim + QLatin1Char('"');
                    const qsizetype end = src.indexOf(close, open);
                    tokens.append({Token::String, src.mid(open + 1, end - open - 1)});
                    i = end + close.size();
                    continue;
                }
                // For other prefixes, scanning continues at the quote so that the ordinary literal
                // branch decodes it.
                i = j; // the literal follows
                continue;
            }
            tokens.append({Token::Identifier, word});
            i = j;
        } else if (c.isDigit()) {
            // Numbers, including hex digits, suffixes, decimal points and ' digit separators,
            // collapse to one placeholder token; consuming the separator keeps 1'000 from opening
            // a character literal.
            qsizetype j = i;
            while (j < n && (isIdent(src.at(j)) || src.at(j) == QLatin1Char('.') ||
                             src.at(j) == QLatin1Char('\'')))
                ++j;
            tokens.append({Token::Punct, QStringLiteral("0")});
            i = j;
        } else if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
            const QChar quote = c;
            QByteArray bytes;
            qsizetype j = i + 1;
            while (j < n && src.at(j) != quote) {
                QChar d = src.at(j);
                // A backslash consumes the next character too, so an escaped quote never ends the
                // literal.
                if (d == QLatin1Char('\\') && j + 1 < n) {
                    const QChar e = src.at(j + 1);
                    j += 2;
                    switch (e.unicode()) {
                    case 'n':
                        bytes += '\n';
                        break;
                    case 't':
                        bytes += '\t';
                        break;
                    case 'r':
                        bytes += '\r';
                        break;
                    // Octal escape: up to three digits in all, the first already read; \101 gives
                    // 65.
                    case '0':
                    case '1':
                    case '2':
                    case '3':
                    case '4':
                    case '5':
                    case '6':
                    case '7': {
                        int v = e.unicode() - '0';
                        for (int k = 0; k < 2 && j < n && src.at(j) >= QLatin1Char('0') &&
                                        src.at(j) <= QLatin1Char('7');
                             ++k, ++j)
                            v = v * 8 + (src.at(j).unicode() - '0');
                        // The value is added as one raw byte of the UTF-8 sequence.
                        bytes += char(v);
                        break;
                    }
                    case 'x': {
                        int v = 0;
                        // Takes every following hex digit, as C++ does; \x41 gives the byte 65,
                        // the letter A.
                        while (j < n && hexValue(src.at(j)) >= 0)
                            v = v * 16 + hexValue(src.at(j++));
                        bytes += char(v);
                        break;
                    }
                    case 'u':
                    case 'U': {
                        const int len = e == QLatin1Char('u') ? 4 : 8;
                        const char32_t cp = char32_t(src.mid(j, len).toUInt(nullptr, 16));
                        bytes += QString::fromUcs4(&cp, 1).toUtf8();
                        j += len;
                        break;
                    }
                    default:
                        // Any other escape keeps the character after the backslash, so an escaped
                        // quote gives a quote and a doubled backslash gives one backslash.
                        bytes += QString(e).toUtf8();
                        break; // \" \\ \' \?
                    }
                } else {
                    // Plain characters join the same byte array as UTF-8, so escaped bytes and
                    // text decode together at the end.
                    bytes += QString(d).toUtf8();
                    ++j;
                }
            }
            if (quote == QLatin1Char('"'))
                tokens.append({Token::String, QString::fromUtf8(bytes)});
            else
                tokens.append({Token::Punct, QStringLiteral("'")});
            // Skips the closing quote; an unterminated literal runs to the end of the source.
            i = j + 1;
        } else if (src.mid(i, 2) == QLatin1String("::")) {
            tokens.append({Token::Punct, QStringLiteral("::")});
            i += 2;
        } else {
            tokens.append({Token::Punct, QString(c)});
            ++i;
        }
    }
    return tokens;
}

// The literal texts passed to the translating functions in one source: the
// whole argument, or the branches of a conditional argument (c ? "A" : "B").
QStringList translatedLiterals(const QString &source)
{
    const QList<Token> t = tokenize(source);
    QStringList found;
    // The i + 1 bound lets the token after a helper name be read safely.
    for (qsizetype i = 0; i + 1 < t.size(); ++i) {
        if (t[i].kind != Token::Identifier || !kHelpers.contains(t[i].text) ||
            t[i + 1].text != QLatin1String("("))
            continue;
        // The argument up to the matching parenthesis, without the wrappers
        // (QStringLiteral(...), QString::fromUtf8(...)) and parentheses.
        QList<Token> arg;
        int depth = 1;
        qsizetype j = i + 2;
        // Depth starts at 1 for the call's own (; the loop ends just after the matching ), or at
        // the end of the tokens.
        for (; j < t.size() && depth > 0; ++j) {
            const Token &k = t[j];
            if (k.text == QLatin1String("("))
                ++depth;
            else if (k.text == QLatin1String(")"))
                --depth;
            // A literal is kept whatever its text; of the other tokens, all but parentheses, ::
            // and wrapper names are kept.
            if (k.kind == Token::String ||
                !(k.text == QLatin1String("(") || k.text == QLatin1String(")") ||
                  k.text == QLatin1String("::") ||
                  (k.kind == Token::Identifier && kWrappers.contains(k.text))))
                arg.append(k);
        }
        // An unclosed call at the end of the source, or an argument left empty, such as
        // translateText(), yields nothing.
        if (depth != 0 || arg.isEmpty())
            continue;
        // Adjacent literals are one literal, as the compiler joins them.
        QList<Token> joined;
        for (const Token &k : arg) {
            // "Restart " and "Application?" become one token; joining happens after the wrappers
            // have been removed.
            if (k.kind == Token::String && !joined.isEmpty() && joined.last().kind == Token::String)
                joined.last().text += k.text;
            else
                joined.append(k);
        }
        // A single literal is the whole argument; any other shape counts only as a conditional.
        if (joined.size() == 1 && joined.first().kind == Token::String) {
            found.append(joined.first().text);
            continue;
        }
        const bool conditional = std::any_of(joined.cbegin(), joined.cend(), [](const Token &k) {
            return k.text == QLatin1String("?");
        });
        if (!conditional)
            continue;
        // A literal counts as a branch only with ? or : before it and : or the end after it. In
        // done ? "Completed" : "Failed" both literals qualify; in s == "a" ? x : y the literal
        // follows =, so none does.
        for (qsizetype k = 1; k < joined.size(); ++k) {
            const bool after = joined[k - 1].text == QLatin1String("?") ||
                               joined[k - 1].text == QLatin1String(":");
            const bool before = k + 1 == joined.size() || joined[k + 1].text == QLatin1String(":");
            if (joined[k].kind == Token::String && after && before)
                found.append(joined[k].text);
        }
    }
    return found;
}

QString sourceDir()
{
    // Empty when the variable is not set; initTestCase then stops the run.
    return qEnvironmentVariable("FRAMELOOM_SOURCE_DIR");
}

// Every text the program translates, with one place that uses it.
QMap<QString, QString> programTexts()
{
    // insert replaces an earlier value, so each text keeps the last scanned source file that uses
    // it.
    QMap<QString, QString> texts;
    const QString root = sourceDir();
    QDirIterator it(root, {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString rel = QDir(root).relativeFilePath(path);
        // First segment of the relative path, or the file name itself for a file in the root.
        const QString top = rel.section(QLatin1Char('/'), 0, 0);
        // Not the program: tests, benchmarks, hidden folders and build trees.
        const bool inFolder = rel.contains(QLatin1Char('/'));
        if (inFolder &&
            (top == QLatin1String("tests") || top == QLatin1String("bench") ||
             top.startsWith(QLatin1Char('.')) ||
             QFile::exists(root + QLatin1Char('/') + top + QStringLiteral("/CMakeCache.txt"))))
            continue;
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            continue;
        // Sources are read as UTF-8, matching the tokenizer's decoding of literals.
        const QString source = QString::fromUtf8(f.readAll());
        for (const QString &text : translatedLiterals(source))
            texts.insert(text, rel);
        // Texts in kIndirect count wherever they appear as a literal, inside a call or not.
        for (const Token &t : tokenize(source))
            if (t.kind == Token::String && kIndirect.contains(t.text))
                texts.insert(t.text, rel);
    }
    return texts;
}

// printf-style placeholders in order; Qt's %1..%99 as a sorted set, since
// translations may reorder them.
QStringList placeholders(const QString &text)
{
    // Matches flags, width, precision, length and conversion; %% is matched too, so it is consumed
    // as a pair and then dropped. In "50%% of %s" the result is only %s, and the % in "100 % sure"
    // matches nothing, since a blank is no flag.
    static const QRegularExpression printfRe(
        QStringLiteral("%(?:[-+#0]*\\d*(?:\\.\\d+)?(?:ll|l|h)?[sdiuxXfFeEgGcp]|%)"));
    // Captures a % with the one or two digits after it.
    static const QRegularExpression qtRe(QStringLiteral("%(\\d{1,2})"));
    QStringList ordered, numbered;
    for (const auto &m : printfRe.globalMatch(text))
        if (m.captured() != QLatin1String("%%"))
            ordered.append(m.captured());
    for (const auto &m : qtRe.globalMatch(text))
        numbered.append(m.captured());
    // The sort compares text, so %10 comes before %2; this is enough because key and value are
    // sorted the same way.
    numbered.sort();
    return ordered + numbered;
}

struct LanguageFile
{
    // The raw file, kept for the encoding and line-end checks.
    QByteArray bytes;
    QMap<QString, QString> entries; // first entry of each key
    // Keys met again after their first entry.
    QStringList duplicates;
};

LanguageFile readLanguage(const QString &path)
{
    LanguageFile lf;
    QFile f(path);
    // A file that cannot be opened gives empty bytes, which shippedLanguages reports.
    if (!f.open(QIODevice::ReadOnly))
        return lf;
    lf.bytes = f.readAll();
    // Only lines that start with { and hold a } are entries; the key ends at the first }, as the
    // lookup rows of the catalogue test require.
    for (const QString &line : readLanguageFileLines(path)) {
        if (!line.startsWith(QLatin1Char('{')))
            continue;
        const qsizetype close = line.indexOf(QLatin1Char('}'));
        if (close < 0)
            continue;
        const QString key = line.mid(1, close - 1);
        // The first value stays, matching the first-entry-wins lookup, and each repeat is listed.
        if (lf.entries.contains(key))
            lf.duplicates.append(key);
        else
            lf.entries.insert(key, line.mid(close + 1));
    }
    return lf;
}

} // namespace

class TestLanguageFiles : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // A failure here stops the whole run, since every test below reads from the source tree.
        QVERIFY2(!sourceDir().isEmpty(), "FRAMELOOM_SOURCE_DIR is not set");
        QVERIFY(QFileInfo(sourceDir() + QStringLiteral("/Languages")).isDir());
    }

    // The collector itself: what counts as a translated literal.
    void collector_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QStringList>("texts");
        QTest::newRow("QStringLiteral")
            << "x = translateText(QStringLiteral(\"Start\"));" << QStringList{"Start"};
        QTest::newRow("plain literal, namespace")
            << "fl::translateText(\"About %s\").arg(p)" << QStringList{"About %s"};
        // The collector sees an escaped quote, a doubled backslash and \x41, which decode to a
        // quote, one backslash and A.
        QTest::newRow("helper and escapes")
            << "tr_(\"Say \\\"hi\\\"\\\\ \\x41\")" << QStringList{"Say \"hi\"\\ A"};
        QTest::newRow("adjacent literals joined")
            << "translateText(\"Restart \"\n  \"Application?\")"
            << QStringList{"Restart Application?"};
        QTest::newRow("UTF-8 and \\u")
            << QString::fromUtf8("tr_(\"Größe\") + tr_(u8\"\\u00e9t\\u00E9\")")
            << QStringList{QString::fromUtf8("Größe"), QString::fromUtf8("été")};
        QTest::newRow("fromUtf8 wrapper")
            << "translateText(QString::fromUtf8(\"Copy\"))" << QStringList{"Copy"};
        QTest::newRow("comments skipped")
            << "// translateText(\"Old\")\n/* tr_(\"Gone\") */ tr_(\"New\")" << QStringList{"New"};
        // Four shapes that yield nothing: a literal joined to a variable on either side, a
        // declaration of tr_, and tr_ not followed by (.
        QTest::newRow("not a whole argument, not a call")
            << "translateText(a + \"x\"); translateText(\"a\" + b); QString tr_(const char *e); "
               "x.tr_ \"y\""
            << QStringList{};
        QTest::newRow("other functions ignored")
            << "QObject::tr(\"No\"); myTranslateText(\"No\")" << QStringList{};
        // In the second call the first branch is a variable, so only the joined "X" "Y" counts.
        QTest::newRow("conditional branches")
            << "translateText(done ? \"Completed\" : \"Failed\"); tr_(a ? b : \"X\" \"Y\")"
            << QStringList{"Completed", "Failed", "XY"};
        QTest::newRow("literal used in a condition is no key")
            << "translateText(s == \"a\" ? x : y)" << QStringList{};
        QTest::newRow("raw string") << "translateText(R\"x(a \"b\")x\")" << QStringList{"a \"b\""};
    }
    void collector()
    {
        QFETCH(QString, source);
        QFETCH(QStringList, texts);
        QCOMPARE(translatedLiterals(source), texts);
    }

    void placeholderParsing_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("found");
        QTest::newRow("none") << "100 % sure" << QStringList{};
        QTest::newRow("printf in order") << "Error: %s - (%d)" << QStringList{"%s", "%d"};
        QTest::newRow("escaped percent") << "50%% of %s" << QStringList{"%s"};
        QTest::newRow("qt numbered sorted") << "%2 von %1" << QStringList{"%1", "%2"};
    }
    void placeholderParsing()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, found);
        QCOMPARE(placeholders(text), found);
    }

    // programTexts adds kIndirect texts only where it finds them in the sources, so an entry the
    // program no longer holds is absent from the map.
    void indirectTextsStillUsed()
    {
        const QMap<QString, QString> used = programTexts();
        for (const QString &text : kIndirect)
            QVERIFY2(used.contains(text), qPrintable(text));
    }

    void allLanguagesShipped()
    {
        const QDir dir(sourceDir() + QStringLiteral("/Languages"));
        for (const Shipped &s : kShipped)
            QVERIFY2(dir.exists(QLatin1String(s.name) + QStringLiteral(".lang.txt")), s.name);
    }

    // Every shipped language: exactly the program's texts, each translated,
    // placeholders kept, a translator credit, UTF-8 with CR LF.
    void shippedLanguages_data()
    {
        QTest::addColumn<QString>("path");
        const QDir dir(sourceDir() + QStringLiteral("/Languages"));
        // The pattern lacks the dot before lang, so a file named without it is checked too;
        // sorting by name keeps the row order fixed.
        const QStringList files =
            dir.entryList({QStringLiteral("*lang.txt")}, QDir::Files, QDir::Name);
        for (const QString &f : files)
            QTest::newRow(qPrintable(f)) << dir.filePath(f);
    }
    void shippedLanguages()
    {
        QFETCH(QString, path);
        // Static, so the whole source tree is scanned once and reused by every row.
        static const QMap<QString, QString> used = programTexts();
        QVERIFY(!used.isEmpty());
        const LanguageFile lf = readLanguage(path);
        QVERIFY(!lf.bytes.isEmpty());

        // A stateless decoder fed the whole file sets hasError on any invalid sequence.
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        (void)utf8.decode(lf.bytes);
        QVERIFY2(!utf8.hasError(), "not valid UTF-8");
        QVERIFY2(!lf.bytes.startsWith("\xEF\xBB\xBF"), "starts with a byte-order mark");
        QVERIFY2(lf.bytes.endsWith("\r\n"), "last line does not end with CR LF");
        // Equal counts mean every LF follows a CR and every CR precedes an LF; a file holding one
        // CR LF and one bare LF counts 2 against 1 and fails.
        QCOMPARE(lf.bytes.count("\n"), lf.bytes.count("\r\n"));
        QCOMPARE(lf.bytes.count("\r"), lf.bytes.count("\r\n"));
        QVERIFY2(lf.duplicates.isEmpty(), qPrintable(QStringLiteral("duplicate keys: ") +
                                                     lf.duplicates.join(QStringLiteral(" | "))));

        // value gives an empty string for a missing key, so an absent credit and a blank one fail
        // alike; the loop below exempts this key from the unused check.
        const QString credit = lf.entries.value(QStringLiteral("INFO:Translated By"));
        QVERIFY2(!stripSpacesAndControls(credit).isEmpty(), "no translator credit");

        QStringList missing, unused, placeholderFaults, untranslated;
        // Each missing text is listed with one source file that uses it, taken from programTexts.
        for (auto it = used.cbegin(); it != used.cend(); ++it) {
            if (!lf.entries.contains(it.key()))
                missing.append(it.key() + QStringLiteral("  (") + it.value() + QLatin1Char(')'));
            else if (lf.entries.value(it.key()).isEmpty())
                untranslated.append(it.key());
        }
        for (auto it = lf.entries.cbegin(); it != lf.entries.cend(); ++it) {
            if (it.key() == QLatin1String("INFO:Translated By"))
                continue;
            if (!used.contains(it.key()))
                unused.append(it.key());
            // Key and translation must give the same list, with printf placeholders in the same
            // order and Qt numbers as the same set; %2 von %1 and %1 of %2 both give %1, %2.
            const QStringList want = placeholders(it.key());
            const QStringList got = placeholders(it.value());
            if (want != got)
                placeholderFaults.append(it.key() + QStringLiteral(" => ") + it.value());
            // Blanks at either end are flagged because a loaded translation keeps them verbatim.
            if (it.value() != it.value().trimmed())
                placeholderFaults.append(QStringLiteral("blanks around: ") + it.key());
        }
        // One line per fault, so that a long list is not cut short.
        const QList<QPair<const char *, QStringList>> faults = {
            {"missing", missing},
            {"no longer used", unused},
            {"empty", untranslated},
            {"placeholders or blanks changed", placeholderFaults}};
        // Every fault is logged before the single check, so one run shows them all.
        for (const auto &f : faults)
            for (const QString &text : f.second)
                qWarning("%s: %s", f.first, qPrintable(text));
        QVERIFY2(missing.isEmpty() && unused.isEmpty() && untranslated.isEmpty() &&
                     placeholderFaults.isEmpty(),
                 "the language file is out of step with the program (see the warnings above)");
    }

    // The mapping file: well-formed lines naming shipped files, no
    // identifier twice (only the first line of one is ever read).
    void mappingFile()
    {
        const QString langs = sourceDir() + QStringLiteral("/Languages");
        QFile f(langs + QStringLiteral("/LanguageCodes.csv"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray data = f.readAll();
        // Rejects the first byte of a UTF-8 byte-order mark and any zero byte.
        QVERIFY2(!data.contains('\xEF') && !data.contains('\0'), "must be plain ASCII");
        QSet<QString> ids;
        int lines = 0;
        for (const QByteArray &raw : data.split('\n')) {
            // Latin-1 keeps each byte one character; trimming removes the CR of a CR LF line along
            // with any blanks.
            const QString line = QString::fromLatin1(raw).trimmed();
            if (line.isEmpty())
                continue;
            ++lines;
            const qsizetype comma = line.indexOf(QLatin1Char(','));
            // A comma must be present and cannot be the first character.
            QVERIFY2(comma > 0, qPrintable(line));
            const QString id = line.left(comma).trimmed();
            const QString file = line.mid(comma + 1).trimmed();
            static const QRegularExpression decimal(QStringLiteral("^[1-9][0-9]*$"));
            // The identifier must be plain decimal without a leading zero, as the loader expects,
            // and no larger than 0xFFFF, the range of the 16-bit identifier.
            QVERIFY2(decimal.match(id).hasMatch() && id.toUInt() <= 0xFFFF, qPrintable(line));
            // Only the first line for an identifier is read, so a second line for it would never
            // take effect.
            QVERIFY2(!ids.contains(id), qPrintable(QStringLiteral("identifier twice: ") + line));
            ids.insert(id);
            // The named file must exist in the source tree's Languages folder as a file, not a
            // folder.
            QVERIFY2(QFileInfo(langs + QLatin1Char('/') + file).isFile(),
                     qPrintable(QStringLiteral("no such file: ") + line));
        }
        QVERIFY(lines > 0);
    }

    // At first start (no stored choice) the display language picks its file.
    void displayLanguageChoosesFile_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("language");
        // One row per locale of each shipped language, named after the locale.
        for (const Shipped &s : kShipped)
            for (const char *l : s.locales)
                QTest::newRow(l) << QString::fromLatin1(l) << QString::fromLatin1(s.name);
        // Locales whose language has no file, or whose script differs, must leave currentLanguage
        // empty.
        QTest::newRow("en-US stays English") << "en-US"
                                             << "";
        QTest::newRow("zh-TW is not Simplified") << "zh-TW"
                                                 << "";
        QTest::newRow("zh-HK is not Simplified") << "zh-HK"
                                                 << "";
        QTest::newRow("Dutch has no file") << "nl-NL"
                                           << "";
    }
    void displayLanguageChoosesFile()
    {
        QFETCH(QString, locale);
        QFETCH(QString, language);
        const quint16 id = langIdForLocale(locale);
        // A zero identifier would mean the locale is unknown, and the row would then test nothing.
        QVERIFY(id != 0);
        // With no setting the mapping file decides; the source tree serves as the program folder,
        // so its Languages subfolder is the one read.
        loadLanguage(QString(), sourceDir(), id);
        QCOMPARE(languageState().currentLanguage, language);
    }
};

QTEST_GUILESS_MAIN(TestLanguageFiles)
#include "test_languagefiles.moc"
