/*
 * Table test of langIdForLocale: each row pairs a locale string with the 16-bit language
 * identifier it must yield. The rows cover regional variants, script subtags, the
 * underscore-and-encoding form found in the environment, and 0 for unknown or empty input.
 */
#include "platform/langid.h"

#include <QTest>

class TestLangId : public QObject
{
    Q_OBJECT
private slots:
    void locales_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<int>("langId");
        QTest::newRow("de-DE") << "de-DE" << 1031;
        QTest::newRow("de-AT") << "de-AT" << 3079;
        QTest::newRow("de_CH from the environment") << "de_CH.UTF-8" << 2055;
        QTest::newRow("pt-BR") << "pt-BR" << 1046;
        QTest::newRow("pt-PT") << "pt-PT" << 2070;
        QTest::newRow("zh-CN") << "zh-CN" << 2052;
        QTest::newRow("zh-TW") << "zh-TW" << 1028;
        QTest::newRow("zh-Hans-CN") << "zh-Hans-CN" << 2052;
        QTest::newRow("zh-Hant-TW") << "zh-Hant-TW" << 1028;
        QTest::newRow("zh-Hant alone") << "zh-Hant" << 1028;
        QTest::newRow("es-ES") << "es-ES" << 3082;
        QTest::newRow("es-MX") << "es-MX" << 2058;
        // de-BE has no identifier of its own here, so the plain German one, 1031, is expected.
        QTest::newRow("unknown region falls back to the language") << "de-BE" << 1031;
        QTest::newRow("language alone") << "ja" << 1041;
        QTest::newRow("en-US") << "en-US" << 1033;
        QTest::newRow("unknown language") << "xx-YY" << 0;
        QTest::newRow("empty") << "" << 0;
    }
    void locales()
    {
        QFETCH(QString, locale);
        QFETCH(int, langId);
        // The result is cast to int so that QCOMPARE compares like types.
        QCOMPARE(int(fl::langIdForLocale(locale)), langId);
    }
};

QTEST_GUILESS_MAIN(TestLangId)
#include "test_langid.moc"
