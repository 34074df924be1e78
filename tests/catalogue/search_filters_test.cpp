/*
 * Starts a fake catalogue server as a child process and checks that each search filter reaches it
 * under the expected key and changes its answer. Every filter row is judged twice: through the
 * client, whose parsed maps must pass the filter's own check, and through a raw HTTP request whose
 * JSON is tested by separate helpers. The setup step must run first, because it stores the
 * server's base address and the unfiltered total that later tests compare against. A second
 * data-driven test checks the total and the ordering of each sort order the client lists.
 */
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QUrlQuery>
#include <QtTest>

#include <functional>

#include "catalogue/beatsaver_api.h"
#include "catalogue/search_filters.h"
#include "net/http.h"
#include "support/child_process.h"
#include "support/wait_for.h"

namespace {

// Pairs are joined in iteration order and without percent-encoding, so a comparison with the
// result also pins the order in which the filters emit their keys.
QString sent_form(const BeatSaverAPI::Params& params)
{
    QStringList parts;
    for (const auto& [key, value] : params) {
        // Anything but a bool is taken as QVariant prints it. A rating of 90 must therefore
        // already be held as the text 0.90, since the number 0.9 would print as 0.9.
        const QString text = value.typeId() == QMetaType::Bool ? (value.toBool() ? QStringLiteral("true") : QStringLiteral("false"))
                                                               : value.toString();
        parts.append(key + QLatin1Char('=') + text);
    }
    return parts.join(QLatin1Char('&'));
}

QJsonArray diffs_of(const QJsonObject& doc)
{
    // Looks at the first version and ignores later ones. A missing key or an empty versions list
    // ends in an empty array, so no difficulty test can succeed on such a document.
    return doc.value(QStringLiteral("versions")).toArray().first().toObject().value(QStringLiteral("diffs")).toArray();
}

// One matching difficulty is enough, and each call searches afresh. With a range of 4.5 to 8, a
// map with difficulties at 3 and 9 passes both bounds: 9 meets the lower one and 3 the upper one.
bool any_diff(const QJsonObject& doc, const std::function<bool(const QJsonObject&)>& test)
{
    for (const QJsonValue& diff : diffs_of(doc)) {
        if (test(diff.toObject()))
            return true;
    }
    return false;
}

bool is_light_show(const QJsonObject& diff)
{
    // A difficulty without a characteristic reads as an empty string and so counts as playable,
    // not as a light show.
    return diff.value(QStringLiteral("characteristic")).toString().compare(QStringLiteral("Lightshow"), Qt::CaseInsensitive) == 0;
}

// What the filter asks of a map, read from the document itself: the fake's
// answer must hold only maps that satisfy it.
bool satisfies(const QJsonObject& doc, const SearchFilters& filters)
{
    // Zero means the bound is not set. Light shows count towards the lower bound, unlike the upper
    // one below.
    if (filters.nps_from > 0
        && !any_diff(doc, [&](const QJsonObject& d) { return d.value(QStringLiteral("nps")).toDouble() >= filters.nps_from; }))
        return false;
    // Light shows are left out here because their low note rate would satisfy nearly any upper
    // limit. Otherwise a map playable only at 9 would pass a limit of 4 on the strength of a light
    // show listed at 0.
    if (filters.nps_to > 0 && !any_diff(doc, [&](const QJsonObject& d) {
            return !is_light_show(d) && d.value(QStringLiteral("nps")).toDouble() <= filters.nps_to;
        }))
        return false;
    if (!filters.characteristic.isEmpty() && !any_diff(doc, [&](const QJsonObject& d) {
            return d.value(QStringLiteral("characteristic")).toString().compare(filters.characteristic, Qt::CaseInsensitive) == 0;
        }))
        return false;
    // The two rankings are separate flags, and an absent one reads as false. Ranked accepts either
    // flag, while the two named boards insist on their own.
    const bool scoresaber = doc.value(QStringLiteral("ranked")).toBool();
    const bool beatleader = doc.value(QStringLiteral("blRanked")).toBool();
    switch (filters.leaderboard) {
    case SearchFilters::Leaderboard::Ranked:
        if (!scoresaber && !beatleader)
            return false;
        break;
    case SearchFilters::Leaderboard::ScoreSaber:
        if (!scoresaber)
            return false;
        break;
    case SearchFilters::Leaderboard::BeatLeader:
        if (!beatleader)
            return false;
        break;
    case SearchFilters::Leaderboard::Any: break;
    }
    // The presence of the key is what counts as curated; its value is not read.
    if (filters.curated && !doc.contains(QStringLiteral("curatedAt")))
        return false;
    if (filters.verified && !doc.value(QStringLiteral("uploader")).toObject().value(QStringLiteral("verifiedMapper")).toBool())
        return false;
    // This switch works the other way round from the rest: leaving it off is what removes maps, so
    // turning it on can make the answer larger.
    if (!filters.automapped && doc.value(QStringLiteral("automapper")).toBool())
        return false;
    // The filter holds a percentage and the document a fraction, so 90 is compared as 0.90. A map
    // without stats scores 0 and fails any positive minimum.
    if (filters.min_rating > 0
        && doc.value(QStringLiteral("stats")).toObject().value(QStringLiteral("score")).toDouble() < filters.min_rating / 100.0)
        return false;
    // These are the flag names inside a difficulty, which differ from the query keys in places:
    // Noodle is ne here but is sent as noodle.
    const QList<QPair<BSModels::Mod, QString>> flags{{BSModels::Mod::Chroma, QStringLiteral("chroma")},
                                                     {BSModels::Mod::Noodle, QStringLiteral("ne")},
                                                     {BSModels::Mod::MappingExtensions, QStringLiteral("me")},
                                                     {BSModels::Mod::Cinema, QStringLiteral("cinema")},
                                                     {BSModels::Mod::Vivify, QStringLiteral("vivify")}};
    for (const auto& [mod, flag] : flags) {
        // A single difficulty with the flag decides for the whole map: it meets a Required rule
        // and breaks an Excluded one. Any other rule value leaves the mod unchecked.
        const bool needs = any_diff(doc, [&](const QJsonObject& d) { return d.value(flag).toBool(); });
        if (filters.rule(mod) == SearchFilters::ModRule::Required && !needs)
            return false;
        if (filters.rule(mod) == SearchFilters::ModRule::Excluded && needs)
            return false;
    }
    return true;
}

}  // namespace

// The query keys of the search filters against the real fake_beatsaver: each
// filter is sent under the key and in the form the fake reads, the fake
// narrows the catalogue by it, and every map it lets through is one the
// client keeps (the screen hides maps a filter should have left out).
class SearchFiltersTest : public QObject {
    Q_OBJECT

    QProcess _fake;
    QString _base;
    qint64 _everything = 0;  // the whole catalogue, automapped maps left out

    // Searches page 0 with empty text, so only the parameters and the order shape the answer. The
    // parameters are taken by value to live in the coroutine's frame across suspension; the api is
    // a reference and must outlive the task, which callers ensure by waiting in the same scope.
    static QCoro::Task<BeatSaverAPI::PageReply> search(BeatSaverAPI& api, BeatSaverAPI::Params params,
                                                        QString order = QStringLiteral("Relevance"))
    {
        co_return co_await api.search_text(QString(), 0, order, std::move(params));
    }

private Q_SLOTS:
    void initTestCase()
    {
        // A missing binary skips the whole class, since a skip in this slot keeps the test
        // functions from running.
        const QString path = qEnvironmentVariable("TUNDREL_BINARY_DIR") + QStringLiteral("/tools/fake_beatsaver/fake_beatsaver");
        if (!QFile::exists(path))
            QSKIP("fake_beatsaver is not built");
        // Port 0 leaves the choice of a free port to the system, so parallel runs do not collide.
        // The port in use is learned from the ready line.
        _fake.start(path, {QStringLiteral("--port"), QStringLiteral("0")});
        const QString ready = wait_for_line(_fake, QStringLiteral("FAKE_BEATSAVER_READY port="), 10000);
        QVERIFY2(!ready.isEmpty(), "the fake did not start");
        // Takes everything after the first equals sign: a line ending in port=40123 gives 40123.
        _base = QStringLiteral("http://127.0.0.1:") + ready.section(QLatin1Char('='), 1);
        BeatSaverAPI api(this, _base);
        const BeatSaverAPI::PageReply all = wait_for(search(api, {}));
        QVERIFY(all.ok && all.data);
        // The baseline is taken with no parameters at all, so later totals can be compared
        // strictly with it.
        _everything = all.data->total;
        QVERIFY(_everything > 100);
    }

    void cleanupTestCase() { stop_process(_fake); }

    void keys_narrow_the_search_data()
    {
        QTest::addColumn<QByteArray>("settings");  // the filters as the settings keep them
        QTest::addColumn<QString>("sent");
        QTest::addColumn<bool>("more");  // the filter lets more through than none does

        // Each row must match at least one map and change the total, or the test fails; a new row
        // needs fitting maps in the fake's catalogue.
        QTest::newRow("nps from") << QByteArray(R"({"nps_from":6})") << "minNps=6" << false;
        QTest::newRow("nps to") << QByteArray(R"({"nps_to":4})") << "maxNps=4" << false;
        QTest::newRow("nps range, a fraction") << QByteArray(R"({"nps_from":4.5,"nps_to":8})") << "minNps=4.5&maxNps=8"
                                               << false;
        QTest::newRow("one saber") << QByteArray(R"({"characteristic":"OneSaber"})") << "characteristic=OneSaber" << false;
        QTest::newRow("360") << QByteArray(R"({"characteristic":"360Degree"})") << "characteristic=360Degree" << false;
        QTest::newRow("lightshow") << QByteArray(R"({"characteristic":"Lightshow"})") << "characteristic=Lightshow"
                                   << false;
        QTest::newRow("ranked anywhere") << QByteArray(R"({"leaderboard":"Ranked"})") << "leaderboard=Ranked" << false;
        QTest::newRow("scoresaber") << QByteArray(R"({"leaderboard":"ScoreSaber"})") << "leaderboard=ScoreSaber" << false;
        QTest::newRow("beatleader") << QByteArray(R"({"leaderboard":"BeatLeader"})") << "leaderboard=BeatLeader" << false;
        QTest::newRow("curated") << QByteArray(R"({"curated":true})") << "curated=true" << false;
        QTest::newRow("verified mappers") << QByteArray(R"({"verified":true})") << "verified=true" << false;
        QTest::newRow("automapped too") << QByteArray(R"({"automapped":true})") << "automapper=true" << true;
        // The percentage is sent as a fraction with two decimals, hence 0.90 and not 0.9.
        QTest::newRow("rating") << QByteArray(R"({"min_rating":90})") << "minRating=0.90" << false;
        QTest::newRow("chroma needed") << QByteArray(R"({"mods":{"chroma":"required"}})") << "chroma=true" << false;
        // An excluded mod is sent as false and a required one as true; a mod without a rule is not
        // sent.
        QTest::newRow("noodle ruled out") << QByteArray(R"({"mods":{"noodle":"excluded"}})") << "noodle=false" << false;
        QTest::newRow("mapping extensions") << QByteArray(R"({"mods":{"me":"required"}})") << "me=true" << false;
        QTest::newRow("cinema") << QByteArray(R"({"mods":{"cinema":"required"}})") << "cinema=true" << false;
        QTest::newRow("vivify ruled out") << QByteArray(R"({"mods":{"vivify":"excluded"}})") << "vivify=false" << false;
        // Automapped maps are let in here, yet the other filters cut deeper, so the total must
        // still fall below the baseline. The row also fixes the key order across different kinds
        // of filter.
        QTest::newRow("several at once")
            << QByteArray(R"({"nps_from":2,"leaderboard":"Ranked","automapped":true,"mods":{"chroma":"excluded","vivify":"excluded"}})")
            << "minNps=2&leaderboard=Ranked&automapper=true&chroma=false&vivify=false" << false;
    }

    void keys_narrow_the_search()
    {
        QFETCH(QByteArray, settings);
        QFETCH(QString, sent);
        QFETCH(bool, more);
        const SearchFilters filters = SearchFilters::from_json(QJsonDocument::fromJson(settings).object());
        QVERIFY(filters.is_active());
        // Compared before any request is made, so a wrong key shows up as a text difference and
        // not as a puzzling total.
        QCOMPARE(sent_form(filters.to_params()), sent);

        BeatSaverAPI api(this, _base);
        const BeatSaverAPI::PageReply reply = wait_for(search(api, filters.to_params()));
        QVERIFY2(reply.ok && reply.data, qPrintable(reply.error));
        const qint64 total = reply.data->total;
        // An empty answer would let the loops below succeed without checking a single map.
        QVERIFY2(total > 0, "the catalogue holds such maps");
        // Both comparisons are strict because a server that ignored the key would return exactly
        // the baseline total.
        if (more)
            QVERIFY2(total > _everything, qPrintable(QString::number(total)));
        else
            QVERIFY2(total < _everything, qPrintable(QString::number(total)));
        for (const BSModels::MapPtr& map : reply.data->docs)
            QVERIFY2(filters.accepts(*map), qPrintable(map->id));

        // The same page as raw documents, read without the client's models.
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("q"), QString());
        query.addQueryItem(QStringLiteral("pageSize"), QStringLiteral("100"));
        // The expected text, already matched against the client's parameters, supplies the query.
        // Each pair is cut at its first equals sign, so minNps=4.5 becomes the key minNps and the
        // value 4.5.
        for (const QString& pair : sent.split(QLatin1Char('&')))
            query.addQueryItem(pair.section(QLatin1Char('='), 0, 0), pair.section(QLatin1Char('='), 1));
        const Http::JsonResult raw = wait_for(Http::get_json(this, _base + QStringLiteral("/search/text/0?") + query.toString()));
        QVERIFY(std::holds_alternative<QJsonValue>(raw));
        const QJsonArray docs = std::get<QJsonValue>(raw).toObject().value(QStringLiteral("docs")).toArray();
        // A page holds at most 100 documents: a total of 37 must give 37, and a total of 250 must
        // give 100.
        QCOMPARE(docs.size(), std::min<qsizetype>(total, 100));
        bool automapped_seen = false;
        for (const QJsonValue& doc : docs) {
            QVERIFY2(satisfies(doc.toObject(), filters), qPrintable(doc.toObject().value(QStringLiteral("id")).toString()));
            automapped_seen = automapped_seen || doc.toObject().value(QStringLiteral("automapper")).toBool();
        }
        // A larger total alone does not show which maps were added, so at least one automapped map
        // must appear on this page.
        if (more)
            QVERIFY(automapped_seen);
    }

    // The sort orders the tab offers are the ones the fake sorts by, each
    // giving the catalogue in its own order ("Curated": the curated maps only).
    void orders_data()
    {
        QTest::addColumn<QString>("order");
        // Rows come from the client's own list, so an order added there is tested without a change
        // here.
        for (const QString& order : BeatSaverAPI::ORDERS())
            QTest::newRow(qPrintable(order)) << order;
    }

    void orders()
    {
        QFETCH(QString, order);
        BeatSaverAPI api(this, _base);
        const BeatSaverAPI::PageReply reply = wait_for(search(api, {}, order));
        QVERIFY(reply.ok && reply.data);
        const QList<BSModels::MapPtr> docs = reply.data->docs;
        // Requires a full first page, so even the curated maps must number at least one default
        // page.
        QCOMPARE(docs.size(), BeatSaverAPI::PAGE_SIZE_DEFAULT);
        if (order == u"Curated")
            QVERIFY(reply.data->total < _everything);
        else
            QCOMPARE(reply.data->total, _everything);
        // Compares neighbours, newest, highest or longest first, with ties allowed. Curated pairs
        // are checked for membership, and an order without a branch has just its page size and
        // total checked.
        for (qsizetype i = 1; i < docs.size(); ++i) {
            const BSModels::Map& before = *docs.at(i - 1);
            const BSModels::Map& next = *docs.at(i);
            if (order == u"Latest")
                QVERIFY(before.uploaded >= next.uploaded);
            else if (order == u"Rating")
                QVERIFY(before.rating_score() >= next.rating_score());
            else if (order == u"Duration")
                QVERIFY(before.duration_seconds() >= next.duration_seconds());
            else if (order == u"Curated")
                QVERIFY(next.is_curated() && before.is_curated());
        }
    }
};

// No display is needed, but the application object supplies the event loop that the process and
// network waits rely on.
QTEST_GUILESS_MAIN(SearchFiltersTest)
#include "search_filters_test.moc"
