/*
 * Feeds JSON text, values and files through the Json functions and compares the results with fixed
 * expectations. Most checks are driven by tables: a slot whose name ends in _data fills rows, and
 * QtTest then runs the slot of the same name once for each row, with QFETCH picking the columns up
 * by name. The parsing checks cover accepted and refused text, the writer checks compare output
 * byte for byte, and the file checks look at what is left on disk after a write succeeds or fails.
 * The tests share no state, so their order doesn't matter.
 */
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <limits>
#include <unistd.h>

#include "net/json.h"
#include "support/file_size_limit.h"

class JsonTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void parse_valid_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QJsonValue>("expected");
        QTest::newRow("integer") << QByteArray("42") << QJsonValue(42);
        QTest::newRow("negative exponent") << QByteArray("-1.5e2") << QJsonValue(-150.0);
        QTest::newRow("string") << QByteArray(R"("x y")") << QJsonValue(QStringLiteral("x y"));
        QTest::newRow("true") << QByteArray("true") << QJsonValue(true);
        QTest::newRow("false") << QByteArray("false") << QJsonValue(false);
        QTest::newRow("null") << QByteArray("null") << QJsonValue(QJsonValue::Null);
        QTest::newRow("blanks around") << QByteArray("  7 \n") << QJsonValue(7);
        // The three bytes EF BB BF are the UTF-8 byte-order mark; they have to be passed over
        // before the text is read, or the object behind them would be refused.
        QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBF{\"a\":1}") << QJsonValue(QJsonObject{{QStringLiteral("a"), 1}});
        QTest::newRow("array") << QByteArray("[1,\"a\"]") << QJsonValue(QJsonArray{1, QStringLiteral("a")});
        // One number beyond a double's range reads as null; the rest stays.
        QTest::newRow("number beyond range") << QByteArray(R"({"a":1e400,"b":2})")
                                             << QJsonValue(QJsonObject{{QStringLiteral("a"), QJsonValue::Null}, {QStringLiteral("b"), 2}});
        // A number too small for a double becomes null here too, not 0. The escaped quote in the
        // third element doesn't end its string, so the 1e999 after it is still text and must stay.
        QTest::newRow("numbers below range, strings untouched")
            << QByteArray("[-1e-400,\"1e400\",\"q\\\"1e999\",-1e999,0.5]")
            << QJsonValue(QJsonArray{QJsonValue::Null, QStringLiteral("1e400"), QStringLiteral("q\"1e999"), QJsonValue::Null, 0.5});
        // Null is the parsed value here, not a failure: parse_valid still requires has_value() for
        // this row.
        QTest::newRow("bare number beyond range") << QByteArray("1e400") << QJsonValue(QJsonValue::Null);
        QTest::newRow("object") << QByteArray(R"({"a":{"b":[]}})")
                                << QJsonValue(QJsonObject{{QStringLiteral("a"), QJsonObject{{QStringLiteral("b"), QJsonArray()}}}});
    }

    void parse_valid()
    {
        QFETCH(QByteArray, text);
        QFETCH(QJsonValue, expected);
        const auto value = Json::parse(text);
        // QVERIFY returns from the slot when it fails, so the optional is dereferenced below only
        // when it holds a value.
        QVERIFY(value.has_value());
        QCOMPARE(*value, expected);
    }

    void parse_invalid_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("blank") << QByteArray("   ");
        QTest::newRow("open object") << QByteArray("{");
        QTest::newRow("two values") << QByteArray("1 2");
        QTest::newRow("comma list") << QByteArray("1,2");  // would be two elements inside the wrapping array
        // Put between brackets, this text becomes [1],[2]: the wrapper's own bracket is closed
        // early and a second array follows.
        QTest::newRow("escaping the wrapper") << QByteArray("1],[2");
        QTest::newRow("truncated literal") << QByteArray("nul");
        QTest::newRow("trailing comma") << QByteArray("[1,]");
        QTest::newRow("single quotes") << QByteArray("'x'");
        QTest::newRow("unterminated string") << QByteArray("\"abc");
    }

    void parse_invalid()
    {
        QFETCH(QByteArray, text);
        // Each reader reports bad text in its own way: parse with an empty optional, parse_value
        // with Undefined and parse_object with an empty object.
        QVERIFY(!Json::parse(text).has_value());
        QVERIFY(Json::parse_value(text).isUndefined());
        QVERIFY(Json::parse_object(text).isEmpty());
    }

    void null_and_non_objects()
    {
        // parse keeps a literal null apart from a failure, while parse_value folds the two
        // together into Undefined.
        QVERIFY(Json::parse("null").value().isNull());
        QVERIFY(Json::parse_value("null").isUndefined());
        QVERIFY(Json::parse_object("[1]").isEmpty());
        // The text is a JSON string whose content looks like an object; it must not be parsed a
        // second time.
        QVERIFY(Json::parse_object("\"{}\"").isEmpty());
        QCOMPARE(Json::parse_object(R"({"k":1})").value(QStringLiteral("k")).toInt(), 1);
    }

    void writers_sort_members()
    {
        // The members are given out of order at two levels, b before a and d before c, so the
        // sorting is checked inside the nested object as well. The array must keep its order.
        const QJsonObject obj = Json::parse_object(R"({"b":1,"a":[true,null,{"d":0.5,"c":"x"}],"e":{}})");
        QCOMPARE(Json::compact(obj), QByteArray(R"({"a":[true,null,{"c":"x","d":0.5}],"b":1,"e":{}})"));
        // The readable form indents by two spaces, keeps an empty object on one line and ends with
        // a line break.
        QCOMPARE(Json::pretty(obj), QByteArray("{\n"
                                               "  \"a\": [\n"
                                               "    true,\n"
                                               "    null,\n"
                                               "    {\n"
                                               "      \"c\": \"x\",\n"
                                               "      \"d\": 0.5\n"
                                               "    }\n"
                                               "  ],\n"
                                               "  \"b\": 1,\n"
                                               "  \"e\": {}\n"
                                               "}\n"));
        QCOMPARE(Json::pretty(QJsonArray()), QByteArray("[]\n"));
    }

    void numbers_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("whole") << 1.0 << QByteArray("1");
        QTest::newRow("tenth") << 0.1 << QByteArray("0.1");
        // This is 2^53 - 1, the top of the range in which a double holds each whole number
        // exactly. It must come out with all its digits and no exponent.
        QTest::newRow("big whole") << 9007199254740991.0 << QByteArray("9007199254740991");
        QTest::newRow("huge") << 1e300 << QByteArray("1e+300");
        // JSON has no way to write infinity, so the writer puts null, which matches how the parser
        // reads numbers beyond range.
        QTest::newRow("infinity") << std::numeric_limits<double>::infinity() << QByteArray("null");
    }

    void numbers()
    {
        QFETCH(double, value);
        QFETCH(QByteArray, text);
        QCOMPARE(Json::compact(QJsonValue(value)), text);
    }

    void strings_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("plain cyrillic") << QStringLiteral("Ёлка") << QByteArray("\"Ёлка\"");
        // The expected literal is split before the b because a hex escape takes in as many hex
        // digits as follow, and b is one of them.
        QTest::newRow("surrogate pair") << QStringLiteral("a😀b") << QByteArray("\"a\xF0\x9F\x98\x80" "b\"");
        QTest::newRow("named escapes") << QStringLiteral("\"\\\b\f\n\r\t") << QByteArray("\"\\\"\\\\\\b\\f\\n\\r\\t\"");
        // The length 4 is given because the first character is U+0000, which would otherwise end
        // the string at once. U+007F is not among the characters JSON requires to be escaped and
        // is written as it is.
        QTest::newRow("other controls") << QString::fromUtf16(u"\u0000\u0001\u001f\u007f", 4)
                                        << QByteArray("\"\\u0000\\u0001\\u001f\x7f\"");
        QTest::newRow("slash stays") << QStringLiteral("a/b") << QByteArray("\"a/b\"");
    }

    void strings()
    {
        QFETCH(QString, value);
        QFETCH(QByteArray, text);
        QCOMPARE(Json::compact(QJsonValue(value)), text);
        // The written text is also read back, so each row checks that writing and parsing are
        // inverse to each other.
        QCOMPARE(Json::parse(text).value().toString(), value);
    }

    void escaped_surrogates_parse()
    {
        // The two escapes join into one character: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        QCOMPARE(Json::parse(R"("\ud83d\ude00")").value().toString(), QStringLiteral("😀"));
        QCOMPARE(Json::to_text(Json::parse(R"(["\u00e9",1.5,true])").value()), QStringLiteral("[\"é\",1.5,true]"));
    }

    void readers_never_fail()
    {
        const QJsonObject obj = Json::parse_object(R"({"s":"x","n":2.5,"b":true,"o":{"k":1},"a":[1]})");
        QCOMPARE(Json::text(obj, QStringLiteral("n")), QStringLiteral("2.5"));
        QCOMPARE(Json::text(obj, QStringLiteral("missing"), QStringLiteral("fb")), QStringLiteral("fb"));
        // The member exists but holds a string, so the fallback is returned; nothing is converted
        // to a boolean.
        QCOMPARE(Json::boolean(obj, QStringLiteral("s"), true), true);
        QCOMPARE(Json::boolean(obj, QStringLiteral("b")), true);
        // A member of the wrong type reads as empty, both for an array asked for as an object and,
        // below, for an object asked for as an array.
        QVERIFY(Json::object(obj, QStringLiteral("a")).isEmpty());
        QCOMPARE(Json::array(obj, QStringLiteral("a")).size(), 1);
        QVERIFY(Json::array(obj, QStringLiteral("o")).isEmpty());
    }

    void atomic_write_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("ok");
        QTest::newRow("replaces the old file") << QStringLiteral("plain") << true;
        QTest::newRow("creates missing folders") << QStringLiteral("nested") << true;
        QTest::newRow("disk full") << QStringLiteral("limit") << false;
        QTest::newRow("read-only folder") << QStringLiteral("readonly") << false;
        QTest::newRow("target is a folder") << QStringLiteral("folder") << false;
        QTest::newRow("parent is a file") << QStringLiteral("parent-file") << false;
    }

    void atomic_write()
    {
        QFETCH(QString, how);
        QFETCH(bool, ok);
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("data"));
        QVERIFY(QDir().mkpath(folder));
        QString target = folder + QStringLiteral("/file.json");
        const QByteArray old_text = "{\"old\": true}\n";
        // The old file is put in place first, so that the rows which fail can show that it
        // survived untouched.
        QVERIFY(Json::write_file_atomic(target, old_text));
        // The 200 characters make the new text far longer than the limit of 16 used in the
        // disk-full row.
        const QByteArray new_text = Json::pretty(QJsonObject{{QStringLiteral("new"), QString(200, QLatin1Char('x'))}});

        // The last two branches do their own checks and leave this false, which agrees with the ok
        // column of their rows.
        bool written = false;
        if (how == QLatin1String("plain")) {
            written = Json::write_file_atomic(target, new_text);
        } else if (how == QLatin1String("nested")) {
            // The target itself is moved, so the checks at the end look into the newly made
            // folders.
            target = dir.filePath(QStringLiteral("a/b/c/file.json"));
            written = Json::write_file_atomic(target, new_text);
        } else if (how == QLatin1String("limit")) {
            // The limit is declared inside the branch so that it is gone before the file is read
            // back below.
            FileSizeLimit limit(16);
            written = Json::write_file_atomic(target, new_text);
        } else if (how == QLatin1String("readonly")) {
            if (geteuid() == 0)
                QSKIP("permissions do not bind root");
            // The execute permission stays so that the folder can still be entered; without write
            // permission no file can be created or renamed in it.
            QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner);
            written = Json::write_file_atomic(target, new_text);
            // Write permission is given back before any check can leave the slot, so that the
            // temporary folder can be removed.
            QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        } else if (how == QLatin1String("folder")) {
            QVERIFY(!Json::write_file_atomic(folder, new_text));
            QVERIFY(QFileInfo(folder).isDir());
        } else {
            // The path uses file.json as if it were a folder, so the parent of the new file can't
            // be made.
            QVERIFY(!Json::write_file_atomic(target + QStringLiteral("/inner.json"), new_text));
        }

        QCOMPARE(written, ok);
        QCOMPARE(Json::read_file(target).value_or("missing"), ok ? new_text : old_text);
        // Nothing but the file is left in its folder (no temporary pieces).
        QCOMPARE(QDir(QFileInfo(target).absolutePath()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{QStringLiteral("file.json")});
    }

    void read_file_of_nothing()
    {
        // A missing file and a folder both give no value, which callers can tell apart from the
        // contents of an empty file.
        QVERIFY(!Json::read_file(QStringLiteral("/nonexistent/tundrel/file")).has_value());
        QTemporaryDir dir;
        QVERIFY(!Json::read_file(dir.path()).has_value());
    }
};

// The class with Q_OBJECT is declared in a .cpp file, so the code moc generates for it has to be
// included by hand at the end.
QTEST_GUILESS_MAIN(JsonTest)
#include "json_test.moc"
