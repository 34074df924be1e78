/*
 * Pins down how a track's title and artists are matched against maps, from text to ordered
 * results. The early tests cover normalising, transliterating and comparing strings; the middle
 * ones cover search queries, the weighted score, the verdict and the popularity order; the last
 * ones run candidates and ranked over whole lists. Maps are built from JSON, and most ordering
 * tests use entries with scores set by hand, so a rule can be tried at its edge without finding
 * text that yields the number. Computed scores are compared exactly, so expected values are
 * written as the fractions they come from.
 */
#include "import/bs_matcher.h"
#include "catalogue/bs_models.h"
#include "support/test_main.h"

#include <QJsonArray>
#include <QJsonObject>

using BSMatcher::Entry;
using BSModels::MapPtr;

namespace {

// Filled by position in braces, as in {"1a", "Gruppa Krovi", "Kino", 3}, so the order of the
// fields matters and a new one belongs at the end. Fields left out keep their defaults.
struct MapShape {
    QString id;
    QString song;
    QString author;
    qint64 votes = 0;
    double rating = 0.5;
    QStringList diffs = {QStringLiteral("Expert")};
    bool automapper = false;
};

// All votes become upvotes, and the rating is stored as the score in stats. A label without @ gets
// no characteristic member, and the map then offers it as a Standard difficulty.
MapPtr make_map(const MapShape& shape)
{
    QJsonArray diffs;
    for (const QString& label : shape.diffs) {
        // "Expert@Lawless" puts the difficulty under another characteristic.
        const QStringList parts = label.split(u'@');
        QJsonObject diff{{"difficulty", parts.value(0)}};
        if (parts.size() > 1)
            diff.insert("characteristic", parts[1]);
        diffs.append(diff);
    }
    const QJsonObject raw{
        {"id", shape.id},
        {"automapper", shape.automapper},
        {"metadata", QJsonObject{{"songName", shape.song}, {"songAuthorName", shape.author}}},
        {"stats", QJsonObject{{"upvotes", shape.votes}, {"downvotes", 0}, {"score", shape.rating}}},
        {"versions", QJsonArray{QJsonObject{{"hash", shape.id + "hash"}, {"diffs", diffs}}}},
    };
    return BSModels::Map::from_dict(raw);
}

// Sets the three scores directly instead of calling score, so they need not agree with its
// weighting. The id also serves as song name, and the verdict and analog fields keep their
// defaults.
Entry make_entry(const QString& id, double score, double title, double artist, qint64 votes,
                 const QStringList& diffs = {QStringLiteral("Expert")}, double rating = 0.5)
{
    Entry entry;
    entry.score = score;
    entry.title_score = title;
    entry.artist_score = artist;
    entry.map = make_map({id, id, QString(), votes, rating, diffs});
    return entry;
}

// Turns a result into one string such as "B,A,C", so a single comparison checks order, length and
// membership, and a failure prints the whole order.
QString ids(const QList<Entry>& entries)
{
    QStringList out;
    for (const Entry& entry : entries)
        out.append(entry.map ? entry.map->id : QStringLiteral("-"));
    return out.join(u',');
}

// Doubles must come out bit for bit, so no fuzzy comparison.
#define VERIFY_SAME(actual, expected)                                                            \
    do {                                                                                         \
        const double a_ = (actual);                                                              \
        const double e_ = (expected);                                                            \
        QVERIFY2(a_ == e_, qPrintable(QString::asprintf("%.17g != %.17g", a_, e_)));             \
    } while (false)

}  // namespace

// The class has no fields, and each test builds its own maps and entries, so the tests do not
// depend on one another's order.
class BSMatcherTest : public QObject {
    Q_OBJECT

private slots:
    void normalize_data();
    void normalize();
    void translit_data();
    void translit();
    void similarity_data();
    void similarity();
    void code_points_data();
    void code_points();
    void queries_data();
    void queries();
    void score_transliterates();
    void score_keeps_translit_blanks();
    void score_weights_and_automapper();
    void score_without_metadata();
    void verdict_data();
    void verdict();
    void covers_difficulties();
    void more_popular_data();
    void more_popular();
    void order_is_selection_not_stable();
    void most_popular_takes_earliest_on_tie();
    void dedupe_by_id();
    void candidates_example();
    void candidates_from_maps();
    void candidates_edges();
    void analog_ordering();
    void ranked_ordering();
    void track_from_records();
};

void BSMatcherTest::normalize_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    // Bracketed parts are removed with their contents, and "feat." cuts off everything after it.
    QTest::newRow("brackets and feat") << "Numb (Remastered 2017) [Live] feat. Someone" << "numb";
    QTest::newRow("yo and em dash") << "Ёлка — Прованс" << "елка прованс";
    // Remastered disappears only with its brackets, as in the first row. After a dash it is
    // ordinary text and stays, and the apostrophe becomes a blank.
    QTest::newRow("remastered is kept") << "Don't Stop Me Now - Remastered 2011"
                                        << "don t stop me now remastered 2011";
    // The accented letter is outside the letters that are kept, so it becomes a blank, which is
    // then trimmed at the end.
    QTest::newRow("accented letter") << "Beyoncé" << "beyonc";
    QTest::newRow("radio edit") << "Radio Edit" << "";
    QTest::newRow("prod inside word") << "Prodigy" << "prodigy";
    // Word boundaries look at Latin letters, digits and underscore only. A Cyrillic letter before
    // "remix" therefore counts as a boundary, and the word is cut.
    QTest::newRow("cyrillic boundary") << "жremix" << "ж";
    QTest::newRow("ft after word") << "Song ft. Other" << "song";
    QTest::newRow("ft inside word") << "Soft Cell" << "soft cell";
    // The cut is made at whichever cut word comes first in the text, here Remix, and the rest goes
    // with it.
    QTest::newRow("first cut word wins") << "Intro (x) Remix feat. Y" << "intro";
    QTest::newRow("sped up") << "Song - Sped Up Version" << "song";
    QTest::newRow("slowed in brackets") << "Song [Slowed + Reverb]" << "song";
    // The underscore joins "feat" to "x" while cut words are looked for, so nothing is cut; only
    // afterwards does it become a blank.
    QTest::newRow("underscore joins word") << "feat_x" << "feat x";
    QTest::newRow("digit joins word") << "remix2 Mix" << "remix2 mix";
    // Without a closing bracket nothing is removed as a pair. The bracket becomes a blank and the
    // word after it stays.
    QTest::newRow("unclosed bracket") << "Song (Live" << "song live";
    // Removal runs from the first opening bracket to the first closing one, taking "(b (c)". What
    // is left is d and a stray bracket that turns into a blank.
    QTest::newRow("brackets do not nest") << "a (b (c) d) e" << "a d e";
    // Only the Russian alphabet is kept, so the Ukrainian letter splits the word in two.
    QTest::newRow("other cyrillic letters") << "Київ" << "ки в";
    QTest::newRow("upper cyrillic") << "ГРУППА КРОВИ" << "группа крови";
    QTest::newRow("emoji separator") << "Hello🎵World" << "hello world";
    QTest::newRow("blanks collapse") << "  a \t\n b  " << "a b";
    QTest::newRow("empty") << "" << "";
}

void BSMatcherTest::normalize()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(BSMatcher::normalize(text), expected);
}

void BSMatcherTest::translit_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("sch") << "щука" << "schuka";
    QTest::newRow("hard sign dropped") << "Объятия" << "obyatiya";
    QTest::newRow("yo") << "Ёж" << "ezh";
    QTest::newRow("mixed scripts") << "Кино 2 Ü" << "kino 2 ü";
    // Both signs map to nothing while the blanks around them stay, leaving two at the end. The
    // scoring test further down depends on this.
    QTest::newRow("signs leave blanks") << "кино ъ ь" << "kino  ";
    QTest::newRow("other letters stay") << "їжак" << "їzhak";
    QTest::newRow("emoji stays") << "я🎵" << "ya🎵";
    // Several letters share a result: е, ё and э all give e, and й and ы both give y. The mapping
    // therefore cannot be reversed.
    QTest::newRow("whole alphabet")
        << "абвгдеёжзийклмнопрстуфхцчшщъыьэюя"
        << "abvgdeezhziyklmnoprstufhtschshschyeyuya";
}

void BSMatcherTest::translit()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(BSMatcher::translit(text), expected);
}

// similarity takes the largest of four measures: edit ratio, bigram dice, 0.9 when one text
// contains the other, and word overlap. The ratio and dice columns show which of them decides a
// row.
void BSMatcherTest::similarity_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<double>("ratio");
    QTest::addColumn<double>("dice");
    QTest::addColumn<double>("expected");
    // One missing letter out of 8 gives 0.875. The bigrams number 7 and 6 with 5 in common, so
    // dice is 10/13, about 0.77, and loses.
    QTest::newRow("one edit") << "believer" << "beliver" << 1.0 - 1.0 / 8 << 10.0 / 13 << 0.875;
    QTest::newRow("substring") << "thunder" << "thunderstruck" << 1.0 - 6.0 / 13 << 2.0 * 6 / 18
                               << 0.9;
    // Repeated bigrams count: the blank followed by t occurs twice in the first text. That makes
    // 12 and 13 bigrams with 9 shared, so 18/25 = 0.72, ahead of the word overlap of 2/3.
    QTest::newRow("bigrams win") << "one two three" << "two three four" << 1.0 - 9.0 / 14
                                 << 0.72 << 0.72;
    // Word overlap counts the words of b that occur in a. Here both y of b count, giving 2, which
    // is divided by the 3 words of b and the 2 of a and then averaged: about 0.83.
    QTest::newRow("word repeats of b count") << "x y" << "y y z" << 1.0 - 3.0 / 5 << 2.0 / 6
                                             << (2.0 / 3 + 2.0 / 2) * 0.5;
    // The same texts swapped: only one word of b occurs in a, so the result is (1/3 + 1/2) / 2,
    // about 0.42. similarity is therefore not symmetric, and the order of its arguments matters.
    QTest::newRow("word repeats of a do not") << "y y z" << "x y" << 1.0 - 3.0 / 5 << 2.0 / 6
                                              << (1.0 / 3 + 1.0 / 2) * 0.5;
    QTest::newRow("suffix word") << "believer" << "believer remix" << 1.0 - 6.0 / 14
                                 << 2.0 * 7 / 20 << 0.9;
    // Only the blank in the middle agrees, so 11 of 12 characters change. This is why scoring also
    // has to compare transliterated text.
    QTest::newRow("scripts differ") << "группа крови" << "gruppa krovi" << 1.0 - 11.0 / 12 << 0.0
                                    << 1.0 - 11.0 / 12;
    // Three words of b match the single word of a, so the average is (3/3 + 3/1) / 2 = 2 and has
    // to be limited to 1. A text of one character has no bigrams, hence the dice of 0.
    QTest::newRow("overlap above one is clamped") << "y" << "y y y" << 1.0 - 4.0 / 5 << 0.0
                                                  << 1.0;
    QTest::newRow("equal") << "kino" << "kino" << 1.0 << 1.0 << 1.0;
    QTest::newRow("empty") << "" << "kino" << 0.0 << 0.0 << 0.0;
    // Two texts of blanks have no words to compare, but one contains the other, and that alone
    // gives 0.9.
    QTest::newRow("blanks only") << " " << "  " << 1.0 - 1.0 / 2 << 0.0 << 0.9;
}

void BSMatcherTest::similarity()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(double, ratio);
    QFETCH(double, dice);
    QFETCH(double, expected);
    // With an empty side only dice and similarity are checked, and both must be 0; the ratio given
    // in that row is not compared.
    if (!a.isEmpty() && !b.isEmpty())
        VERIFY_SAME(BSMatcher::edit_ratio(a, b), ratio);
    VERIFY_SAME(BSMatcher::dice(a, b), dice);
    VERIFY_SAME(BSMatcher::similarity(a, b), expected);
}

void BSMatcherTest::code_points_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<int>("distance");
    QTest::addColumn<double>("ratio");
    QTest::addColumn<double>("dice");
    QTest::addColumn<double>("similarity");
    // Emoji are two UTF-16 units each; counted in units every figure here would differ.
    QTest::newRow("shared surrogate") << "😀" << "😁" << 1 << 0.0 << 0.0 << 0.0;
    QTest::newRow("emoji then letter") << "🎵a" << "🎵b" << 1 << 0.5 << 0.0 << 0.5;
    // Three code points against two make 2 bigrams and 1, with one shared, so dice is 2/3.
    // Containment then lifts the similarity to 0.9.
    QTest::newRow("repeated emoji") << "😀😀😀" << "😀😀" << 1 << 1.0 - 1.0 / 3 << 2.0 / 3
                                    << 0.9;
    QTest::newRow("astral letters") << "𝔸𝔹ℂ" << "𝔸𝔹𝔻" << 1 << 1.0 - 1.0 / 3 << 2.0 / 4
                                    << 1.0 - 1.0 / 3;
    QTest::newRow("classic") << "kitten" << "sitting" << 3 << 1.0 - 3.0 / 7 << 2.0 * 2 / 11
                             << 1.0 - 3.0 / 7;
    // A surrogate without its partner counts as one character of its own, so removing it is a
    // single edit.
    QTest::newRow("lone surrogate") << QString(QChar(0xD83D)) + "a" << "a" << 1 << 0.5 << 0.0
                                    << 0.9;
}

void BSMatcherTest::code_points()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(int, distance);
    QFETCH(double, ratio);
    QFETCH(double, dice);
    QFETCH(double, similarity);
    QCOMPARE(BSMatcher::levenshtein(a, b), distance);
    // Unlike similarity, the edit distance must come out the same both ways round.
    QCOMPARE(BSMatcher::levenshtein(b, a), distance);
    VERIFY_SAME(BSMatcher::edit_ratio(a, b), ratio);
    VERIFY_SAME(BSMatcher::dice(a, b), dice);
    VERIFY_SAME(BSMatcher::similarity(a, b), similarity);
}

void BSMatcherTest::queries_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QStringList>("expected");
    // The whole title comes first, then the parts before and after the separator, then the
    // transliterated whole, and last a shortened form.
    QTest::newRow("head and tail")
        << "Кино - Группа крови"
        << QStringList{"кино группа крови", "кино", "группа крови", "kino gruppa krovi",
                       "кино группа"};
    QTest::newRow("long cyrillic")
        << "Ничего на свете лучше нету"
        << QStringList{"ничего на свете лучше нету", "nichego na svete luchshe netu",
                       "nichego na svete luchshe", "ничего на свете", "ничего на",
                       "nichego na svete"};
    // A separator after a single character does not split the title: neither "a" nor "b c" is
    // asked for. The last query is just the first two words. Two characters before the separator,
    // as in "AB - CD" below, are enough for a split.
    QTest::newRow("separator at position 1") << "A - B - C" << QStringList{"a b c", "a b"};
    QTest::newRow("emoji is one character") << "🎵 - Song" << QStringList{"song"};
    QTest::newRow("separator at position 2") << "AB - CD" << QStringList{"ab cd", "ab", "cd"};
    QTest::newRow("en dash after missing hyphen")
        << "Numb – Live" << QStringList{"numb live", "numb", "live"};
    // The hyphen is tried before the slash, although the slash stands earlier in the text, so the
    // head is "aa bb" and not "aa".
    QTest::newRow("first separator in list order wins")
        << "Aa / Bb - Cc" << QStringList{"aa bb cc", "aa bb", "cc"};
    // Words are dropped from the end until two are left. The transliteration of Latin text is the
    // same text, and it is not listed twice.
    QTest::newRow("long latin")
        << "Never Gonna Give You Up"
        << QStringList{"never gonna give you up", "never gonna give you", "never gonna give",
                       "never gonna"};
    // When normalising leaves nothing there are no queries at all, rather than one empty query.
    QTest::newRow("cut word only") << "Remix" << QStringList{};
    QTest::newRow("empty") << "" << QStringList{};
}

void BSMatcherTest::queries()
{
    QFETCH(QString, title);
    QFETCH(QStringList, expected);
    // The artist is the same in each row and appears in no expected list: the queries come from
    // the title alone.
    QCOMPARE(BSMatcher::queries(BSMatcher::Track(title, "Some Artist")), expected);
}

void BSMatcherTest::score_transliterates()
{
    const BSMatcher::Track track(QStringLiteral("Группа крови"), QStringLiteral("Кино"));
    const MapPtr map = make_map({"1a", "Gruppa Krovi", "Kino", 3});
    // These two checks show that the texts hardly agree as written, 1/12 and 0, so the full scores
    // below can come only from comparing the transliterated forms.
    VERIFY_SAME(BSMatcher::similarity("группа крови", "gruppa krovi"), 1.0 - 11.0 / 12);
    VERIFY_SAME(BSMatcher::similarity("кино", "kino"), 0.0);
    const Entry entry = BSMatcher::score(track, map);
    VERIFY_SAME(entry.title_score, 1.0);
    VERIFY_SAME(entry.artist_score, 1.0);
    VERIFY_SAME(entry.score, 1.0);
    QCOMPARE(entry.map, map);
    QVERIFY(!entry.automapper);
    QVERIFY(!entry.analog.has_value());
}

void BSMatcherTest::score_keeps_translit_blanks()
{
    // "кино ъ групп" transliterates to "kino  grupp" with two blanks; normalised
    // again it would score 18/19 against "kino gruppa" instead of the bigram 0.9.
    const Entry entry = BSMatcher::score(BSMatcher::Track("Кино ъ групп", ""),
                                         make_map({"2b", "Kino Gruppa", ""}));
    // Each side has 10 bigrams and 9 are shared, so dice is 18/20. The empty artist scores 0 and
    // its quarter of the weight is lost rather than given to the title, leaving 0.675.
    VERIFY_SAME(entry.title_score, 0.9);
    VERIFY_SAME(entry.artist_score, 0.0);
    VERIFY_SAME(entry.score, 0.9 * 0.75);
}

void BSMatcherTest::score_weights_and_automapper()
{
    const BSMatcher::Track track("Believer", "Imagine Dragons");
    const Entry plain = BSMatcher::score(track, make_map({"3c", "Beliver", "Imagine Dragons"}));
    VERIFY_SAME(plain.title_score, 0.875);
    VERIFY_SAME(plain.artist_score, 1.0);
    // The title weighs three quarters and the artist one quarter: 0.65625 + 0.25 = 0.90625.
    VERIFY_SAME(plain.score, 0.875 * 0.75 + 1.0 * 0.25);

    // Normalising removes the brackets and the guest artist, so both parts match fully. The factor
    // 0.6 then applies to the total alone, and title_score stays at 1.
    MapShape shape{"3d", "Believer (Remix) [Expert+]", "imagine dragons ft. Lil Wayne"};
    shape.automapper = true;
    const Entry automapped = BSMatcher::score(track, make_map(shape));
    QVERIFY(automapped.automapper);
    VERIFY_SAME(automapped.title_score, 1.0);
    VERIFY_SAME(automapped.score, (1.0 * 0.75 + 1.0 * 0.25) * 0.6);
}

void BSMatcherTest::score_without_metadata()
{
    const MapPtr map = BSModels::Map::from_dict(QJsonObject{{"id", "4e"}});
    // Removes the metadata explicitly, so score really meets a map without it; such a map scores
    // 0, and so does a null one.
    map->metadata.reset();
    const Entry entry = BSMatcher::score(BSMatcher::Track("Numb", "Linkin Park"), map);
    VERIFY_SAME(entry.score, 0.0);
    const Entry none = BSMatcher::score(BSMatcher::Track("Numb", "Linkin Park"), nullptr);
    VERIFY_SAME(none.score, 0.0);
}

// The limits follow the percentage p: exact needs a title of at least p and an artist of at least
// p - 25, similar needs a title of at least p - 15. At 85 that is 0.85, 0.60 and 0.70. The
// percentage is first held between 50 and 100, so 40 gives 0.50, 0.25 and 0.35.
void BSMatcherTest::verdict_data()
{
    QTest::addColumn<double>("title");
    QTest::addColumn<double>("artist");
    QTest::addColumn<int>("percent");
    QTest::addColumn<bool>("automapper");
    QTest::addColumn<QString>("expected");
    // The artist cannot lift a title into a better verdict, but a weak artist turns an exact match
    // into a similar one.
    QTest::newRow("artist never saves") << 1.0 << 0.0 << 85 << false << "similar";
    QTest::newRow("title short of limit") << 0.8 << 1.0 << 85 << false << "similar";
    QTest::newRow("title at similar edge") << 0.7 << 0.0 << 85 << false << "similar";
    QTest::newRow("title below similar") << 0.6999 << 1.0 << 85 << false << "none";
    QTest::newRow("artist at edge") << 1.0 << 0.6 << 85 << false << "exact";
    QTest::newRow("artist below edge") << 1.0 << 0.5999 << 85 << false << "similar";
    // An automapped map is still exact at 85 when title and artist match fully, but a title of
    // 0.99 already makes it similar.
    QTest::newRow("automapper full") << 1.0 << 1.0 << 85 << true << "exact";
    QTest::newRow("automapper 0.99") << 0.99 << 1.0 << 85 << true << "similar";
    QTest::newRow("40 acts as 50") << 0.5 << 0.25 << 40 << false << "exact";
    QTest::newRow("40 acts as 50, artist") << 0.5 << 0.2499 << 40 << false << "similar";
    QTest::newRow("40 acts as 50, title") << 0.3499 << 1.0 << 40 << false << "none";
    QTest::newRow("120 acts as 100") << 1.0 << 0.75 << 120 << false << "exact";
    QTest::newRow("120 acts as 100, title") << 0.9999 << 1.0 << 120 << false << "similar";
    QTest::newRow("120 acts as 100, none") << 0.8499 << 1.0 << 120 << false << "none";
}

void BSMatcherTest::verdict()
{
    QFETCH(double, title);
    QFETCH(double, artist);
    QFETCH(int, percent);
    QFETCH(bool, automapper);
    QFETCH(QString, expected);
    QCOMPARE(BSMatcher::verdict_name(BSMatcher::verdict_for_parts(title, artist, percent, automapper)), expected);
    // Also converts the name back, so the names and the enum values have to stay in step.
    QCOMPARE(BSMatcher::verdict_from_name(expected), BSMatcher::verdict_for_parts(title, artist, percent, automapper));
}

void BSMatcherTest::covers_difficulties()
{
    const MapPtr map = make_map({"5f", "x", "y", 0, 0.5, {"Hard", "Expert@Lawless"}});
    // A null map covers nothing, not even an empty request, while a real map satisfies an empty
    // request.
    QVERIFY(!BSMatcher::covers_difficulties(nullptr, {}));
    QVERIFY(BSMatcher::covers_difficulties(map, {}));
    // One matching difficulty is enough: Hard is there and Easy is not.
    QVERIFY(BSMatcher::covers_difficulties(map, {"Easy", "Hard"}));
    // Only Standard labels are bare, so another characteristic never matches.
    QVERIFY(!BSMatcher::covers_difficulties(map, {"Expert"}));
    QVERIFY(BSMatcher::covers_difficulties(map, {"Expert (Lawless)"}));
}

// Votes decide first, then the rating, then the score. Each row sets the later values against the
// earlier one, so a wrong order of comparison shows.
void BSMatcherTest::more_popular_data()
{
    QTest::addColumn<qint64>("votes_x");
    QTest::addColumn<double>("rating_x");
    QTest::addColumn<double>("score_x");
    QTest::addColumn<qint64>("votes_y");
    QTest::addColumn<double>("rating_y");
    QTest::addColumn<double>("score_y");
    QTest::addColumn<bool>("expected");
    QTest::newRow("votes first") << qint64(10) << 0.1 << 0.1 << qint64(9) << 0.9 << 0.9 << true;
    QTest::newRow("fewer votes") << qint64(9) << 0.9 << 0.9 << qint64(10) << 0.1 << 0.1 << false;
    QTest::newRow("rating next") << qint64(5) << 0.8 << 0.1 << qint64(5) << 0.7 << 0.9 << true;
    // Ratings 0.000001 apart count as equal, so the score decides and the first entry loses. In
    // the next row they are 0.00002 apart and the rating decides.
    QTest::newRow("ratings nearly equal") << qint64(5) << 0.800001 << 0.5 << qint64(5) << 0.8
                                          << 0.6 << false;
    QTest::newRow("ratings just apart") << qint64(5) << 0.80002 << 0.5 << qint64(5) << 0.8
                                        << 0.6 << true;
    // The tolerance grows with the values: a difference of 0.0005 near 100 is a tie, though a far
    // smaller one near 0.8 was not.
    QTest::newRow("large rating tolerance") << qint64(5) << 100.0005 << 0.5 << qint64(5)
                                            << 100.0 << 0.6 << false;
    QTest::newRow("score breaks tie") << qint64(5) << 0.8 << 0.6 << qint64(5) << 0.8 << 0.5
                                      << true;
    // The comparison is strict, so equal entries give false and neither comes before the other.
    QTest::newRow("equal is not more") << qint64(5) << 0.8 << 0.6 << qint64(5) << 0.8 << 0.6
                                       << false;
}

void BSMatcherTest::more_popular()
{
    QFETCH(qint64, votes_x);
    QFETCH(double, rating_x);
    QFETCH(double, score_x);
    QFETCH(qint64, votes_y);
    QFETCH(double, rating_y);
    QFETCH(double, score_y);
    QFETCH(bool, expected);
    const Entry x = make_entry("x", score_x, 0, 0, votes_x, {}, rating_x);
    const Entry y = make_entry("y", score_y, 0, 0, votes_y, {}, rating_y);
    QCOMPARE(BSMatcher::_more_popular(x, y), expected);
}

void BSMatcherTest::order_is_selection_not_stable()
{
    // A and B tie; swapping C into the front moves A behind B, which a stable
    // sort would not do.
    QList<Entry> entries{make_entry("A", 0.5, 0, 0, 1), make_entry("B", 0.5, 0, 0, 1),
                         make_entry("C", 0.5, 0, 0, 2)};
    BSMatcher::_order(entries, BSMatcher::_more_popular);
    QCOMPARE(ids(entries), QStringLiteral("C,B,A"));

    // The best entry, d, swaps places with a, which lands at the end. The others tie, so no
    // further swap happens and the result is d,b,c,a.
    QList<Entry> four{make_entry("a", 0.5, 0, 0, 1), make_entry("b", 0.5, 0, 0, 1),
                      make_entry("c", 0.5, 0, 0, 1), make_entry("d", 0.5, 0, 0, 2)};
    BSMatcher::_order(four, BSMatcher::_more_popular);
    QCOMPARE(ids(four), QStringLiteral("d,b,c,a"));
}

void BSMatcherTest::most_popular_takes_earliest_on_tie()
{
    const QList<Entry> entries{make_entry("p", 0.5, 0, 0, 1), make_entry("q", 0.5, 0, 0, 4),
                               make_entry("r", 0.5, 0, 0, 4)};
    // The result is an index into the entries, and a tie goes to whichever index is listed first:
    // q and r both have 4 votes, so {0, 1, 2} gives 1 and {2, 1} gives 2. An empty list gives -1.
    QCOMPARE(BSMatcher::_most_popular(entries, {0, 1, 2}), qsizetype(1));
    QCOMPARE(BSMatcher::_most_popular(entries, {2, 1}), qsizetype(2));
    QCOMPARE(BSMatcher::_most_popular(entries, {}), qsizetype(-1));
}

void BSMatcherTest::dedupe_by_id()
{
    const BSMatcher::Track track("Believer", "Imagine Dragons");
    const MapPtr weak = make_map({"dup", "Beliver", "Nobody"});
    const MapPtr other = make_map({"other", "Believer", "Imagine Dragons"});
    const MapPtr strong = make_map({"dup", "Believer", "Imagine Dragons"});
    const MapPtr weak_again = make_map({"dup", "Something", "Else"});
    // Same content as strong in a separate map, to show that a later copy must score strictly
    // higher to replace the one kept.
    const MapPtr strong_twin = make_map({"dup", "Believer", "Imagine Dragons"});

    const QList<Entry> entries =
        BSMatcher::_score_all(track, {weak, nullptr, other, strong, weak_again, strong_twin});
    QCOMPARE(entries.size(), 2);
    QCOMPARE(ids(entries), QStringLiteral("dup,other"));
    // The stronger copy took the first copy's place; neither the weaker nor the
    // equal one after it replaced it.
    QCOMPARE(entries[0].map, strong);
    VERIFY_SAME(entries[0].score, 1.0);
}

void BSMatcherTest::candidates_example()
{
    // A and B are 0.01 apart and form the leading pool, where votes decide. C is too far below on
    // score and follows as an analog, in spite of having the most votes.
    const Entry a = make_entry("A", 0.95, 0.95, 0.95, 10, {"Expert", "Hard"});
    const Entry b = make_entry("B", 0.94, 0.94, 0.94, 50, {"Hard"});
    const Entry c = make_entry("C", 0.80, 0.80, 0.30, 100, {"Hard"});

    QList<Entry> any = BSMatcher::_candidates_from({a, b, c}, {});
    QCOMPARE(ids(any), QStringLiteral("B,A,C"));
    QVERIFY(!any[0].analog.has_value());
    QVERIFY(!any[1].analog.has_value());
    // True marks a similar title by a different artist, here an artist score of 0.30. Entries of
    // the leading pool carry no value at all.
    QCOMPARE(any[2].analog, std::optional<bool>(true));

    // Only A in the pool has Expert, so it passes B although B has more votes.
    QList<Entry> expert = BSMatcher::_candidates_from({a, b, c}, {"Expert"});
    QCOMPARE(ids(expert), QStringLiteral("A,B,C"));

    // No pool map offers the ticked difficulty: popularity decides alone.
    QList<Entry> easy = BSMatcher::_candidates_from({a, b, c}, {"Easy"});
    QCOMPARE(ids(easy), QStringLiteral("B,A,C"));
}

void BSMatcherTest::candidates_from_maps()
{
    const BSMatcher::Track track("Believer", "Imagine Dragons");
    // The second map's artist lacks one letter: 13 shared bigrams give 26/27, so its score is
    // about 0.991 and it stays in the pool. "same song" has its artist contained in the longer
    // name, 0.9, which makes 0.975 and falls just outside. Thunder is dropped because its title is
    // too different, whatever its votes.
    const QList<MapPtr> maps{
        make_map({"exact", "Believer", "Imagine Dragons", 10}),
        make_map({"popular", "Believer", "Imagine Dragon", 90}),
        make_map({"cover", "Beliver", "Some Band", 500}),
        make_map({"unrelated", "Thunder", "Imagine Dragons", 1000}),
        make_map({"same song", "Believer (Nightcore)", "Imagine Dragons Cover", 5}),
    };
    const QList<Entry> result = BSMatcher::candidates(track, maps);
    QCOMPARE(ids(result), QStringLiteral("popular,exact,same song,cover"));
    VERIFY_SAME(result[1].score, 1.0);
    QVERIFY(result[0].score >= 1.0 - BSMatcher::POPULAR_GAP);
    QCOMPARE(result[2].analog, std::optional<bool>(false));
    QCOMPARE(result[3].analog, std::optional<bool>(true));
}

void BSMatcherTest::candidates_edges()
{
    // With no maps, or none but null ones, the result is empty and no best entry is looked for.
    QVERIFY(BSMatcher::candidates(BSMatcher::Track("a", "b"), {}).isEmpty());
    QVERIFY(BSMatcher::candidates(BSMatcher::Track("a", "b"), {nullptr, nullptr}).isEmpty());

    // A pool of one and only weak others: nothing but the best survives.
    const QList<Entry> single = BSMatcher::_candidates_from(
        {make_entry("low", 0.3, 0.69, 0.9, 999), make_entry("top", 0.5, 0.5, 0.5, 0)}, {});
    // The best entry stays even with a title of 0.5, while the other needs 0.70 and has 0.69, so
    // its 999 votes do not help.
    QCOMPARE(ids(single), QStringLiteral("top"));

    // Scores within the gap on both sides of the line.
    const QList<Entry> edge = BSMatcher::_candidates_from(
        {make_entry("best", 0.9, 0.9, 0.9, 1), make_entry("in", 0.9 - 0.02, 0.9, 0.9, 2),
         make_entry("out", 0.879, 0.9, 0.9, 3)},
        {});
    QCOMPARE(ids(edge), QStringLiteral("in,best,out"));
}

void BSMatcherTest::analog_ordering()
{
    const Entry top = make_entry("top", 1.0, 1.0, 1.0, 0);
    const Entry close_popular = make_entry("p", 0.5, 0.80, 0.2, 50, {"Hard"});
    const Entry close_title = make_entry("t", 0.5, 0.81, 0.6, 5, {"Hard"});
    const Entry far_title = make_entry("f", 0.5, 0.90, 0.2, 1, {"Hard"});
    const Entry covering = make_entry("c", 0.5, 0.70, 0.2, 0, {"Expert"});

    // A clearly better title leads, so f at 0.90 comes first with a single vote. p and t are only
    // 0.01 apart, which counts as a tie, and p wins with 50 votes against 5. c is admitted at
    // exactly 0.70.
    const QList<Entry> any =
        BSMatcher::_candidates_from({top, close_popular, close_title, far_title, covering}, {});
    QCOMPARE(ids(any), QStringLiteral("top,f,p,t,c"));
    // t has an artist score of 0.6 and counts as the same artist, but that does not move it ahead
    // of p.
    QCOMPARE(any[3].analog, std::optional<bool>(false));

    // Offering a ticked difficulty outweighs the title among analogs, so c moves from last place
    // to directly behind the top.
    const QList<Entry> expert = BSMatcher::_candidates_from(
        {top, close_popular, close_title, far_title, covering}, {"Expert"});
    QCOMPARE(ids(expert), QStringLiteral("top,c,f,p,t"));
}

void BSMatcherTest::ranked_ordering()
{
    const BSMatcher::Track track("Believer", "Imagine Dragons");
    // The first two maps differ only in votes, so their scores are equal. The automapped one
    // matches fully, but its score is reduced to 0.6.
    const QList<MapPtr> maps{
        make_map({"similar-high", "Believer", "Nobody Famous", 100, 0.5, {"Hard"}}),
        make_map({"similar-popular", "Believer", "Nobody Famous", 500, 0.5, {"Hard"}}),
        make_map({"none", "Thunder", "Imagine Dragons", 1000}),
        make_map({"exact-low", "Believer", "Imagine Dragons", 0, 0.5, {"Hard"}, true}),
        make_map({"similar-covering", "Beliver", "Nobody", 0, 0.5, {"Expert"}}),
    };
    const QList<Entry> any = BSMatcher::ranked(track, maps);
    QCOMPARE(ids(any), QStringLiteral("exact-low,similar-popular,similar-high,similar-covering"));
    QCOMPARE(any[0].verdict, BSMatcher::Verdict::Exact);
    QCOMPARE(any[1].verdict, BSMatcher::Verdict::Similar);
    // The verdict is compared before the score: the exact map leads although its own score is
    // lower.
    QVERIFY(any[0].score < any[1].score);
    // Without ticked difficulties no entry is marked as covering, although covers_difficulties
    // answers true for an empty request.
    QVERIFY(!any[3].covering);

    // Covering decides only within one verdict. The exact map has no Expert and still leads, while
    // the covering map rises to the front of the similar ones despite its lower score.
    const QList<Entry> expert = BSMatcher::ranked(track, maps, 85, {"Expert"});
    QCOMPARE(ids(expert),
             QStringLiteral("exact-low,similar-covering,similar-popular,similar-high"));
    QVERIFY(expert[1].covering);
    QVERIFY(!expert[2].covering);

    // At 100 the automapper's 85 is only similar, so the score decides.
    const QList<Entry> strict = BSMatcher::ranked(track, maps, 100);
    QCOMPARE(ids(strict),
             QStringLiteral("similar-popular,similar-high,similar-covering,exact-low"));
    QCOMPARE(strict[3].verdict, BSMatcher::Verdict::Similar);
}

void BSMatcherTest::track_from_records()
{
    // Unknown members are ignored, and the artists stay one string that is not split at the comma.
    const BSMatcher::Track from_json(QJsonObject{{"title", "T"}, {"artists", "A, B"}, {"x", 1}});
    QCOMPARE(from_json.title, QStringLiteral("T"));
    QCOMPARE(from_json.artists, QStringLiteral("A, B"));
    // The same record can come as a variant map; a missing artists member leaves the field empty.
    const BSMatcher::Track from_variant(QVariantMap{{"title", "T2"}});
    QCOMPARE(from_variant.title, QStringLiteral("T2"));
    QVERIFY(from_variant.artists.isEmpty());
}

QTEST_GUILESS_MAIN(BSMatcherTest)
#include "bs_matcher_test.moc"
