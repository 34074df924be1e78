/*
 * Holds the piecewise reading of an import file against two references, Qt's own JSON parser and
 * ImportTrack::from_json. Texts are first compacted, then cut into a head and a list of records,
 * then read record by record, and the slots check these three steps in that order. Qt Test runs a
 * slot whose name ends in _data first and then calls its partner once per row, so columns and
 * QFETCH names have to agree.
 */
#include "import/import_file.h"
#include "import/yandex_store.h"
#include "net/json.h"

#include "support/map_builder.h"
#include "support/test_main.h"

#include <QJsonArray>
#include <QJsonDocument>

class ImportFileTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The rows carry no expected verdict. The test asks QJsonDocument for it, so where that parser
    // is lenient about a row, compact has to be lenient too.
    void compact_checks_as_a_parser_does_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("object") << QByteArray(" { \"a\" : [ 1 , -2.5e+3 , true , null ] , \"b\" : \"x y\" } ");
        QTest::newRow("escapes") << QByteArray("{\"a\":\"q\\\"\\\\\\/\\b\\f\\n\\r\\t\\u00e9\"}");
        QTest::newRow("blanks kept in strings") << QByteArray("{\"a\" : \" a  b \"}");
        QTest::newRow("empty containers") << QByteArray("{ \"a\" : { } , \"b\" : [ ] }");
        QTest::newRow("nested") << QByteArray("[[[[{\"x\":[{}]}]]]]");
        QTest::newRow("cut") << QByteArray("{\"a\":[1,2");
        QTest::newRow("trailing comma") << QByteArray("{\"a\":1,}");
        QTest::newRow("missing colon") << QByteArray("{\"a\" 1}");
        QTest::newRow("bare word") << QByteArray("{\"a\":tru}");
        QTest::newRow("leading zero") << QByteArray("{\"a\":01}");
        QTest::newRow("dot without digits") << QByteArray("{\"a\":1.}");
        QTest::newRow("bad escape") << QByteArray("{\"a\":\"\\x\"}");
        QTest::newRow("short unicode escape") << QByteArray("{\"a\":\"\\u12\"}");
        QTest::newRow("raw line break in a string") << QByteArray("{\"a\":\"x\ny\"}");
        QTest::newRow("garbage after") << QByteArray("{\"a\":1} x");
        QTest::newRow("key no string") << QByteArray("{a:1}");
    }

    void compact_checks_as_a_parser_does()
    {
        QFETCH(QByteArray, text);
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(text, &error);
        const bool valid = error.error == QJsonParseError::NoError;
        const std::optional<QByteArray> compacted = ImportFile::compact(text);
        QCOMPARE(compacted.has_value(), valid);
        // A refused text has no compacted form, so the dereference below is reached only for
        // accepted rows.
        if (!valid)
            return;
        // The same value, without a blank outside strings.
        QCOMPARE(QJsonDocument::fromJson(*compacted), document);
        // The "object" row begins with a blank, which makes this check meaningful. A search
        // through the whole text would trip over blanks that belong to strings.
        QVERIFY(!compacted->startsWith(' '));
    }

    void cut_tracks_finds_the_records_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("tracks");  // -1: nothing
        // The closing bracket inside the string "]" must not end the list early, so two records
        // are expected.
        QTest::newRow("tracks last") << QByteArray("{\"a\":1,\"tracks\":[{\"x\":1},{\"y\":[2,\"]\"]}]}") << 2;
        // A record need not be an object: the 5 counts as one. The brace in "}" is text, and the
        // list nested under "z" adds nothing, as only the top-level member is cut.
        QTest::newRow("tracks first") << QByteArray("{ \"tracks\" : [ 5 , {\"t\":\"}\"} ] , \"z\" : {\"tracks\":[1]} }") << 2;
        QTest::newRow("no tracks") << QByteArray("{\"a\":\"[tracks]\"}") << 0;
        // A tracks member that is no list gives zero records but is no failure, unlike a text that
        // breaks off or whose outermost value is a list.
        QTest::newRow("tracks no list") << QByteArray("{\"tracks\":{\"a\":1}}") << 0;
        QTest::newRow("cut inside") << QByteArray("{\"tracks\":[{\"x\":1},{\"y\"") << -1;
        QTest::newRow("a list") << QByteArray("[{\"tracks\":[]}]") << -1;
    }

    void cut_tracks_finds_the_records()
    {
        QFETCH(QByteArray, text);
        QFETCH(int, tracks);
        const std::optional<ImportFile::Pieces> pieces = ImportFile::cut_tracks(text);
        QCOMPARE(pieces.has_value(), tracks >= 0);
        if (!pieces)
            return;
        QCOMPARE(pieces->tracks.size(), tracks);
        // The rest stays a document of its own with the same other members.
        QJsonObject head = QJsonDocument::fromJson(pieces->head).object();
        QJsonObject whole = QJsonDocument::fromJson(text).object();
        // Where a list was cut out, the head keeps an empty one in its place, as in
        // {"a":1,"tracks":[]}. The member is then dropped on both sides to compare the rest.
        // Without a list the head must equal the whole text as it is.
        if (whole.value("tracks").isArray()) {
            QCOMPARE(head.value("tracks").toArray(), QJsonArray());
            head.remove("tracks");
            whole.remove("tracks");
        }
        QCOMPARE(head, whole);
    }

    void a_record_reads_as_when_parsed_whole()
    {
        // Records of an earlier file, and records of odd shapes: read in
        // pieces they are what ImportTrack::from_json makes of them.
        const QByteArray file = Json::read_file(QStringLiteral(TUNDREL_TESTS_DIR "/import/data/import_written_before.json")).value_or(QByteArray());
        QJsonArray records = Json::parse_object(file).value("tracks").toArray();
        // Checked before the odd records are appended, since those would let the loop pass even if
        // the file gave no records.
        QVERIFY(!records.isEmpty());
        const QJsonObject full = MapBuilder::MapDoc(QStringLiteral("ff1")).song(QStringLiteral("Song"), QStringLiteral("Band")).json();
        // The map is a text, and the candidates mix a number, an empty object and a complete
        // entry.
        records.append(QJsonObject{{"title", "odd"}, {"map", "no object"}, {"candidates", QJsonArray{5, QJsonObject{}, QJsonObject{{"map", full}, {"score", 0.5}}}}});
        records.append(QJsonObject{{"title", "number id"}, {"map", QJsonObject{{"id", 42}}}});
        // The quote is escaped in the text, so an id taken from the raw bytes without unescaping
        // would differ from the parsed one.
        records.append(QJsonObject{{"title", "escaped id"}, {"map", QJsonObject{{"id", "a\"b"}}}});
        for (const QJsonValue& value : std::as_const(records)) {
            const QJsonObject record = value.toObject();
            const QByteArray text = Json::pretty(record);
            const std::optional<QByteArray> compacted = ImportFile::compact(text);
            QVERIFY(compacted);
            const std::optional<ImportTrack> read = ImportFile::read_track(*compacted, YandexStore::CANDIDATE_LIMIT);
            QVERIFY(read);
            // Both sides get the same candidate limit; otherwise the counts compared below could
            // differ for that reason alone.
            const ImportTrack expected = ImportTrack::from_json(record, YandexStore::CANDIDATE_LIMIT);
            QCOMPARE(read->to_json(), expected.to_json());
            QCOMPARE(read->map_id(), expected.map_id());
            QCOMPARE(read->candidates.size(), expected.candidates.size());
            for (qsizetype i = 0; i < read->candidates.size(); ++i)
                QCOMPARE(read->candidates.at(i).map_id(), expected.candidates.at(i).map_id());
        }
        // A record has to be an object, so valid JSON of another kind gives nothing.
        QVERIFY(!ImportFile::read_track("[1]", 12));
    }
};

QTEST_GUILESS_MAIN(ImportFileTest)
#include "import_file_test.moc"
