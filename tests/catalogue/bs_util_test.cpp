/*
 * Checks the BSUtil helpers that read loosely typed JSON values, build difficulty labels, and turn
 * numbers, sizes, times and long titles into display text. Nearly all checks are table driven: a
 * slot ending in _data fills rows, and Qt Test then runs the slot of the same name once per row,
 * which fetches the columns by name and compares one result. A start-up step first switches the
 * process to a comma-decimal locale, and that state is shared by the tests that follow. The last
 * test uses no table and sweeps limits over sample texts instead.
 */
#include "catalogue/bs_models.h"
#include "catalogue/bs_util.h"

#include <QJsonArray>
#include <QLocale>
#include <QtTest>

#include <cstdio>

#include <clocale>
#include <cmath>
#include <limits>

using namespace BSUtil;

namespace {

constexpr qint64 MAX64 = std::numeric_limits<qint64>::max();
constexpr qint64 MIN64 = std::numeric_limits<qint64>::min();
const double INF = std::numeric_limits<double>::infinity();
const double NaN = std::numeric_limits<double>::quiet_NaN();

// Counts characters the way shorten's limit does: toUcs4 joins a surrogate pair into one element,
// so a note that takes two UTF-16 units counts as 1, where QString::size would say 2.
qsizetype code_points(const QString& s)
{
    return s.toUcs4().size();
}

}  // namespace

// Qt Test finds the tests through the meta-object, so they must stay private slots. The _data
// suffix pairs a table with its test; renaming just one of the two breaks the link.
class BSUtilTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this slot by its reserved name, once, before the first test function.
    void initTestCase();

    void num_reads_numbers_and_numeric_text_data();
    void num_reads_numbers_and_numeric_text();
    void int_or_truncates_and_clamps_data();
    void int_or_truncates_and_clamps();
    void strings_and_dict();

    void difficulty_texts_data();
    void difficulty_texts();

    void compact_number_data();
    void compact_number();
    void plural_data();
    void plural();
    void format_fixed_data();
    void format_fixed();
    void format_bytes_data();
    void format_bytes();
    void format_speed_data();
    void format_speed();
    void format_duration_data();
    void format_duration();
    void format_clock_data();
    void format_clock();
    void shorten_data();
    void shorten();
    void shorten_never_exceeds_limit();
};

void BSUtilTest::initTestCase()
{
    // Every table below then also proves the texts ignore a comma-decimal locale.
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    // setlocale returns null when the system lacks the locale, so German, which also writes a
    // decimal comma, is the second choice. With neither installed the C locale stays as it was and
    // the tests still run, but prove less. This call governs C functions such as snprintf;
    // QLocale::setDefault above covers Qt's side.
    if (!std::setlocale(LC_ALL, "ru_RU.UTF-8"))
        std::setlocale(LC_ALL, "de_DE.UTF-8");
}

void BSUtilTest::num_reads_numbers_and_numeric_text_data()
{
    // Column names and types must match the QFETCH lines of the test, as a mismatch shows up only
    // at run time.
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<double>("expected");

    QTest::newRow("real") << QJsonValue(12.5) << 12.5;
    QTest::newRow("integer") << QJsonValue(qint64(7)) << 7.0;
    QTest::newRow("negative") << QJsonValue(-0.25) << -0.25;
    QTest::newRow("huge") << QJsonValue(1e308) << 1e308;
    QTest::newRow("text real") << QJsonValue("12.5") << 12.5;
    QTest::newRow("text signed") << QJsonValue("+7") << 7.0;
    QTest::newRow("text negative exponent") << QJsonValue("-3e2") << -300.0;
    QTest::newRow("text exponent sign") << QJsonValue("2.5E-1") << 0.25;
    QTest::newRow("text trailing point") << QJsonValue("5.") << 5.0;
    QTest::newRow("text leading point") << QJsonValue(".5") << 0.5;
    // Text must be a number as a whole: the readable start "1.2" is not used, and the result is 0.
    QTest::newRow("text two points") << QJsonValue("1.2.3") << 0.0;
    QTest::newRow("text bare exponent") << QJsonValue("1e") << 0.0;
    QTest::newRow("text hexadecimal") << QJsonValue("0x10") << 0.0;
    QTest::newRow("text inf") << QJsonValue("inf") << 0.0;
    QTest::newRow("text nan") << QJsonValue("nan") << 0.0;
    // The value exceeds the range of double, and num answers 0 rather than infinity. int_or treats
    // the same text differently and clamps it.
    QTest::newRow("text overflow") << QJsonValue("1e999") << 0.0;
    QTest::newRow("text comma decimal") << QJsonValue("12,5") << 0.0;
    QTest::newRow("text padded") << QJsonValue(" 5") << 0.0;
    QTest::newRow("text sign only") << QJsonValue("-") << 0.0;
    QTest::newRow("text empty") << QJsonValue("") << 0.0;
    QTest::newRow("text words") << QJsonValue("abc") << 0.0;
    QTest::newRow("boolean") << QJsonValue(true) << 0.0;
    QTest::newRow("null") << QJsonValue(QJsonValue::Null) << 0.0;
    QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined) << 0.0;
    QTest::newRow("list") << QJsonValue(QJsonArray{1}) << 0.0;
    QTest::newRow("object") << QJsonValue(QJsonObject{{"a", 1}}) << 0.0;
    QTest::newRow("infinity") << QJsonValue(INF) << 0.0;
    QTest::newRow("NaN") << QJsonValue(NaN) << 0.0;
}

void BSUtilTest::num_reads_numbers_and_numeric_text()
{
    QFETCH(QJsonValue, value);
    QFETCH(double, expected);
    const double got = num(value);
    // States num's guarantee directly: whatever the input, the result is finite. The QCOMPARE
    // below is a fuzzy comparison for doubles, though an expected 0.0 still matches nothing but
    // zero.
    QVERIFY(std::isfinite(got));
    QCOMPARE(got, expected);
}

void BSUtilTest::int_or_truncates_and_clamps_data()
{
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<qint64>("expected");

    // Must equal the literal -42 handed to int_or in the test below. A negative value that no
    // valid row expects makes a fallback easy to tell from a converted number.
    const qint64 fb = -42;  // the fallback every row passes
    QTest::newRow("integer") << QJsonValue(qint64(1024)) << qint64(1024);
    QTest::newRow("real down") << QJsonValue(7.9) << qint64(7);
    QTest::newRow("negative real toward zero") << QJsonValue(-7.9) << qint64(-7);
    // This is 2^53 + 1, which a double cannot hold. A detour through double would return
    // 9007199254740992, so the row proves integers are read as integers.
    QTest::newRow("exact large integer") << QJsonValue(qint64(9007199254740993)) << qint64(9007199254740993);
    QTest::newRow("largest") << QJsonValue(MAX64) << MAX64;
    // 2^63 is one more than MAX64, so casting it straight to qint64 would be undefined; it has to
    // be clamped first. The next row, -2^63, is exactly MIN64 and fits.
    QTest::newRow("two to the 63") << QJsonValue(9223372036854775808.0) << MAX64;
    QTest::newRow("minus two to the 63") << QJsonValue(-9223372036854775808.0) << MIN64;
    QTest::newRow("1e308") << QJsonValue(1e308) << MAX64;
    QTest::newRow("-1e308") << QJsonValue(-1e308) << MIN64;
    QTest::newRow("infinity") << QJsonValue(INF) << MAX64;
    QTest::newRow("minus infinity") << QJsonValue(-INF) << MIN64;
    // NaN has no nearest end to clamp to, so it takes the fallback, unlike the two infinities.
    QTest::newRow("NaN") << QJsonValue(NaN) << fb;
    QTest::newRow("text integer") << QJsonValue("42") << qint64(42);
    QTest::newRow("text negative") << QJsonValue("-17") << qint64(-17);
    QTest::newRow("text decimal") << QJsonValue("7.9") << qint64(7);
    QTest::newRow("text negative decimal") << QJsonValue("-7.9") << qint64(-7);
    QTest::newRow("text exponent") << QJsonValue("1e3") << qint64(1000);
    QTest::newRow("text largest") << QJsonValue("9223372036854775807") << MAX64;
    QTest::newRow("text beyond largest") << QJsonValue("99999999999999999999") << MAX64;
    QTest::newRow("text beyond smallest") << QJsonValue("-99999999999999999999") << MIN64;
    QTest::newRow("text huge exponent") << QJsonValue("1e999") << MAX64;
    QTest::newRow("text words") << QJsonValue("seven") << fb;
    QTest::newRow("text empty") << QJsonValue("") << fb;
    QTest::newRow("boolean") << QJsonValue(true) << fb;
    QTest::newRow("null") << QJsonValue(QJsonValue::Null) << fb;
    QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined) << fb;
    QTest::newRow("list") << QJsonValue(QJsonArray{5}) << fb;
    QTest::newRow("object") << QJsonValue(QJsonObject{}) << fb;
}

void BSUtilTest::int_or_truncates_and_clamps()
{
    QFETCH(QJsonValue, value);
    QFETCH(qint64, expected);
    QCOMPARE(int_or(value, -42), expected);
}

void BSUtilTest::strings_and_dict()
{
    // One element per JSON kind. Null becomes an empty string rather than being dropped, so
    // positions in the list are kept, and nested lists and objects become compact JSON text.
    const QJsonArray mixed{1, "a", true, QJsonValue(QJsonValue::Null), 2.5, QJsonArray{1},
                           QJsonObject{{"k", 2}}};
    QCOMPARE(strings(mixed),
             (QStringList{"1", "a", "true", "", "2.5", "[1]", "{\"k\":2}"}));
    // Anything but an array gives an empty list: text is neither split at commas nor wrapped as a
    // single entry.
    QCOMPARE(strings(QJsonValue("a,b")), QStringList());
    QCOMPARE(strings(QJsonValue(QJsonObject{{"0", "x"}})), QStringList());
    QCOMPARE(strings(QJsonValue()), QStringList());

    const QJsonObject obj{{"a", 1}};
    QCOMPARE(dict(obj), obj);
    // dict neither looks inside an array nor parses text; a value that is not an object gives an
    // empty object.
    QCOMPARE(dict(QJsonArray{obj}), QJsonObject());
    QCOMPARE(dict(QJsonValue("{}")), QJsonObject());
}

void BSUtilTest::difficulty_texts_data()
{
    QTest::addColumn<QString>("difficulty");
    QTest::addColumn<QString>("characteristic");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("short_label");

    QTest::newRow("standard") << "Expert" << "Standard" << "Expert" << "Expert";
    QTest::newRow("standard plus") << "ExpertPlus" << "Standard" << "ExpertPlus" << "Expert+";
    // An empty characteristic counts as Standard, so no brackets are added.
    QTest::newRow("empty characteristic") << "ExpertPlus" << "" << "ExpertPlus" << "Expert+";
    // The short form replaces ExpertPlus only when it is the whole label; with a characteristic
    // behind it the label stays as it is.
    QTest::newRow("other characteristic") << "ExpertPlus" << "90Degree" << "ExpertPlus (90Degree)"
                                          << "ExpertPlus (90Degree)";
    QTest::newRow("lawless") << "Hard" << "Lawless" << "Hard (Lawless)" << "Hard (Lawless)";
    // Without a difficulty the label is empty, so the characteristic never stands alone in
    // brackets.
    QTest::newRow("no difficulty") << "" << "OneSaber" << "" << "";
    QTest::newRow("case matters") << "expertplus" << "Standard" << "expertplus" << "expertplus";
}

void BSUtilTest::difficulty_texts()
{
    QFETCH(QString, difficulty);
    QFETCH(QString, characteristic);
    QFETCH(QString, label);
    QFETCH(QString, short_label);

    BSModels::Diff diff;
    diff.difficulty = difficulty;
    diff.characteristic = characteristic;
    QCOMPARE(difficulty_label(&diff), label);
    // Works on the finished label, not on the raw difficulty. A failed QCOMPARE returns from the
    // function, so this line is reached only when the label above was right.
    QCOMPARE(difficulty_short(label), short_label);
    QCOMPARE(difficulty_label(nullptr), QString());
}

void BSUtilTest::compact_number_data()
{
    QTest::addColumn<qint64>("value");
    QTest::addColumn<QString>("expected");

    QTest::newRow("zero") << qint64(0) << "0";
    QTest::newRow("negative small") << qint64(-5) << "-5";
    QTest::newRow("below thousands") << qint64(9999) << "9999";
    QTest::newRow("ten thousand") << qint64(10000) << "10.0 тыс.";
    QTest::newRow("rounded down") << qint64(12345) << "12.3 тыс.";
    // The unit is chosen before rounding: 999999 is below a million, so it is divided by 1000, and
    // 999.999 rounds to 1000.0 thousand instead of moving on to 1.00 million.
    QTest::newRow("threshold looks at the value") << qint64(999999) << "1000.0 тыс.";
    QTest::newRow("million") << qint64(1000000) << "1.00 млн";
    QTest::newRow("millions") << qint64(2345678) << "2.35 млн";
    // The thresholds apply to the magnitude, so -15000 is shortened while -9999 stays in full.
    QTest::newRow("negative thousands") << qint64(-15000) << "-15.0 тыс.";
    QTest::newRow("negative below thousands") << qint64(-9999) << "-9999";
    // The magnitude of MIN64 is 2^63, which qint64 cannot hold, so simply negating the value would
    // overflow.
    QTest::newRow("smallest value") << MIN64 << "-9223372036854.78 млн";
    QTest::newRow("largest value") << MAX64 << "9223372036854.78 млн";
}

void BSUtilTest::compact_number()
{
    QFETCH(qint64, value);
    QFETCH(QString, expected);
    // The BSUtil:: prefix is required: inside this class the plain name finds the test slot, which
    // hides the function brought in by the using directive. The same holds for the other tests
    // named after their function.
    QCOMPARE(BSUtil::compact_number(value), expected);
}

void BSUtilTest::plural_data()
{
    QTest::addColumn<qint64>("value");
    QTest::addColumn<QString>("expected");

    // Russian takes this form when the magnitude ends in 1 but not in 11: 21 and 101 qualify, 111
    // does not. The sign plays no part.
    for (qint64 n : {1, 21, 101, -1, -21, 1001})
        QTest::addRow("%lld", static_cast<long long>(n)) << n << "карта";
    // For endings 2 to 4, except 12 to 14: 22 and 102 belong here, 12 and 112 in the next list.
    for (qint64 n : {2, 3, 4, 22, 34, -2, 102})
        QTest::addRow("%lld", static_cast<long long>(n)) << n << "карты";
    for (qint64 n : {0, 5, 9, 10, 11, 12, 14, 19, 111, 112, 114, -11, 25})
        QTest::addRow("%lld", static_cast<long long>(n)) << n << "карт";
    QTest::newRow("smallest value") << MIN64 << "карт";  // ...808: ends in 08
    QTest::newRow("largest value") << MAX64 << "карт";   // ...807: ends in 07
}

void BSUtilTest::plural()
{
    QFETCH(qint64, value);
    QFETCH(QString, expected);
    // The forms go in the order one, few, many.
    QCOMPARE(BSUtil::plural(value, "карта", "карты", "карт"), expected);
}

void BSUtilTest::format_fixed_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("decimals");
    QTest::addColumn<QString>("expected");
    // As C's "%.*f": exact halves go to the even digit, other values to the nearest.
    QTest::newRow("120.5 to whole") << 120.5 << 0 << "120";
    QTest::newRow("121.5 to whole") << 121.5 << 0 << "122";
    // 7.125 is exact in binary, so this is a true tie and goes to the even digit 2. 7.135 in the
    // next row is stored slightly below its decimal value, so it is no tie and rounds down.
    QTest::newRow("7.125 to two") << 7.125 << 2 << "7.12";
    QTest::newRow("7.135 is below its half") << 7.135 << 2 << "7.13";
    QTest::newRow("0.5 to whole") << 0.5 << 0 << "0";
    QTest::newRow("-2.5 to whole") << -2.5 << 0 << "-2";
    QTest::newRow("174.6 to whole") << 174.6 << 0 << "175";
    QTest::newRow("huge") << 1e20 << 1 << "100000000000000000000.0";
}

void BSUtilTest::format_fixed()
{
    QFETCH(double, value);
    QFETCH(int, decimals);
    QFETCH(QString, expected);
    QCOMPARE(BSUtil::format_fixed(value, decimals), expected);
    // The longest row, 1e20 with one decimal, needs 23 characters and the terminator, so 64 bytes
    // leave room. A much larger value in the table would be cut by snprintf and fail the
    // comparison.
    char c_text[64];
    std::snprintf(c_text, sizeof c_text, "%.*f", decimals, value);
    // Checks against the C library as well as the table. snprintf obeys the locale set at start-up
    // and may write a comma, which is turned into a point before comparing.
    QCOMPARE(BSUtil::format_fixed(value, decimals), QString::fromLatin1(c_text).replace(u',', u'.'));
}

void BSUtilTest::format_bytes_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("expected");

    QTest::newRow("zero") << qint64(0) << "0 Б";
    QTest::newRow("below a kilobyte") << qint64(1023) << "1023 Б";
    QTest::newRow("one kilobyte") << qint64(1024) << "1 КБ";
    QTest::newRow("two kilobytes") << qint64(2048) << "2 КБ";
    QTest::newRow("rounded kilobytes") << qint64(734003) << "717 КБ";
    // As with compact numbers, the unit is picked first: 1048575 / 1024 is 1023.999, shown as 1024
    // in the smaller unit.
    QTest::newRow("just below a megabyte") << qint64(1048575) << "1024 КБ";
    QTest::newRow("one megabyte") << qint64(1048576) << "1.0 МБ";
    QTest::newRow("three megabytes") << qint64(3145728) << "3.0 МБ";
    QTest::newRow("fraction of megabytes") << qint64(5767168) << "5.5 МБ";
    QTest::newRow("negative") << qint64(-5) << "-5 Б";
}

void BSUtilTest::format_bytes()
{
    QFETCH(qint64, bytes);
    QFETCH(QString, expected);
    QCOMPARE(BSUtil::format_bytes(bytes), expected);
}

void BSUtilTest::format_speed_data()
{
    QTest::addColumn<double>("speed");
    QTest::addColumn<QString>("expected");

    QTest::newRow("zero") << 0.0 << "—";
    QTest::newRow("negative") << -10.0 << "—";
    QTest::newRow("NaN") << NaN << "—";
    QTest::newRow("infinity") << INF << "—";
    // Speeds have no plain byte unit: 100 / 1024 is about 0.1 and rounds to 0. The dash is kept
    // for zero, negative and non-finite speeds.
    QTest::newRow("bytes") << 100.0 << "0 КБ/с";
    QTest::newRow("kilobytes") << 51200.0 << "50 КБ/с";
    QTest::newRow("megabytes") << 2097152.0 << "2.0 МБ/с";
}

void BSUtilTest::format_speed()
{
    QFETCH(double, speed);
    QFETCH(QString, expected);
    QCOMPARE(BSUtil::format_speed(speed), expected);
}

void BSUtilTest::format_duration_data()
{
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<QString>("expected");

    // Zero or less means no duration here and gives a dash, whereas format_clock shows 0:00.
    QTest::newRow("zero") << qint64(0) << "—";
    QTest::newRow("negative") << qint64(-30) << "—";
    QTest::newRow("seconds") << qint64(59) << "0:59";
    QTest::newRow("minutes") << qint64(185) << "3:05";
    QTest::newRow("below an hour") << qint64(3599) << "59:59";
    QTest::newRow("one hour") << qint64(3600) << "1:00:00";
    QTest::newRow("hours") << qint64(3725) << "1:02:05";
    // 2562047788015215 hours leave 1807 seconds, that is 30:07. The hour part has no upper limit
    // and no grouping.
    QTest::newRow("largest value") << MAX64 << "2562047788015215:30:07";
}

void BSUtilTest::format_duration()
{
    QFETCH(qint64, seconds);
    QFETCH(QString, expected);
    QCOMPARE(BSUtil::format_duration(seconds), expected);
}

void BSUtilTest::format_clock_data()
{
    QTest::addColumn<double>("seconds");
    QTest::addColumn<QString>("expected");

    QTest::newRow("zero") << 0.0 << "0:00";
    QTest::newRow("truncated") << 75.9 << "1:15";
    QTest::newRow("negative") << -5.0 << "0:00";
    // Minutes run on past 59: 3725 is 62 * 60 + 5. format_duration gives 1:02:05 for the same
    // number.
    QTest::newRow("no hour part") << 3725.0 << "62:05";
    QTest::newRow("NaN") << NaN << "0:00";
    QTest::newRow("minus infinity") << -INF << "0:00";
    // Infinity is clamped to MAX64 seconds, and 153722867280912930 * 60 + 7 is that value.
    QTest::newRow("infinity") << INF << "153722867280912930:07";
}

void BSUtilTest::format_clock()
{
    QFETCH(double, seconds);
    QFETCH(QString, expected);
    QCOMPARE(BSUtil::format_clock(seconds), expected);
}

void BSUtilTest::shorten_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("limit");
    QTest::addColumn<QString>("expected");

    // The ellipsis counts towards the limit, leaving 11 characters: "The quick b". The blank at
    // position 9 is late enough, so the cut moves back to it and no word is split.
    QTest::newRow("cut at a late blank") << "The quick brown fox" << 12 << "The quick…";
    // Here the only blank in the first 11 characters is at position 5. Going back that far would
    // lose too much, so the word is cut instead.
    QTest::newRow("blank too early") << "Hello wonderful world" << 12 << "Hello wonde…";
    QTest::newRow("no blank") << "abcdefghij" << 5 << "abcd…";
    QTest::newRow("fits") << "abcde" << 5 << "abcde";
    QTest::newRow("trimmed then fits") << "   abcde  " << 5 << "abcde";
    // Limits of 1 or less switch shortening off; the text is still trimmed.
    QTest::newRow("limit one") << "  a very long text  " << 1 << "a very long text";
    QTest::newRow("limit zero") << " xyz " << 0 << "xyz";
    QTest::newRow("negative limit") << "xyz" << -3 << "xyz";
    QTest::newRow("only white space") << " \t\n " << 10 << "";
    QTest::newRow("blank at piece end") << "abcdef ghijkl" << 8 << "abcdef…";
    // The five characters kept are "ab" and three blanks; the blanks left before the cut are
    // removed, so the ellipsis follows the word directly.
    QTest::newRow("run of blanks trimmed") << "ab      cdefgh" << 6 << "ab…";
    QTest::newRow("limit two") << "abc" << 2 << "a…";
    QTest::newRow("cyrillic") << "Очень длинное название" << 12 << "Очень длинн…";
    QTest::newRow("cyrillic at blank") << "Кольцо генезиса девяносто" << 18 << "Кольцо генезиса…";
    // Each note is one character but two UTF-16 units.
    QTest::newRow("astral fits") << "🎵🎵🎵🎵🎵" << 5 << "🎵🎵🎵🎵🎵";
    QTest::newRow("astral cut") << "🎵🎵🎵🎵🎵🎵" << 5 << "🎵🎵🎵🎵…";
    // The blank after "ab" is at position 8 in characters but 13 in UTF-16 units. Mixing the two
    // counts would put the cut in the wrong place.
    QTest::newRow("blank position in characters") << "🎵🎵🎵🎵🎵 ab cd" << 10 << "🎵🎵🎵🎵🎵 ab…";
}

void BSUtilTest::shorten()
{
    QFETCH(QString, text);
    QFETCH(int, limit);
    QFETCH(QString, expected);
    QCOMPARE(BSUtil::shorten(text, limit), expected);
}

void BSUtilTest::shorten_never_exceeds_limit()
{
    // The samples mix runs of blanks, brackets, Cyrillic, and characters outside the 16-bit range.
    // The last one starts with half a surrogate pair, which must count as one character and not
    // upset the cut.
    const QStringList texts{
        "The quick brown fox jumps over the lazy dog",
        "Ringed Genesis [90°/360°][R]",
        "Кольцо генезиса  девяносто   градусов",
        "🎵 ab 🎵🎵 cd 🎵🎵🎵 ef 🎵🎵🎵🎵",
        "a b c d e f g h i j k l m n o p",
        QString(QChar(0xD83C)) + "lone surrogate and more text",
    };
    for (const QString& text : texts) {
        // Starts at 2 because smaller limits return the whole text, which would break the length
        // check. Going up to 40 reaches both outcomes: the 28-character sample is cut up to 27 and
        // returned whole from 28 on.
        for (int limit = 2; limit <= 40; ++limit) {
            const QString cut = BSUtil::shorten(text, limit);
            QVERIFY2(code_points(cut) <= limit, qPrintable(cut));
            // An ellipsis is required exactly when the trimmed text is too long; otherwise the
            // result must be the trimmed text itself, inner blanks included.
            if (code_points(text.trimmed()) > limit)
                QVERIFY2(cut.endsWith(u'…'), qPrintable(cut));
            else
                QCOMPARE(cut, text.trimmed());
        }
    }
}

// Creates a QCoreApplication without any GUI, so the tests need no display. The .moc include below
// is needed because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(BSUtilTest)
#include "bs_util_test.moc"
