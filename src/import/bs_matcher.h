#pragma once

#include "catalogue/bs_models.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

// Decides which BeatSaver map belongs to a playlist track: normalises texts,
// builds the search queries, scores maps and orders them into candidates.
// Every comparison is on doubles so that orderings and ties come out the same
// on every run and platform.
namespace BSMatcher {

inline constexpr int DEFAULT_PERCENT = 85;
inline constexpr int SIMILAR_MARGIN = 15;
inline constexpr double ARTIST_MARGIN = 25.0;
inline constexpr double ANALOG_TITLE = 0.7;
inline constexpr double ANALOG_ARTIST = 0.5;
inline constexpr double POPULAR_GAP = 0.02;

struct TranslitPair {
    char16_t letter;
    const char* latin;
};

// Lower-case Russian letter to Latin text.
inline constexpr TranslitPair TRANSLIT[] = {
    {u'а', "a"},  {u'б', "b"},   {u'в', "v"},  {u'г', "g"},  {u'д', "d"},  {u'е', "e"},
    {u'ё', "e"},  {u'ж', "zh"},  {u'з', "z"},  {u'и', "i"},  {u'й', "y"},  {u'к', "k"},
    {u'л', "l"},  {u'м', "m"},   {u'н', "n"},  {u'о', "o"},  {u'п', "p"},  {u'р', "r"},
    {u'с', "s"},  {u'т', "t"},   {u'у', "u"},  {u'ф', "f"},  {u'х', "h"},  {u'ц', "ts"},
    {u'ч', "ch"}, {u'ш', "sh"},  {u'щ', "sch"}, {u'ъ', ""},  {u'ы', "y"},  {u'ь', ""},
    {u'э', "e"},  {u'ю', "yu"},  {u'я', "ya"},
};

// How well a map fits a track. New is only ever a track's status (it was
// never scored); the matcher itself gives Exact, Similar or None.
enum class Verdict { New, Exact, Similar, None };

// The texts that stand for them in files: "new", "exact", "similar", "none".
QString verdict_name(Verdict verdict);
// Nothing for any other text.
std::optional<Verdict> verdict_from_name(const QString& name);

// The two texts of a playlist track the matcher looks at. Converts from the
// track records of the readers and the import store ("title", "artists").
struct Track {
    QString title;
    QString artists;

    Track() = default;
    Track(QString title, QString artists) : title(std::move(title)), artists(std::move(artists)) {}
    Track(const QJsonObject& record);  // NOLINT: records convert implicitly
    Track(const QVariantMap& record);  // NOLINT
};

// A map scored against a track. analog is set only on the analogs of
// candidates(); verdict only by ranked(). covering (a difficulty list was
// given and the map offers one of them) is filled in by both lists.
struct Entry {
    double score = 0.0;
    double title_score = 0.0;
    double artist_score = 0.0;
    bool automapper = false;
    BSModels::MapPtr map;
    std::optional<bool> analog;
    std::optional<Verdict> verdict;
    bool covering = false;
};

// Is x better than y, for _order().
using Better = bool (*)(const Entry& x, const Entry& y);

QString normalize(const QString& text);
QString translit(const QString& text);

// Both count in Unicode code points, never in UTF-16 units.
double similarity(const QString& a, const QString& b);
double dice(const QString& a, const QString& b);
double edit_ratio(const QString& a, const QString& b);
int levenshtein(const QString& a, const QString& b);

QStringList queries(const Track& track);
Entry score(const Track& track, const BSModels::MapPtr& map);
Verdict verdict_for_parts(double title_score, double artist_score, int percent, bool automapper = false);

QList<Entry> candidates(const Track& track, const QList<BSModels::MapPtr>& maps,
                        const QStringList& difficulties = {});
QList<Entry> ranked(const Track& track, const QList<BSModels::MapPtr>& maps,
                    int percent = DEFAULT_PERCENT, const QStringList& difficulties = {});
bool covers_difficulties(const BSModels::MapPtr& map, const QStringList& difficulties);

// Internal steps, public so that they can be checked on entries of known scores.
bool _more_popular(const Entry& x, const Entry& y);
// Selection ordering: position by position, the best of the rest is swapped in.
// Ties do not keep their order, which is intended and must not be replaced by
// a library sort.
void _order(QList<Entry>& entries, Better better);
// Index of the most popular entry among those at the given positions; the
// earliest wins a full tie. -1 for no positions.
qsizetype _most_popular(const QList<Entry>& entries, const QList<qsizetype>& positions);
// Scores the present maps in order; a repeated id replaces the earlier entry
// in its place only with a strictly higher score.
QList<Entry> _score_all(const Track& track, const QList<BSModels::MapPtr>& maps);
QList<Entry> _candidates_from(QList<Entry> entries, const QStringList& difficulties);
QList<Entry> _ranked_from(QList<Entry> entries, int percent, const QStringList& difficulties);

}  // namespace BSMatcher
