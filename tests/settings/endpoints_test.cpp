/*
 * Checks the built-in service addresses and the name=address options that replace them. Options go
 * through Endpoints::parse(), which returns a success flag, an error text and a set of endpoints,
 * and value() then looks an address up by its option name. The data rows cover accepted forms
 * first, then rejected ones together with the piece of text the error must mention.
 */
#include <QtTest>

#include "settings/endpoints.h"

class EndpointsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The addresses are spelled out here, so changing a default also means changing this test.
    // Parsing no options at all counts as success.
    void defaults_are_the_real_services()
    {
        const Endpoints e;
        QCOMPARE(e.beatsaver_api, QStringLiteral("https://api.beatsaver.com"));
        QCOMPARE(e.beatsaver_site, QStringLiteral("https://beatsaver.com"));
        QCOMPARE(e.yandex_site, QStringLiteral("https://music.yandex.ru"));
        QCOMPARE(e.yandex_api, QStringLiteral("https://api.music.yandex.net"));
        QCOMPARE(e.spotify_site, QStringLiteral("https://open.spotify.com"));
        QCOMPARE(e.geo, QStringLiteral("https://ipwho.is/?lang=ru"));
        QCOMPARE(Endpoints::parse({}).ok, true);
    }

    // Rows that succeed leave error_has empty, and rows that fail leave name and address empty,
    // since parse() reads just the columns that fit the outcome.
    void parse_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("name");     // the entry to check on success
        QTest::addColumn<QString>("address");  // its expected value
        QTest::addColumn<QString>("error_has");  // a piece of the error on failure

        QTest::newRow("api on loopback") << QStringList{QStringLiteral("beatsaver-api=http://127.0.0.1:8123")}
                                         << true << QStringLiteral("beatsaver-api")
                                         << QStringLiteral("http://127.0.0.1:8123") << QString();
        QTest::newRow("every name")
            << QStringList{QStringLiteral("beatsaver-site=http://127.0.0.1:1"), QStringLiteral("yandex-site=http://127.0.0.1:2"),
                           QStringLiteral("yandex-api=http://127.0.0.1:3"), QStringLiteral("spotify-site=http://127.0.0.1:4"),
                           QStringLiteral("geo=http://127.0.0.1:5/?lang=ru")}
            << true << QStringLiteral("geo") << QStringLiteral("http://127.0.0.1:5/?lang=ru") << QString();
        QTest::newRow("later wins") << QStringList{QStringLiteral("geo=http://127.0.0.1:1"), QStringLiteral("geo=https://localhost:2")}
                                    << true << QStringLiteral("geo") << QStringLiteral("https://localhost:2") << QString();
        // Blanks are dropped at both ends and on both sides of the equals sign.
        QTest::newRow("blanks around") << QStringList{QStringLiteral(" yandex-api = http://127.0.0.1:9 ")} << true
                                       << QStringLiteral("yandex-api") << QStringLiteral("http://127.0.0.1:9") << QString();
        QTest::newRow("untouched names keep defaults") << QStringList{QStringLiteral("geo=http://127.0.0.1:1")} << true
                                                       << QStringLiteral("beatsaver-api")
                                                       << QStringLiteral("https://api.beatsaver.com") << QString();

        // "beatsaver" is just the beginning of two known names; a name has to match in full.
        QTest::newRow("unknown name") << QStringList{QStringLiteral("beatsaver=http://127.0.0.1")} << false << QString()
                                      << QString() << QStringLiteral("beatsaver");
        // The error must show the expected form, NAME=ADDRESS in Russian, because there is no name
        // to point at.
        QTest::newRow("no equals sign") << QStringList{QStringLiteral("http://127.0.0.1")} << false << QString() << QString()
                                        << QStringLiteral("ИМЯ=АДРЕС");
        QTest::newRow("empty address") << QStringList{QStringLiteral("geo=")} << false << QString() << QString()
                                       << QStringLiteral("geo");
        // This is a well-formed address, so it is the scheme that gets it rejected; the accepted
        // rows use http and https.
        QTest::newRow("other scheme") << QStringList{QStringLiteral("geo=file:///etc/passwd")} << false << QString()
                                      << QString() << QStringLiteral("file:///etc/passwd");
        QTest::newRow("no host") << QStringList{QStringLiteral("beatsaver-api=http://")} << false << QString() << QString()
                                 << QStringLiteral("beatsaver-api");
        QTest::newRow("not a url") << QStringList{QStringLiteral("yandex-site=just text")} << false << QString() << QString()
                                   << QStringLiteral("just text");
        // 99999 is above 65535, the highest port number.
        QTest::newRow("bad port") << QStringList{QStringLiteral("yandex-site=http://127.0.0.1:99999")} << false << QString()
                                  << QString() << QStringLiteral("yandex-site");
        // One bad option fails the whole parse, even when a good one came before it.
        QTest::newRow("bad after good") << QStringList{QStringLiteral("geo=http://127.0.0.1:1"), QStringLiteral("nope=x")}
                                        << false << QString() << QString() << QStringLiteral("nope");
    }

    void parse()
    {
        QFETCH(QStringList, options);
        QFETCH(bool, ok);
        QFETCH(QString, name);
        QFETCH(QString, address);
        QFETCH(QString, error_has);
        const Endpoints::Parsed parsed = Endpoints::parse(options);
        QCOMPARE(parsed.ok, ok);
        // The endpoints are looked at on success and the error text on failure; nothing is checked
        // about the endpoints of a failed parse.
        if (ok) {
            QVERIFY(parsed.error.isEmpty());
            QCOMPARE(parsed.endpoints.value(name), address);
        } else {
            // Prints the real error when the expected piece is missing, which a plain QVERIFY
            // would not show.
            QVERIFY2(parsed.error.contains(error_has), qPrintable(parsed.error));
        }
    }

    void names_cover_every_field()
    {
        // value() gives an empty string for an unknown name, so a name listed in NAMES() but not
        // handled by value() shows up here. A field that has no name in the list would go
        // unnoticed.
        const Endpoints e;
        for (const QString& name : Endpoints::NAMES())
            QVERIFY2(!e.value(name).isEmpty(), qPrintable(name));
        QVERIFY(e.value(QStringLiteral("unknown")).isEmpty());
    }
};

QTEST_GUILESS_MAIN(EndpointsTest)
#include "endpoints_test.moc"
