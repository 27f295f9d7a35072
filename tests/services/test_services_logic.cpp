/*
 * Unit tests for the service-layer helpers: text scrambling, tag and version parsing, the
 * download-address check, email and form encoding, feedback fields, system, locale and device
 * descriptions, the matrix rain animation, the menu click guard and the registry-style settings
 * store. RecordingCanvas and ScriptedRandom take the place of real drawing and randomness, so a
 * MatrixRain step can be checked cell by cell and colour by colour. main sets LC_ALL before the
 * application object exists, and systemLocaleCode depends on that. Most tests are data-driven:
 * each _data slot lists rows, and its partner compares one helper's result with the expected
 * column.
 */
#include "platform/sysinfo.h"
#include "services/checkanswer.h"
#include "services/emailcheck.h"
#include "services/feedbackrequest.h"
#include "services/matrixrain.h"
#include "services/menuclickguard.h"
#include "services/postform.h"
#include "services/raincanvas.h"
#include "services/registrysettings.h"
#include "services/scramble.h"

#include <QFile>
#include <QLocale>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace fl;

namespace {

// Records what the rain draws.
struct RecordingCanvas : RainCanvas
{
    // One drawGlyph call, kept in the order the rain drew it.
    struct Glyph
    {
        int x, y;
        QChar c;
        QColor colour;
    };
    // Cells in the order eraseCell was called; rainDrawing expects exactly one per drawn drop.
    QList<QRect> erased;
    QList<Glyph> glyphs;
    void eraseCell(const QRect &cell) override { erased.append(cell); }
    void drawGlyph(int x, int y, QChar c, const QColor &colour) override
    {
        glyphs.append({x, y, c, colour});
    }
};

// Random numbers from a script, so a step is predictable; the lowest value
// once the script is used up.
struct ScriptedRandom
{
    QList<int> values;
    // A scripted value outside [lo, hi] is clamped to the nearer end, so a script of 500 for the
    // range 0..99 yields 99.
    int operator()(int lo, int hi)
    {
        if (values.isEmpty())
            return lo;
        // takeFirst uses the values in call order, so a script must list them in the order
        // MatrixRain asks for random numbers.
        return qBound(lo, values.takeFirst(), hi);
    }
};

} // namespace

class TestServicesLogic : public QObject
{
    Q_OBJECT
private slots:
    void scrambleRoundTrip_data();
    void scrambleRoundTrip();
    void scrambledFormIsKept_data();
    void scrambledFormIsKept();
    void unscrambleDamagedInput_data();
    void unscrambleDamagedInput();

    void tagValues_data();
    void tagValues();
    void numericVersion_data();
    void numericVersion();
    void downloadAddress_data();
    void downloadAddress();

    void validEmail_data();
    void validEmail();
    void formBody_data();
    void formBody();
    void feedbackFieldsAndAnswer_data();
    void feedbackFieldsAndAnswer();

    void osDescriptions_data();
    void osDescriptions();
    void localeCodes_data();
    void localeCodes();
    void systemLocaleCode();
    void deviceGuids_data();
    void deviceGuids();
    void ownDeviceGuid();

    void rainDrawing_data();
    void rainDrawing();
    void rainRestartsBelowGrid();
    void rainReset_data();
    void rainReset();

    void menuGuard();

    void registryDefaultsAndValues();
};

void TestServicesLogic::scrambleRoundTrip_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << QString();
    QTest::newRow("one byte") << QStringLiteral("h");
    QTest::newRow("address") << QStringLiteral("https://www.frameloom.example/download/setup.exe");
    QTest::newRow("form marks") << QStringLiteral("a&b=c+d%20\r\n\t end");
    QTest::newRow("non-ascii") << QStringLiteral("https://x.example/Grüße/日本語/😀");
    // The length 4 is passed so that fromUtf8 keeps the NUL instead of stopping at it; the last
    // two bytes form one two-byte UTF-8 character.
    QTest::newRow("nul and high") << QString::fromUtf8("\0\x7f\xc3\xbf", 4);
    QTest::newRow("long") << QString(3000, QLatin1Char('z'));
}

void TestServicesLogic::scrambleRoundTrip()
{
    QFETCH(QString, text);
    const QString scrambled = scrambleText(text);
    // Two hex digits per UTF-8 byte, not per QChar: "h" gives 2 digits, while a non-ASCII
    // character gives 4 or more.
    QCOMPARE(scrambled.size(), text.toUtf8().size() * 2);
    // Only upper-case hex digits are allowed; the empty string also matches, for the empty row.
    QVERIFY(QRegularExpression(QStringLiteral("^[0-9A-F]*$")).match(scrambled).hasMatch());
    // Readable text must not survive as its plain hex form.
    if (!text.isEmpty())
        QVERIFY(scrambled != QString::fromLatin1(text.toUtf8().toHex().toUpper()));
    QCOMPARE(unscrambleText(scrambled), text);
    // Unscrambling must also accept lower-case hex.
    QCOMPARE(unscrambleText(scrambled.toLower()), text);
}

// The form earlier versions stored: an address kept in the store must read
// back after an update, and be written the same way again.
void TestServicesLogic::scrambledFormIsKept_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("stored");
    // 'h' is 0x68; the first key byte is the seed's high byte 0x5A: 0x32.
    QTest::newRow("one byte") << "h"
                              << "32";
    QTest::newRow("address") << "https://www.frameloom.example/download/setup.exe"
                             << "32F3C39047F08E45DF750718672E0D93D54B7004DE4254EED87E126DF0850F0A4F"
                                "F9FF373ED4E66CDAD49699F583F078";
    QTest::newRow("non-ascii") << "Grüße"
                               << "1DEA081282BE97";
}

void TestServicesLogic::scrambledFormIsKept()
{
    QFETCH(QString, text);
    QFETCH(QString, stored);
    // Both directions are compared with fixed strings, so any change to the scrambling output
    // fails here before stored values become unreadable.
    QCOMPARE(scrambleText(text), stored);
    QCOMPARE(unscrambleText(stored), text);
}

void TestServicesLogic::unscrambleDamagedInput_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");
    // ab comes from scrambleText itself, so the damaged rows do not depend on the key; it is 4 hex
    // digits long.
    const QString ab = scrambleText(QStringLiteral("ab"));
    // A single unpaired digit at the end is dropped and the pairs before it still decode.
    QTest::newRow("odd trailing digit ignored") << ab + QLatin1Char('7') << QStringLiteral("ab");
    QTest::newRow("single digit") << QStringLiteral("A") << QString();
    QTest::newRow("not hex") << QStringLiteral("ZZ") << QString();
    // One bad pair anywhere turns the whole result empty, not just the part after it.
    QTest::newRow("bad pair after good ones") << ab + QStringLiteral("G0") << QString();
    // left(2), a space and mid(3) replace the third digit with a blank and keep the length at 4,
    // so only the blank makes the input invalid.
    QTest::newRow("space inside") << ab.left(2) + QStringLiteral(" ") + ab.mid(3) << QString();
    // A leading sign is rejected even though general number parsers accept one.
    QTest::newRow("sign is not hex") << QStringLiteral("+1") << QString();
}

void TestServicesLogic::unscrambleDamagedInput()
{
    QFETCH(QString, input);
    QFETCH(QString, expected);
    QCOMPARE(unscrambleText(input), expected);
}

void TestServicesLogic::tagValues_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("tag");
    QTest::addColumn<QString>("expected");
    // Together, these rows require the line to start exactly with the opening mark and end exactly
    // with the closing one. The tag name is lower-cased, but the marks in the line are compared
    // case-sensitively.
    QTest::newRow("plain") << "<version>1.2</version>"
                           << "version"
                           << "1.2";
    QTest::newRow("tag lower-cased") << "<url>http://a</url>"
                                     << "URL"
                                     << "http://a";
    QTest::newRow("marks are case-sensitive") << "<URL>x</URL>"
                                              << "url"
                                              << "";
    QTest::newRow("space after close") << "<result>1</result> "
                                       << "result"
                                       << "";
    QTest::newRow("space before open") << " <result>1</result>"
                                       << "result"
                                       << "";
    QTest::newRow("empty value") << "<result></result>"
                                 << "result"
                                 << "";
    QTest::newRow("empty line") << ""
                                << "result"
                                << "";
    QTest::newRow("empty tag") << "<>x</>"
                               << ""
                               << "";
    QTest::newRow("only the opening mark") << "<url>"
                                           << "url"
                                           << "";
    QTest::newRow("other tag") << "<url>x</url>"
                               << "version"
                               << "";
    // The value runs from the first opening mark to the final closing mark, so marks in between
    // are part of the value.
    QTest::newRow("inner marks kept") << "<url>a</url><url>b</url>"
                                      << "url"
                                      << "a</url><url>b";
}

void TestServicesLogic::tagValues()
{
    QFETCH(QString, line);
    QFETCH(QString, tag);
    QFETCH(QString, expected);
    QCOMPARE(extractTagValue(line, tag), expected);
}

void TestServicesLogic::numericVersion_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<bool>("numeric");
    QTest::newRow("1.10") << "1.10" << true;
    QTest::newRow("lower") << "0.9" << true;
    QTest::newRow("dots only") << "..." << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("letters") << "1.2b" << false;
    // A part too large for a 32-bit int makes the version count as not numeric.
    QTest::newRow("beyond 32 bits") << "99999.99999" << false;
}

void TestServicesLogic::numericVersion()
{
    QFETCH(QString, version);
    QFETCH(bool, numeric);
    QCOMPARE(isNumericVersion(version), numeric);
}

void TestServicesLogic::downloadAddress_data()
{
    QTest::addColumn<QString>("site");
    QTest::addColumn<QString>("address");
    // "<site>" means the address is rejected and chooseDownloadAddress returns the site instead.
    QTest::addColumn<QString>("opened"); // "<site>": the web site instead
    const QString www = QStringLiteral("https://www.frameloom.example/");
    const QString bare = QStringLiteral("https://frameloom.example/");
    auto row = [](const char *name, const QString &site, const QString &address,
                  const QString &opened) { QTest::newRow(name) << site << address << opened; };
    // Replaced by the address itself in downloadAddress before comparing.
    const QString same = QStringLiteral("<same>"); // opened as given

    row("on the site", www, "https://www.frameloom.example/get/setup.exe", same);
    row("site without path", www, "https://www.frameloom.example", same);
    row("sub-domain", www, "https://dl.www.frameloom.example/f", same);
    row("deeper sub-domain", bare, "https://a.b.frameloom.example/f?x=1#y", same);
    // Accepted, but the opened address has its scheme and host lower-cased while the path keeps
    // its case.
    row("upper case", www, "HTTPS://WWW.FRAMELOOM.EXAMPLE/Get",
        "https://www.frameloom.example/Get");
    // One final dot on the host is accepted; two are rejected by the "two final dots" row below.
    row("final dot of the host", www, "https://www.frameloom.example./f", same);
    row("default port written out", www, "https://www.frameloom.example:443/f", same);
    row("site given in upper case", "HTTPS://WWW.Frameloom.Example/",
        "https://www.frameloom.example/f", same);

    row("plain http", www, "http://www.frameloom.example/get/setup.exe", "<site>");
    row("other port", www, "https://www.frameloom.example:8443/f", "<site>");
    row("other host", www, "https://dl.example/f.exe", "<site>");
    row("name ends like the site", bare, "https://evil-frameloom.example/f", "<site>");
    row("site name inside another", bare, "https://frameloom.example.evil.com/f", "<site>");
    row("parent of the site's host", www, "https://frameloom.example/f", "<site>");
    row("user-info trick", www, "https://www.frameloom.example@evil.com/f", "<site>");
    row("user-info on the site", www, "https://user:pw@www.frameloom.example/f", "<site>");
    row("backslash trick", www, "https://www.frameloom.example\\@evil.com/", "<site>");
    row("site only in the path", www, "https://evil.com/www.frameloom.example", "<site>");
    row("site only in the query", www, "https://evil.com/?www.frameloom.example", "<site>");
    row("encoded dot", www, "https://www.frameloom.example%2Eevil.com/", "<site>");
    row("two final dots", www, "https://www.frameloom.example../f", "<site>");
    row("address of a machine", www, "https://127.0.0.1/f", "<site>");
    row("no scheme", www, "www.frameloom.example/f", "<site>");
    row("scheme-relative", www, "//www.frameloom.example/f", "<site>");
    row("scheme only", www, "https://", "<site>");
    row("empty", www, "", "<site>");
    row("file", www, "file:///etc/passwd", "<site>");
    row("javascript", www, "javascript:alert(1)", "<site>");
    row("other program's scheme", www, "ms-settings:windowsupdate", "<site>");
    row("blank in the host", www, "https://www.frame loom.example/", "<site>");
}

void TestServicesLogic::downloadAddress()
{
    QFETCH(QString, site);
    QFETCH(QString, address);
    QFETCH(QString, opened);
    // Whether an address counts as trusted is read from the opened column, so one expectation
    // drives both checks.
    if (opened == QLatin1String("<same>"))
        opened = address;
    const bool trusted = opened != QLatin1String("<site>");
    QCOMPARE(isTrustedDownloadAddress(address, site), trusted);
    // A rejected address falls back to the site exactly as given, upper case included.
    QCOMPARE(chooseDownloadAddress(address, site), trusted ? opened : site);
}

void TestServicesLogic::validEmail_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("valid");
    QTest::newRow("simple") << "ann@mail.example" << true;
    QTest::newRow("plus and dots") << "a.b+c_d-e@x-y.co.uk" << true;
    QTest::newRow("no dot after at") << "ann@localhost" << false;
    QTest::newRow("ends in a dot") << "ann@mail.example." << false;
    QTest::newRow("non-ascii") << "jörg@mail.example" << false;
    QTest::newRow("two ats") << "a@b@c.de" << false;
    QTest::newRow("space") << "ann @mail.example" << false;
    QTest::newRow("trailing line break") << "ann@mail.example\n" << false;
    QTest::newRow("empty") << "" << false;
    // Upper-case letters are accepted, while any non-ASCII letter is refused.
    QTest::newRow("upper case") << "ANN@MAIL.EXAMPLE" << true;
}

void TestServicesLogic::validEmail()
{
    QFETCH(QString, address);
    QFETCH(bool, valid);
    QCOMPARE(isValidEmail(address), valid);
}

void TestServicesLogic::formBody_data()
{
    QTest::addColumn<QStringList>("fields");
    QTest::addColumn<QByteArray>("body");
    // The fields keep their given order; they are not sorted.
    QTest::newRow("order kept") << QStringList{"z=1", "a=2", "m=3"} << QByteArray("z=1&a=2&m=3");
    // Each field is split at its first '='; any later '=' is part of the value and is
    // percent-encoded.
    QTest::newRow("split at the first equals")
        << QStringList{"feedback=a=b"} << QByteArray("feedback=a%3Db");
    // '&', '+' and a blank are all percent-encoded, and the blank becomes %20 rather than '+'.
    QTest::newRow("marks") << QStringList{"t=a&b+c d"} << QByteArray("t=a%26b%2Bc%20d");
    QTest::newRow("line breaks") << QStringList{"t=x\r\ny\rz"} << QByteArray("t=x%0D%0Ay%0Dz");
    QTest::newRow("utf-8") << QStringList{"t=ü€"} << QByteArray("t=%C3%BC%E2%82%AC");
    QTest::newRow("empty value") << QStringList{"guid="} << QByteArray("guid=");
    // No fields give an empty body, with no stray '&'.
    QTest::newRow("none") << QStringList{} << QByteArray();
}

void TestServicesLogic::formBody()
{
    QFETCH(QStringList, fields);
    QFETCH(QByteArray, body);
    QCOMPARE(encodeFormBody(fields), body);
}

void TestServicesLogic::feedbackFieldsAndAnswer_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("delivered");
    QTest::newRow("OK") << "OK" << true;
    // Blanks and line breaks around the word are tolerated, but case, extra characters and a
    // second line are not.
    QTest::newRow("OK with line break and blanks") << "OK \r\n\t " << true;
    QTest::newRow("blanks before") << "\n  OK" << true;
    QTest::newRow("lower case") << "ok" << false;
    QTest::newRow("more text") << "OK!" << false;
    QTest::newRow("two lines") << "OK\nOK" << false;
    QTest::newRow("empty") << "" << false;
}

void TestServicesLogic::feedbackFieldsAndAnswer()
{
    QFETCH(QString, answer);
    QFETCH(bool, delivered);
    QCOMPARE(isFeedbackDelivered(answer), delivered);

    // The toggle line and field layout do not depend on the answer; checked
    // once per row is cheap and keeps the layout in one place.
    QCOMPARE(toggleLine(QStringLiteral("I like it!"), QStringLiteral("I like it!")),
             QStringLiteral("I like it!"));
    // When the two lines differ, the second is added after the first in parentheses.
    QCOMPARE(toggleLine(QStringLiteral("I like it!"), QStringLiteral("Es gefällt mir!")),
             QStringLiteral("I like it! (Es gefällt mir!)"));
    // The like line and the message are joined by a single '\r'. An empty like line leaves only
    // the message, and the email field is added only when it is not empty.
    QCOMPARE(feedbackFields("T", "1.0", "I like it!", "msg", ""),
             (QStringList{"cmd=feedback", "appname=T", "version=1.0", "feedback=I like it!\rmsg"}));
    QCOMPARE(
        feedbackFields("T", "1.0", "", "msg", "a@b.cd"),
        (QStringList{"cmd=feedback", "appname=T", "version=1.0", "feedback=msg", "email=a@b.cd"}));
}

void TestServicesLogic::osDescriptions_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("kernel");
    QTest::addColumn<int>("bits");
    QTest::addColumn<QString>("expected");
    // The kernel string is split at its dots: the first two parts form the version and the rest
    // the build. So "6.1.0-18-amd64" gives Version 6.1, Build 0-18-amd64, and "5" gives Version
    // 5.0, Build 0.
    QTest::newRow("windows") << "Windows 10"
                             << "10.0.19045" << 64
                             << "Windows 10 (Version 10.0, Build 19045, 64-bit Edition)";
    QTest::newRow("linux") << "Debian GNU/Linux 12 (bookworm)"
                           << "6.1.0-18-amd64" << 64
                           << "Debian GNU/Linux 12 (bookworm) (Version 6.1, Build 0-18-amd64, "
                              "64-bit Edition)";
    QTest::newRow("short version") << "X"
                                   << "5" << 32 << "X (Version 5.0, Build 0, 32-bit Edition)";
}

void TestServicesLogic::osDescriptions()
{
    QFETCH(QString, name);
    QFETCH(QString, kernel);
    QFETCH(int, bits);
    QFETCH(QString, expected);
    QCOMPARE(formatOsDescription(name, kernel, bits), expected);
    // The live osDescription of the machine running the test must have the same shape as the
    // formatted rows.
    QVERIFY(QRegularExpression(
                QStringLiteral(R"(^.+ \(Version \d+\.\d+, Build .+, \d\d-bit Edition\)$)"))
                .match(osDescription())
                .hasMatch());
}

void TestServicesLogic::localeCodes_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("code");
    QTest::newRow("German") << "de_DE"
                            << "de-DE";
    QTest::newRow("Brazilian Portuguese") << "pt_BR"
                                          << "pt-BR";
    // The script part of the locale is left out; only language and territory are kept.
    QTest::newRow("script left out") << "sr_Latn_RS"
                                     << "sr-RS";
    QTest::newRow("three-letter language") << "fil_PH"
                                           << "fil-PH";
    QTest::newRow("region, not a country") << "es_419"
                                           << "es-419";
    QTest::newRow("C locale") << "C"
                              << "xx";
}

void TestServicesLogic::localeCodes()
{
    QFETCH(QString, locale);
    QFETCH(QString, code);
    QCOMPARE(localeCodeOf(QLocale(locale)), code);
}

void TestServicesLogic::deviceGuids_data()
{
    // Expected values worked out apart from the program:
    //   printf '%s' ID | openssl dgst -sha256 -mac HMAC -macopt hexkey:KEY
    // with the program's key, first 16 bytes, grouped 8-4-4-4-12.
    QTest::addColumn<QByteArray>("machineId");
    QTest::addColumn<QString>("guid");
    QTest::newRow("machine-id file")
        << QByteArray("5f1c3e9a2b7d4c0e8a6f3b2d1e0c9a87") << "6b79e0eb-42f2-a068-06f9-583ba39aec08";
    QTest::newRow("registry GUID") << QByteArray("6a1e0b4c-3f2d-4e5a-9b8c-7d6e5f4a3b2c")
                                   << "6ee2a51f-1301-01cc-b693-5b31917c1a2c";
    // With no machine identifier, the GUID is empty.
    QTest::newRow("no identifier") << QByteArray() << "";
}

void TestServicesLogic::deviceGuids()
{
    QFETCH(QByteArray, machineId);
    QFETCH(QString, guid);
    QCOMPARE(deviceGuidOf(machineId), guid);
}

void TestServicesLogic::ownDeviceGuid()
{
    // This machine's own: GUID-shaped, never the identifier itself.
    const QByteArray own = readMachineId();
    if (own.isEmpty()) {
        QVERIFY(deviceGuid().isEmpty());
    } else {
        QVERIFY(
            QRegularExpression(
                QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"))
                .match(deviceGuid())
                .hasMatch());
        // With the dashes taken out, the GUID's hex digits must not contain the identifier as
        // plain text.
        QVERIFY(!deviceGuid().remove(QLatin1Char('-')).contains(QString::fromLatin1(own)));
    }
}

// Works only because main in this file sets LC_ALL before the application starts.
void TestServicesLogic::systemLocaleCode()
{
    // main() set the system's locale to German in Germany.
    QCOMPARE(localeCode(), QStringLiteral("de-DE"));
}

void TestServicesLogic::rainDrawing_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("brightness");
    QTest::addColumn<int>("matrixHeight");
    QTest::addColumn<int>("erasedRow");
    QTest::addColumn<QList<int>>("glyphRows");
    QTest::addColumn<QColor>("head");
    QTest::addColumn<QColor>("dim");
    // 99: v = 252, d = 84. 50: v = 127, d = 42. 0: black.
    const QColor bright(252 * 150 / 255, 252, 252 * 100 / 255);
    const QColor brightDim(84 * 150 / 255, 84, 84 * 100 / 255);
    // The erased row is 40 rows above the head, wrapped modulo matrixHeight + 1. For row 0 in 31
    // rows: 0 - 40 + 64 = 24. Row 0 has no cell above it, so only the head is drawn and the dim
    // colour is unused.
    QTest::newRow("row 0 draws only the head")
        << 0 << 99 << 31 << 0 - 40 + 2 * 32 << QList<int>{0} << bright << QColor();
    QTest::newRow("row 1 adds the dim cell")
        << 1 << 99 << 31 << 1 - 40 + 2 * 32 << QList<int>{0, 1} << bright << brightDim;
    QTest::newRow("brightness 0 is black") << 5 << 0 << 31 << 5 - 40 + 2 * 32 << QList<int>{4, 5}
                                           << QColor(0, 0, 0) << QColor(0, 0, 0);
    QTest::newRow("brightness 50") << 3 << 50 << 31 << 3 - 40 + 2 * 32 << QList<int>{2, 3}
                                   << QColor(74, 127, 49) << QColor(24, 42, 16);
    // In 60 rows, 45 - 40 = 5 needs no wrap.
    QTest::newRow("tail exactly 40 up")
        << 45 << 10 << 60 << 5 << QList<int>{44, 45} << QColor(14, 25, 9) << QColor(4, 8, 3);
    // In 9 rows the modulus is 10: 2 - 40 + 40 = 2, so the erased cell is the head's own row.
    QTest::newRow("small grid wraps several times")
        << 2 << 10 << 9 << (2 - 40 + 4 * 10) << QList<int>{1, 2} << QColor(14, 25, 9)
        << QColor(4, 8, 3);
}

void TestServicesLogic::rainDrawing()
{
    QFETCH(int, row);
    QFETCH(int, brightness);
    QFETCH(int, matrixHeight);
    QFETCH(int, erasedRow);
    QFETCH(QList<int>, glyphRows);
    QFETCH(QColor, head);
    QFETCH(QColor, dim);

    // An empty script makes every random call return its lowest value.
    MatrixRain rain(ScriptedRandom{});
    // Cells are 8 by 12 pixels, so this gives 4 columns and matrixHeight rows; column 3 starts at
    // x = 24.
    rain.reset(8 * 4, 12 * matrixHeight);
    QCOMPARE(rain.matrixHeight(), matrixHeight);
    RainDrop drop;
    drop.column = 3;
    drop.row = row;
    drop.brightness = brightness;
    RecordingCanvas canvas;
    rain.drawDrop(canvas, drop, QLatin1Char('e'));

    QCOMPARE(canvas.erased, (QList<QRect>{QRect(24, erasedRow * 12, 8, 12)}));
    QCOMPARE(canvas.glyphs.size(), glyphRows.size());
    for (int i = 0; i < glyphRows.size(); ++i) {
        QCOMPARE(canvas.glyphs[i].x, 24);
        QCOMPARE(canvas.glyphs[i].y, glyphRows[i] * 12);
        QCOMPARE(canvas.glyphs[i].c, QLatin1Char('e'));
    }
    // The head is drawn last, over the dim cell's neighbour.
    QCOMPARE(canvas.glyphs.last().colour, head);
    // Only two-glyph rows have a dim cell to check; it is drawn first.
    if (glyphRows.size() == 2)
        QCOMPARE(canvas.glyphs.first().colour, dim);
}

void TestServicesLogic::rainRestartsBelowGrid()
{
    // Grid of 4 rows: a drop moves until its row would exceed 5, then starts
    // again at row 0 with new speed and brightness, in its own column.
    ScriptedRandom script;
    // The lambda holds script by reference, so values put into it later still reach the rain.
    // Passing the ScriptedRandom by value would copy its empty script.
    MatrixRain rain([&script](int lo, int hi) { return script(lo, hi); });
    rain.reset(8 * 2, 12 * 4); // 2 columns -> 4 drops
    QCOMPARE(rain.drops().size(), 4);
    // The fields are column, row, speed and brightness, in that order, as the checks below
    // confirm.
    rain.drops() = {RainDrop{1, 5, 1, 70}};
    RecordingCanvas canvas;
    // The step uses these values in this order: first the letter, then the new speed, then the new
    // brightness.
    script.values = {2 /* letter 'l' */, 3 /* speed */, 42 /* brightness */};
    rain.step(canvas);
    QCOMPARE(rain.drops()[0].row, 0);
    QCOMPARE(rain.drops()[0].column, 1);
    QCOMPARE(rain.drops()[0].speed, 3);
    QCOMPARE(rain.drops()[0].brightness, 42);
    QCOMPARE(canvas.glyphs.last().c, QLatin1Char('l'));
    QCOMPARE(canvas.glyphs.last().y, 5 * 12); // drawn where it was, then moved
    // frame counts the steps taken so far.
    QCOMPARE(rain.frame(), 1);

    // A drop at row 4 with speed 1 steps to 5 (= matrixHeight + 1): no restart.
    rain.drops() = {RainDrop{0, 4, 1, 70}};
    rain.step(canvas);
    QCOMPARE(rain.drops()[0].row, 5);

    // Speed 2 moves only on even frames; frame is now 2.
    rain.drops() = {RainDrop{0, 1, 2, 70}};
    rain.step(canvas); // frame 2: moves
    QCOMPARE(rain.drops()[0].row, 2);
    const qsizetype drawnBefore = canvas.glyphs.size();
    rain.step(canvas); // frame 3: stays, but is drawn
    QCOMPARE(rain.drops()[0].row, 2);
    // The dim cell and the head are both drawn again even though the drop did not move.
    QCOMPARE(canvas.glyphs.size(), drawnBefore + 2);
}

void TestServicesLogic::rainReset_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("columns");
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("drops");
    // 446 / 8 = 55 columns and 374 / 12 = 31 rows; two drops per column gives 110.
    QTest::newRow("about window") << 446 << 374 << 55 << 31 << 110;
    QTest::newRow("one column") << 8 << 100 << 1 << 8 << 2;
    // Narrower than one cell gives no columns and no drops, so the loop below never runs the i %
    // columns division.
    QTest::newRow("too narrow") << 7 << 100 << 0 << 8 << 0;
    // 3000 columns would need 6000 drops, so the cap applies. Because drops then differ from 2 *
    // columns, the per-column count is skipped.
    QTest::newRow("capped at 5000") << 8 * 3000 << 120 << 3000 << 10 << 5000;
}

void TestServicesLogic::rainReset()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, columns);
    QFETCH(int, rows);
    QFETCH(int, drops);
    MatrixRain rain;
    rain.reset(width, height);
    QCOMPARE(rain.matrixWidth(), columns);
    QCOMPARE(rain.matrixHeight(), rows);
    QCOMPARE(rain.drops().size(), drops);
    // qMax keeps the list at one entry or more when there are no columns.
    QList<int> perColumn(qMax(columns, 1), 0);
    for (int i = 0; i < rain.drops().size(); ++i) {
        const RainDrop &d = rain.drops()[i];
        // Drops are dealt out to columns in turn: drop i goes to column i % columns.
        QCOMPARE(d.column, i % columns);
        QVERIFY(d.row >= 0 && d.row < rows);
        QVERIFY(d.speed >= 1 && d.speed <= 3);
        QVERIFY(d.brightness >= 0 && d.brightness <= 99);
        ++perColumn[d.column];
    }
    if (columns > 0 && drops == 2 * columns)
        for (int n : perColumn)
            QCOMPARE(n, 2);
}

void TestServicesLogic::menuGuard()
{
    MenuClickGuard guard;
    int button = 0, otherButton = 0, menu = 0;
    QVERIFY(guard.shouldOpen(&button, &menu, 1000));
    guard.menuClosed(&button, &menu, 1000);
    // The click that closed the menu is swallowed once...
    QVERIFY(!guard.shouldOpen(&button, &menu, 1099));
    // ...and the next one opens it again.
    QVERIFY(guard.shouldOpen(&button, &menu, 1100));
    guard.menuClosed(&button, &menu, 2000);
    QVERIFY(guard.shouldOpen(&button, &menu, 2100)); // 100 ms later: a new click
    guard.menuClosed(&button, &menu, 3000);
    // Even 1 ms after the close, a different button is not swallowed.
    QVERIFY(guard.shouldOpen(&otherButton, &menu, 3001)); // another button
    guard.menuClosed(&button, &menu, 0xFFFFFFF0u);
    // The difference is taken in unsigned 32-bit ticks: 0x10 - 0xFFFFFFF0 wraps to 32 ms, so the
    // click counts as right after the close rather than billions of ticks later.
    QVERIFY(!guard.shouldOpen(&button, &menu, 0x00000010u)); // across the tick wrap
}

void TestServicesLogic::registryDefaultsAndValues()
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("reg.conf"));
    {
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The store is an INI-style file with a [Settings] group; ShowUpdate is deliberately not a
        // number.
        f.write("[Settings]\nShowUpdate=abc\nLastUpdateCheckCount=4\nCurrentVersion=2.5\n");
    }
    RegistrySettings reg(file);
    QVERIFY(reg.isOpen());
    const QString s = QStringLiteral("Settings");
    // A value that is not an integer reads as the given default.
    QCOMPARE(reg.readInteger(s, QStringLiteral("ShowUpdate"), 1), 1); // unreadable
    QCOMPARE(reg.readInteger(s, QStringLiteral("Missing"), 7), 7);
    QCOMPARE(reg.readInteger(s, QStringLiteral("LastUpdateCheckCount"), 0), 4);
    QCOMPARE(reg.readString(s, QStringLiteral("CurrentVersion"), {}), QStringLiteral("2.5"));
    QCOMPARE(reg.readString(s, QStringLiteral("Missing"), QStringLiteral("d")),
             QStringLiteral("d"));
    // The string is stored as given; nothing parses it as a date.
    reg.writeString(s, QStringLiteral("LastUpdateCheck"), QStringLiteral("15/12/2026"));
    reg.writeInteger(s, QStringLiteral("ShowUpdate"), 0);
    // flush writes the file, so that the second instance opened on the same path reads the new
    // values.
    QVERIFY(reg.flush());
    RegistrySettings again(file);
    QCOMPARE(again.readString(s, QStringLiteral("LastUpdateCheck"), {}),
             QStringLiteral("15/12/2026"));
    QCOMPARE(again.readInteger(s, QStringLiteral("ShowUpdate"), 1), 0);

    // A store whose folder cannot be created is not open; reads give defaults.
    QFile blocker(dir.filePath(QStringLiteral("blocker")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    RegistrySettings broken(dir.filePath(QStringLiteral("blocker/sub/reg.conf")));
    QVERIFY(!broken.isOpen());
    QCOMPARE(broken.readInteger(s, QStringLiteral("ShowUpdate"), 1), 1);
}

int main(int argc, char *argv[])
{
    // The locale the service is told about is the system's, read from the
    // environment; set before anything reads it.
    qputenv("LC_ALL", "de_DE.UTF-8");
    QCoreApplication app(argc, argv);
    TestServicesLogic test;
    return QTest::qExec(&test, argc, argv);
}
#include "test_services_logic.moc"
