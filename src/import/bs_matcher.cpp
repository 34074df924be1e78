/*
 * Scores catalogue maps against a track by comparing normalised titles and artists, then orders
 * the results. Each pair of texts is compared as it is and transliterated, and the best of several
 * measures counts. Scored entries then take one of two paths: candidates puts one popular choice
 * among the near-best first and the others behind it, while ranked gives verdicts, drops the
 * entries with None and sorts the rest. queries is separate from scoring and makes search texts
 * from a track's title.
 */
#include "import/bs_matcher.h"

#include "net/json.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string_view>

namespace BSMatcher {

namespace {

// Titles are short: a fixed stack buffer serves them, the heap only longer texts.
template <typename T, qsizetype N>
class Buffer {
public:
    // The capacity is fixed here and append() does not check it, so a caller has to ask for the
    // largest count it can reach. Up to N elements live inside the object, more on the heap.
    explicit Buffer(qsizetype capacity)
    {
        if (capacity > N) {
            m_heap.reset(new T[size_t(capacity)]);
            m_data = m_heap.get();
        }
    }
    // m_data may point into the object's own array; a plain copy would point into the array of the
    // other object.
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;

    void append(T value) { m_data[m_size++] = value; }
    T& operator[](qsizetype i) { return m_data[i]; }
    const T& operator[](qsizetype i) const { return m_data[i]; }
    T* begin() { return m_data; }
    T* end() { return m_data + m_size; }
    const T* begin() const { return m_data; }
    const T* end() const { return m_data + m_size; }
    const T* data() const { return m_data; }
    qsizetype size() const { return m_size; }

private:
    T m_local[N];
    std::unique_ptr<T[]> m_heap;
    T* m_data = m_local;
    qsizetype m_size = 0;
};

constexpr qsizetype SHORT = 128;

// A text as Unicode code points; a lone surrogate stays one character of its own.
class CodePoints : public Buffer<char32_t, SHORT> {
public:
    // A text never has more code points than UTF-16 units, so its size is enough capacity.
    explicit CodePoints(const QString& text) : Buffer(text.size())
    {
        const qsizetype n = text.size();
        const char16_t* p = reinterpret_cast<const char16_t*>(text.constData());
        for (qsizetype i = 0; i < n; ++i) {
            const char16_t c = p[i];
            if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(p[i + 1])) {
                append(QChar::surrogateToUcs4(c, p[i + 1]));
                ++i;
            } else {
                append(c);
            }
        }
    }
    // The view points into this object and must not outlive it. The same goes for the words cut
    // from it.
    std::u32string_view view() const { return {data(), size_t(size())}; }
};

using Bigrams = Buffer<quint64, SHORT>;
using Words = Buffer<std::u32string_view, SHORT / 2>;

// Pairs surrogates by the same rule as CodePoints, without storing the characters.
qsizetype code_point_count(QStringView text)
{
    qsizetype count = 0;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        if (text[i].isHighSurrogate() && i + 1 < n && text[i + 1].isLowSurrogate())
            ++i;
        ++count;
    }
    return count;
}

// Levenshtein distance with one row of the table.
qsizetype lev(const char32_t* a, qsizetype la, const char32_t* b, qsizetype lb)
{
    // A shared prefix or suffix never changes the distance.
    while (la > 0 && lb > 0 && *a == *b) {
        ++a;
        ++b;
        --la;
        --lb;
    }
    while (la > 0 && lb > 0 && a[la - 1] == b[lb - 1]) {
        --la;
        --lb;
    }
    // The distance is the same in both directions, so the shorter text can set the length of the
    // row.
    if (la < lb) {
        std::swap(a, b);
        std::swap(la, lb);
    }
    // Nothing is left of the shorter text, so each remaining character costs one step: "abc" and
    // "abcd" end here with 1.
    if (lb == 0)
        return la;
    // Before the first round, row[j] is the cost of making the first j characters of b out of
    // nothing.
    Buffer<qint32, SHORT> row(lb + 1);
    for (qsizetype j = 0; j <= lb; ++j)
        row.append(qint32(j));
    for (qsizetype i = 1; i <= la; ++i) {
        const char32_t ca = a[i - 1];
        // `diagonal` holds the value of the previous round one column to the left. It has to be
        // saved because the row is overwritten in place.
        qint32 diagonal = row[0];
        qint32 left = qint32(i);
        row[0] = left;
        for (qsizetype j = 1; j <= lb; ++j) {
            const qint32 above = row[j];
            const qint32 step = std::min(above, left) + 1;
            const qint32 replace = diagonal + (ca == b[j - 1] ? 0 : 1);
            left = std::min(step, replace);
            row[j] = left;
            // The old value of this column is the diagonal of the next one.
            diagonal = above;
        }
    }
    return row[lb];
}

// "kitten" and "sitting" are 3 steps apart and the longer has 7 characters, so the ratio is 1 -
// 3/7, about 0.57. Two empty texts count as equal, which also avoids a division by zero.
double ratio_of(const CodePoints& a, const CodePoints& b)
{
    const qsizetype longest = std::max(a.size(), b.size());
    if (longest == 0)
        return 1.0;
    const qsizetype distance = lev(a.data(), a.size(), b.data(), b.size());
    return 1.0 - double(distance) / double(longest);
}

// The first character goes into the upper 32 bits, so comparing two numbers compares the pairs in
// order. `out` needs room for one element less than the text has characters.
void bigrams_of(const CodePoints& text, Bigrams& out)
{
    for (qsizetype i = 0; i + 1 < text.size(); ++i)
        out.append((quint64(text[i]) << 32) | quint64(text[i + 1]));
    std::sort(out.begin(), out.end());
}

// Twice the shared pairs over all pairs. "night" and "nacht" have 4 pairs each and share only
// "ht": 2 * 1 / 8 = 0.25.
double dice_of(const CodePoints& a, const CodePoints& b)
{
    // A text of one character has no pairs, so even two equal ones give 0 here.
    if (a.size() < 2 || b.size() < 2)
        return 0.0;
    Bigrams pa(a.size() - 1);
    Bigrams pb(b.size() - 1);
    bigrams_of(a, pa);
    bigrams_of(b, pb);
    // Both sorted: walk them side by side, adding the smaller count of each shared pair.
    qsizetype common = 0;
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < pa.size() && j < pb.size()) {
        if (pa[i] < pb[j]) {
            ++i;
        } else if (pb[j] < pa[i]) {
            ++j;
        } else {
            const quint64 pair = pa[i];
            qsizetype ca = 0;
            qsizetype cb = 0;
            while (i < pa.size() && pa[i] == pair) {
                ++i;
                ++ca;
            }
            while (j < pb.size() && pb[j] == pair) {
                ++j;
                ++cb;
            }
            common += std::min(ca, cb);
        }
    }
    return 2.0 * double(common) / double((a.size() - 1) + (b.size() - 1));
}

void words_of(const CodePoints& text, Words& out)
{
    const std::u32string_view all = text.view();
    size_t start = 0;
    // The last round may start right at the end of the text; it adds nothing and moves `start`
    // past the end, which stops the loop.
    while (start <= all.size()) {
        size_t end = all.find(U' ', start);
        if (end == std::u32string_view::npos)
            end = all.size();
        // Skips the empty pieces between neighbouring blanks.
        if (end > start)
            out.append(all.substr(start, end - start));
        start = end + 1;
    }
}

// Distinct words of a against all words of b, repeats of b counted.
double word_overlap(const CodePoints& a, const CodePoints& b)
{
    // Words have at least one blank between them, so "a b c" with 5 characters reaches the limit
    // of 5 / 2 + 1 = 3.
    Words wa(a.size() / 2 + 1);
    Words wb(b.size() / 2 + 1);
    words_of(a, wa);
    words_of(b, wb);
    Words distinct(wa.size());
    for (const auto& w : wa) {
        if (std::find(distinct.begin(), distinct.end(), w) == distinct.end())
            distinct.append(w);
    }
    const qsizetype s = distinct.size();
    const qsizetype n = wb.size();
    // Texts of blanks alone have no words to compare.
    if (s == 0 || n == 0)
        return 0.0;
    qsizetype common = 0;
    for (const auto& w : wb) {
        if (std::find(distinct.begin(), distinct.end(), w) != distinct.end())
            ++common;
    }
    const qsizetype u = s + n - common;
    // The mean of the share in all words and the share in the shorter side. "one more time"
    // against "one more time live" has 3 in common: (3/4 + 3/3) / 2 = 0.875. Repeats in b can push
    // this above 1: "go" against "go go go" gives 3.
    return (double(common) / double(u) + double(common) / double(std::min(s, n))) * 0.5;
}

bool contains(const CodePoints& hay, const CodePoints& needle)
{
    return hay.view().find(needle.view()) != std::u32string_view::npos;
}

// Takes the highest of the measures, so one good match is enough. An empty text gives 0 even
// against another empty one, so two unknown artists do not count as a match.
double similarity_of(const QString& a, const QString& b)
{
    if (a.isEmpty() || b.isEmpty())
        return 0.0;
    if (a == b)
        return 1.0;
    const CodePoints ca(a);
    const CodePoints cb(b);
    double r = ratio_of(ca, cb);
    r = std::max(r, word_overlap(ca, cb));
    // A text found inside the other gets at least 0.9, even when it is only part of a word.
    if (contains(ca, cb) || contains(cb, ca))
        r = std::max(r, 0.9);
    r = std::max(r, dice_of(ca, cb));
    // Needed because word_overlap can exceed 1 when words repeat.
    return std::clamp(r, 0.0, 1.0);
}

// Latin text per code unit from а (U+0430) to ё (U+0451); null outside.
struct TranslitTable {
    const char* latin[0x22] = {};
    constexpr TranslitTable()
    {
        for (const auto& pair : TRANSLIT)
            latin[pair.letter - 0x430] = pair.latin;
    }
};
// Filled at compile time, where a letter outside the table's range would stop the build.
constexpr TranslitTable TRANSLIT_TABLE;

const char* latin_of(char16_t c)
{
    return c >= 0x430 && c <= 0x451 ? TRANSLIT_TABLE.latin[c - 0x430] : nullptr;
}

// A track's texts, normalised once for all maps of one answer.
struct Prepared {
    QString title;
    QString artists;
    QString title_latin;
    QString artists_latin;

    // Members are initialised in the order of their declaration: `title` and `artists` have to
    // stay above the Latin forms made from them.
    explicit Prepared(const Track& track)
        : title(normalize(track.title)), artists(normalize(track.artists)),
          title_latin(translit(title)), artists_latin(translit(artists))
    {
    }
};

// A null map, or one without metadata, leaves the song and author empty, so both part scores are
// 0.
Entry score_prepared(const Prepared& track, const BSModels::MapPtr& map)
{
    Entry entry;
    entry.map = map;
    QString song;
    QString author;
    if (map) {
        entry.automapper = map->automapper;
        if (map->metadata) {
            song = normalize(map->metadata->song_name);
            author = normalize(map->metadata->song_author_name);
        }
    }
    // The transliterated texts are compared as they are: blanks left by ъ and ь count.
    entry.title_score = std::max(similarity_of(track.title, song),
                                 similarity_of(track.title_latin, translit(song)));
    entry.artist_score = std::max(similarity_of(track.artists, author),
                                  similarity_of(track.artists_latin, translit(author)));
    // A title score of 0.9 and an artist score of 0.5 give 0.675 + 0.125 = 0.8; for an automapper
    // map that falls to 0.48.
    entry.score = entry.title_score * 0.75 + entry.artist_score * 0.25;
    if (entry.automapper)
        entry.score = entry.score * 0.6;
    return entry;
}

// Gives one entry per map id. A better score replaces the entry in its first position, and on a
// tie the earlier one stays. Null maps are skipped, which is why the lookup may read the id of
// every stored entry.
QList<Entry> score_all(const Prepared& track, const QList<BSModels::MapPtr>& maps)
{
    QList<Entry> entries;
    entries.reserve(maps.size());
    for (const auto& map : maps) {
        if (!map)
            continue;
        Entry entry = score_prepared(track, map);
        auto same = std::find_if(entries.begin(), entries.end(),
                                 [&](const Entry& e) { return e.map->id == map->id; });
        if (same == entries.end())
            entries.append(std::move(entry));
        else if (entry.score > same->score)
            *same = std::move(entry);
    }
    return entries;
}

// With no difficulties asked for, nothing is marked, although covers_difficulties answers true for
// an empty list.
void mark_covering(QList<Entry>& entries, const QStringList& difficulties)
{
    for (auto& entry : entries)
        entry.covering = !difficulties.isEmpty() && covers_difficulties(entry.map, difficulties);
}

bool analog_better(const Entry& x, const Entry& y)
{
    // covering is false on both sides when no difficulty is ticked.
    if (x.covering != y.covering)
        return x.covering;
    // Titles within POPULAR_GAP count as equal and popularity decides. Such a tolerance is not
    // transitive, so this comparison belongs in _order and not in std::sort.
    if (std::abs(x.title_score - y.title_score) > POPULAR_GAP)
        return x.title_score > y.title_score;
    return _more_popular(x, y);
}

// An Exact verdict comes before everything else, then covering the difficulties, then a clear lead
// in score, and last popularity.
bool ranked_better(const Entry& x, const Entry& y)
{
    const bool x_exact = x.verdict == Verdict::Exact;
    const bool y_exact = y.verdict == Verdict::Exact;
    if (x_exact != y_exact)
        return x_exact;
    if (x.covering != y.covering)
        return x.covering;
    if (std::abs(x.score - y.score) > POPULAR_GAP)
        return x.score > y.score;
    return _more_popular(x, y);
}

}  // namespace

Track::Track(const QJsonObject& record)
    : title(Json::text(record, QStringLiteral("title"))),
      artists(Json::text(record, QStringLiteral("artists")))
{
}

Track::Track(const QVariantMap& record)
    : title(record.value(QStringLiteral("title")).toString()),
      artists(record.value(QStringLiteral("artists")).toString())
{
}

// Reduces a text to lower-case words of digits, a-z and Cyrillic а-я. Bracketed parts go, and so
// does everything from the first marker such as "feat" or "remix": "Song (Live) feat. X" becomes
// "song". A text that starts with a marker becomes empty.
QString normalize(const QString& text)
{
    static const QRegularExpression parens(QStringLiteral("\\([^)]*\\)"));
    static const QRegularExpression brackets(QStringLiteral("\\[[^\\]]*\\]"));
    // Word characters are ASCII only here, so a Cyrillic neighbour is a boundary.
    static const QRegularExpression cut(QStringLiteral(
        "(?<![A-Za-z0-9_])(?:feat|ft|prod|remix|version|radio edit|sped up|slowed)(?![A-Za-z0-9_])"));

    QString s = text.toLower();
    // ё lies outside the range kept below and would otherwise split its word in two.
    s.replace(u'ё', u'е');
    if (s.contains(u'('))
        s.replace(parens, QStringLiteral(" "));
    if (s.contains(u'['))
        s.replace(brackets, QStringLiteral(" "));
    const QRegularExpressionMatch m = cut.match(s);
    if (m.hasMatch()) {
        s.truncate(m.capturedStart());
        s.append(u' ');
    }
    // Every run of other characters becomes one blank; none at either end.
    QString out(s.size(), Qt::Uninitialized);
    QChar* o = out.data();
    qsizetype n = 0;
    bool gap = false;
    for (const QChar c : std::as_const(s)) {
        const char16_t u = c.unicode();
        if ((u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'z') || (u >= 0x430 && u <= 0x44F)) {
            // A blank is written only before a kept character and stands for at least one dropped
            // one, so `n` cannot pass the size of `s`.
            if (gap && n > 0)
                o[n++] = u' ';
            o[n++] = c;
            gap = false;
        } else {
            gap = true;
        }
    }
    out.truncate(n);
    return out;
}

QString translit(const QString& text)
{
    const QString lower = text.toLower();
    qsizetype first = 0;
    while (first < lower.size() && !latin_of(lower[first].unicode()))
        ++first;
    // Nothing to transliterate, so the lower-case text is the result.
    if (first == lower.size())
        return lower;
    QString out;
    // One letter may become several, so there is room for half as much again; the string still
    // grows if that is not enough.
    out.reserve(lower.size() + lower.size() / 2);
    out.append(QStringView(lower).left(first));
    for (qsizetype i = first; i < lower.size(); ++i) {
        const QChar c = lower[i];
        if (const char* latin = latin_of(c.unicode()))
            out.append(QLatin1StringView(latin));
        else
            out.append(c);
    }
    return out;
}

double similarity(const QString& a, const QString& b)
{
    return similarity_of(a, b);
}

// Compares the texts as given; normalising them is up to the caller.
double dice(const QString& a, const QString& b)
{
    const CodePoints ca(a);
    const CodePoints cb(b);
    return dice_of(ca, cb);
}

double edit_ratio(const QString& a, const QString& b)
{
    const CodePoints ca(a);
    const CodePoints cb(b);
    return ratio_of(ca, cb);
}

int levenshtein(const QString& a, const QString& b)
{
    const CodePoints ca(a);
    const CodePoints cb(b);
    return int(lev(ca.data(), ca.size(), cb.data(), cb.size()));
}

// Builds the texts from the title alone: the whole one first, then the parts around a separator,
// the Latin form and shortened forms. "Artist - Song" gives "artist song", "artist" and "song".
QStringList queries(const Track& track)
{
    const QString& raw = track.title;
    QStringList out;
    // Drops empty texts and repeats, so a text keeps its first position in the list.
    const auto add = [&out](const QString& text) {
        if (!text.isEmpty() && !out.contains(text))
            out.append(text);
    };
    // `count` must not exceed the number of words; the size checks at the calls below see to that.
    const auto first_words = [](const QStringList& words, qsizetype count) {
        return QStringList(words.cbegin(), words.cbegin() + count).join(u' ');
    };

    const QString n = normalize(raw);
    add(n);

    static const QString splitters[] = {
        QStringLiteral(" - "), QStringLiteral(" \u2013 "), QStringLiteral(" \u2014 "),
        QStringLiteral(" / "), QStringLiteral(" | "),
    };
    // The separators are tried in the order of the list, not by their place in the title, and only
    // the first one that fits splits it. With a single character in front of it a separator is
    // passed over and the next one is tried.
    for (const QString& sep : splitters) {
        const qsizetype at = raw.indexOf(sep);
        // Positions count characters, so an emoji before the separator is one.
        if (at < 0 || code_point_count(QStringView(raw).left(at)) <= 1)
            continue;
        add(normalize(raw.left(at)));
        add(normalize(raw.mid(at + sep.size())));
        break;
    }

    const QString latin = normalize(translit(n));
    if (latin != n)
        add(latin);

    const QStringList latin_words = latin.split(u' ', Qt::SkipEmptyParts);
    const QStringList words = n.split(u' ', Qt::SkipEmptyParts);
    // Each shortened form needs more words than it keeps, or it would repeat the whole title. Five
    // Latin words give the first four, three and two; the last step then finds its three already
    // listed.
    if (latin_words.size() > 4)
        add(first_words(latin_words, 4));
    if (words.size() > 3)
        add(first_words(words, 3));
    if (words.size() > 2)
        add(first_words(words, 2));
    if (latin_words.size() > 3)
        add(first_words(latin_words, 3));
    return out;
}

// Normalises the track anew on each call; candidates and ranked do that once for the whole list.
Entry score(const Track& track, const BSModels::MapPtr& map)
{
    return score_prepared(Prepared(track), map);
}

QString verdict_name(Verdict verdict)
{
    switch (verdict) {
    case Verdict::Exact:
        return QStringLiteral("exact");
    case Verdict::Similar:
        return QStringLiteral("similar");
    case Verdict::None:
        return QStringLiteral("none");
    case Verdict::New:
        break;
    }
    return QStringLiteral("new");
}

// Goes through verdict_name, so the spellings exist in one place. The match is case-sensitive, and
// a new verdict has to be added to this list to be found.
std::optional<Verdict> verdict_from_name(const QString& name)
{
    for (const Verdict verdict : {Verdict::New, Verdict::Exact, Verdict::Similar, Verdict::None})
        if (name == verdict_name(verdict))
            return verdict;
    return std::nullopt;
}

// Works on the part scores, not on the combined score and its 0.6 factor. An automapper title of
// 0.9 counts as 76.5, so at 80 percent it is not Exact. The artist matters for Exact only; Similar
// looks at the title alone.
Verdict verdict_for_parts(double title_score, double artist_score, int percent, bool automapper)
{
    const int limit = std::clamp(percent, 50, 100);
    double title = title_score * 100;
    if (automapper)
        title = title * 0.85;
    const double artist = artist_score * 100;
    if (title >= limit && artist >= limit - ARTIST_MARGIN)
        return Verdict::Exact;
    if (title >= limit - SIMILAR_MARGIN)
        return Verdict::Similar;
    return Verdict::None;
}

// One of the wanted names is enough, spelled exactly alike. A null map covers nothing, even when
// no difficulty is wanted.
bool covers_difficulties(const BSModels::MapPtr& map, const QStringList& difficulties)
{
    if (!map)
        return false;
    if (difficulties.isEmpty())
        return true;
    const QStringList names = map->difficulty_names();
    return std::any_of(names.cbegin(), names.cend(),
                       [&](const QString& name) { return difficulties.contains(name); });
}

// Votes decide first, then the rating, then the score; a missing map counts as zero in the first
// two.
bool _more_popular(const Entry& x, const Entry& y)
{
    const qint64 vx = x.map ? x.map->votes() : 0;
    const qint64 vy = y.map ? y.map->votes() : 0;
    if (vx != vy)
        return vx > vy;
    const double rx = x.map ? x.map->rating_score() : 0.0;
    const double ry = y.map ? y.map->rating_score() : 0.0;
    // Ratings this close count as equal, so that rounding noise does not decide ahead of the
    // score.
    if (!(std::abs(rx - ry) < 0.00001 * std::max(1.0, std::abs(rx))))
        return rx > ry;
    return x.score > y.score;
}

// A selection sort, because these comparisons use tolerances: x may tie with y and y with z while
// x beats z. std::sort requires a strict weak ordering and has undefined behaviour without one;
// this loop ends and stays within the list whatever `better` answers.
void _order(QList<Entry>& entries, Better better)
{
    const qsizetype n = entries.size();
    for (qsizetype i = 0; i < n; ++i) {
        qsizetype best = i;
        for (qsizetype j = i + 1; j < n; ++j) {
            if (better(entries[j], entries[best]))
                best = j;
        }
        if (best != i)
            entries.swapItemsAt(i, best);
    }
}

// Returns a position in `entries`, not in `positions`, and -1 when there are none to choose from.
qsizetype _most_popular(const QList<Entry>& entries, const QList<qsizetype>& positions)
{
    qsizetype taken = -1;
    for (const qsizetype p : positions) {
        if (taken < 0 || _more_popular(entries[p], entries[taken]))
            taken = p;
    }
    return taken;
}

QList<Entry> _score_all(const Track& track, const QList<BSModels::MapPtr>& maps)
{
    return score_all(Prepared(track), maps);
}

// Splits the entries into a pool close to the best score and analogs with a good title; the rest
// are dropped. The result is the chosen entry, then the remaining pool, then the analogs.
QList<Entry> _candidates_from(QList<Entry> entries, const QStringList& difficulties)
{
    if (entries.isEmpty())
        return {};
    double best = entries.first().score;
    for (const auto& entry : entries)
        best = std::max(best, entry.score);

    mark_covering(entries, difficulties);
    QList<Entry> pool;
    QList<Entry> analogs;
    for (auto& entry : entries) {
        // The entry with the best score passes this itself, so the pool is not empty and a choice
        // exists further down.
        if (entry.score >= best - POPULAR_GAP)
            pool.append(std::move(entry));
        else if (entry.title_score >= ANALOG_TITLE)
            analogs.append(std::move(entry));
    }

    QList<qsizetype> everyone;
    QList<qsizetype> covering;
    for (qsizetype i = 0; i < pool.size(); ++i) {
        everyone.append(i);
        if (pool[i].covering)
            covering.append(i);
    }
    qsizetype chosen = -1;
    if (!difficulties.isEmpty())
        chosen = _most_popular(pool, covering);
    // Taken when no difficulties were asked for or nothing in the pool covers them.
    if (chosen < 0)
        chosen = _most_popular(pool, everyone);

    QList<Entry> others;
    for (qsizetype i = 0; i < pool.size(); ++i) {
        if (i != chosen)
            others.append(pool[i]);
    }
    _order(others, _more_popular);

    // Only a weak artist score sets the flag; an entry with a good artist stays in this group
    // without it.
    for (auto& entry : analogs)
        entry.analog = entry.artist_score < ANALOG_ARTIST;
    _order(analogs, analog_better);

    QList<Entry> result;
    result.reserve(1 + others.size() + analogs.size());
    result.append(pool[chosen]);
    result.append(others);
    result.append(analogs);
    return result;
}

// Unlike _candidates_from, this can return an empty list for non-empty input, namely when every
// verdict is None.
QList<Entry> _ranked_from(QList<Entry> entries, int percent, const QStringList& difficulties)
{
    QList<Entry> kept;
    for (auto& entry : entries) {
        entry.verdict = verdict_for_parts(entry.title_score, entry.artist_score, percent,
                                          entry.automapper);
        if (entry.verdict == Verdict::None)
            continue;
        entry.covering = !difficulties.isEmpty() && covers_difficulties(entry.map, difficulties);
        kept.append(std::move(entry));
    }
    // Comes after the loop because ranked_better reads the verdict and the covering mark set
    // there.
    _order(kept, ranked_better);
    return kept;
}

QList<Entry> candidates(const Track& track, const QList<BSModels::MapPtr>& maps,
                        const QStringList& difficulties)
{
    return _candidates_from(score_all(Prepared(track), maps), difficulties);
}

QList<Entry> ranked(const Track& track, const QList<BSModels::MapPtr>& maps, int percent,
                    const QStringList& difficulties)
{
    return _ranked_from(score_all(Prepared(track), maps), percent, difficulties);
}

}  // namespace BSMatcher
