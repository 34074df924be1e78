/*
 * Carries one set of search filters between three uses: the query sent to the server, the JSON
 * object in the settings and a local check of the maps that come back. A filter at its default is
 * left out of both the query and the JSON, so an untouched set gives an empty one of each. Reading
 * goes the other way: it starts from the defaults and takes over only values that pass its checks.
 * The mod rules live in a list that the constructor fills, and the other methods rely on that list
 * being complete.
 */
#include "catalogue/search_filters.h"

#include "catalogue/bs_util.h"
#include "net/json.h"

#include <algorithm>
#include <cmath>

using BSModels::Mod;

namespace {

// The constructor copies this order into each new set, and equality compares the lists position by
// position. A mod missing here would have no entry, and set_rule would silently ignore it.
const QList<Mod> ALL_MODS{Mod::Chroma, Mod::Noodle, Mod::MappingExtensions, Mod::Cinema, Mod::Vivify};

// The query key of each mod, as the server names them, and the member in the settings.
QString mod_key(Mod mod)
{
    // These keys serve the query and the saved "mods" object alike, so changing one also makes
    // rules saved under the old key unreadable.
    switch (mod) {
    case Mod::Chroma: return QStringLiteral("chroma");
    case Mod::Noodle: return QStringLiteral("noodle");
    case Mod::MappingExtensions: return QStringLiteral("me");
    case Mod::Cinema: return QStringLiteral("cinema");
    case Mod::Vivify: return QStringLiteral("vivify");
    }
    return {};
}

QString leaderboard_key(SearchFilters::Leaderboard board)
{
    // The same text goes into the query and the settings, and from_json finds the value by
    // comparing against it. Any has no text because it is never written.
    switch (board) {
    case SearchFilters::Leaderboard::Ranked: return QStringLiteral("Ranked");
    case SearchFilters::Leaderboard::ScoreSaber: return QStringLiteral("ScoreSaber");
    case SearchFilters::Leaderboard::BeatLeader: return QStringLiteral("BeatLeader");
    case SearchFilters::Leaderboard::Any: break;
    }
    return {};
}

QString number_text(double value)
{
    // The server reads a plain decimal with a full stop.
    return BSUtil::format_fixed(value, std::trunc(value) == value ? 0 : 1);
}

double clamped_nps(double value)
{
    // The finite test must come first, since clamping a NaN would return the NaN. Infinity
    // therefore becomes 0, meaning no bound, and not the maximum; 250 becomes 100 and -3 becomes
    // 0.
    return std::isfinite(value) ? std::clamp(value, 0.0, SearchFilters::NPS_MAX) : 0.0;
}

}  // namespace

SearchFilters::SearchFilters()
{
    // Each mod needs its entry from the start, because set_rule changes entries but never adds
    // one.
    for (Mod mod : ALL_MODS)
        mods.append({mod, ModRule::Any});
}

const QStringList& SearchFilters::CHARACTERISTICS()
{
    // Built on the first call and kept, so the returned reference stays valid. It is also the list
    // of names that from_json accepts.
    static const QStringList names{QStringLiteral("Standard"), QStringLiteral("OneSaber"),
                                   QStringLiteral("NoArrows"), QStringLiteral("360Degree"),
                                   QStringLiteral("90Degree"), QStringLiteral("Lawless"),
                                   QStringLiteral("Lightshow")};
    return names;
}

QString SearchFilters::characteristic_label(const QString& characteristic)
{
    if (characteristic == u"Standard")
        return QStringLiteral("Standard");
    if (characteristic == u"OneSaber")
        return QStringLiteral("One Saber");
    if (characteristic == u"NoArrows")
        return QStringLiteral("No Arrows");
    if (characteristic == u"360Degree")
        return QStringLiteral("360°");
    if (characteristic == u"90Degree")
        return QStringLiteral("90°");
    if (characteristic == u"Lawless")
        return QStringLiteral("Lawless");
    if (characteristic == u"Lightshow")
        return QStringLiteral("Lightshow");
    // Reached by the empty text, which means any characteristic, and by names not known here.
    return QStringLiteral("любой режим");
}

QString SearchFilters::leaderboard_label(Leaderboard board)
{
    switch (board) {
    case Leaderboard::Ranked: return QStringLiteral("ранкед: любой");
    case Leaderboard::ScoreSaber: return QStringLiteral("ранкед: ScoreSaber");
    case Leaderboard::BeatLeader: return QStringLiteral("ранкед: BeatLeader");
    case Leaderboard::Any: break;
    }
    return QStringLiteral("ранкед и нет");
}

QString SearchFilters::mod_short(Mod mod)
{
    switch (mod) {
    case Mod::Chroma: return QStringLiteral("Chroma");
    case Mod::Noodle: return QStringLiteral("Noodle");
    case Mod::MappingExtensions: return QStringLiteral("ME");
    case Mod::Cinema: return QStringLiteral("Cinema");
    case Mod::Vivify: return QStringLiteral("Vivify");
    }
    return {};
}

QString SearchFilters::mod_name(Mod mod)
{
    switch (mod) {
    case Mod::Noodle: return QStringLiteral("Noodle Extensions");
    case Mod::MappingExtensions: return QStringLiteral("Mapping Extensions");
    // The remaining mods have one name for both uses.
    default: return mod_short(mod);
    }
}

SearchFilters::ModRule SearchFilters::rule(Mod mod) const
{
    for (const auto& [which, rule] : mods) {
        if (which == mod)
            return rule;
    }
    // A mod without an entry counts as unrestricted.
    return ModRule::Any;
}

void SearchFilters::set_rule(Mod mod, ModRule value)
{
    for (auto& entry : mods) {
        if (entry.first == mod)
            entry.second = value;
    }
}

int SearchFilters::active_count() const
{
    int count = 0;
    // Both bounds together are one filter: a range from 3 to 8 adds 1, the same as a lower bound
    // alone.
    count += nps_from > 0.0 || nps_to > 0.0 ? 1 : 0;
    count += characteristic.isEmpty() ? 0 : 1;
    count += leaderboard == Leaderboard::Any ? 0 : 1;
    count += curated ? 1 : 0;
    count += verified ? 1 : 0;
    count += automapped ? 1 : 0;
    count += min_rating > 0 ? 1 : 0;
    // Required and Excluded count alike. With a speed range, Chroma required and Cinema excluded,
    // the total is 3.
    for (const auto& entry : mods)
        count += entry.second == ModRule::Any ? 0 : 1;
    return count;
}

BeatSaverAPI::Params SearchFilters::to_params() const
{
    BeatSaverAPI::Params params;
    // Zero stands for no bound, so it is left out and not sent as a limit.
    if (nps_from > 0.0)
        params.append({QStringLiteral("minNps"), number_text(nps_from)});
    if (nps_to > 0.0)
        params.append({QStringLiteral("maxNps"), number_text(nps_to)});
    if (!characteristic.isEmpty())
        params.append({QStringLiteral("characteristic"), characteristic});
    if (leaderboard != Leaderboard::Any)
        params.append({QStringLiteral("leaderboard"), leaderboard_key(leaderboard)});
    if (curated)
        params.append({QStringLiteral("curated"), true});
    if (verified)
        params.append({QStringLiteral("verified"), true});
    // Without the key the server leaves automapped maps out.
    if (automapped)
        params.append({QStringLiteral("automapper"), true});
    // Kept as a percentage but sent as a fraction with two decimals: 85 gives "0.85" and 5 gives
    // "0.05".
    if (min_rating > 0)
        params.append({QStringLiteral("minRating"), BSUtil::format_fixed(min_rating / 100.0, 2)});
    for (const auto& [mod, rule] : mods) {
        // The key has three states: true for required, false for excluded, and absent when the mod
        // does not matter.
        if (rule != ModRule::Any)
            params.append({mod_key(mod), rule == ModRule::Required});
    }
    return params;
}

bool SearchFilters::accepts(const BSModels::Map& map) const
{
    // Only the mod rules and the characteristic are checked again here; the other filters are left
    // to the server's answer.
    for (const auto& [mod, rule] : mods) {
        if (rule == ModRule::Required && !map.needs(mod))
            return false;
        if (rule == ModRule::Excluded && map.needs(mod))
            return false;
    }
    // Without a chosen characteristic the mod rules alone decide, and a map with no version still
    // passes.
    if (characteristic.isEmpty())
        return true;
    const BSModels::VersionPtr version = map.latest_version();
    // Nothing shows that such a map has the characteristic, so it is dropped.
    if (!version)
        return false;
    // One matching difficulty is enough. Case is ignored, and null entries are passed over.
    return std::any_of(version->diffs.begin(), version->diffs.end(), [this](const BSModels::DiffPtr& diff) {
        return diff && diff->characteristic.compare(characteristic, Qt::CaseInsensitive) == 0;
    });
}

QJsonObject SearchFilters::to_json() const
{
    QJsonObject json;
    // The bounds are saved unrounded, unlike in the query: 4.25 is stored as 4.25 though it is
    // sent as "4.2".
    if (nps_from > 0.0)
        json.insert(QStringLiteral("nps_from"), nps_from);
    if (nps_to > 0.0)
        json.insert(QStringLiteral("nps_to"), nps_to);
    if (!characteristic.isEmpty())
        json.insert(QStringLiteral("characteristic"), characteristic);
    if (leaderboard != Leaderboard::Any)
        json.insert(QStringLiteral("leaderboard"), leaderboard_key(leaderboard));
    if (curated)
        json.insert(QStringLiteral("curated"), true);
    if (verified)
        json.insert(QStringLiteral("verified"), true);
    if (automapped)
        json.insert(QStringLiteral("automapped"), true);
    // Saved as the whole percentage, which is what from_json reads back, and not as the query's
    // fraction.
    if (min_rating > 0)
        json.insert(QStringLiteral("min_rating"), min_rating);
    // Rules are gathered in an object of their own, which is added only when it holds something.
    QJsonObject rules;
    for (const auto& [mod, rule] : mods) {
        if (rule != ModRule::Any)
            rules.insert(mod_key(mod), rule == ModRule::Required ? QStringLiteral("required") : QStringLiteral("excluded"));
    }
    if (!rules.isEmpty())
        json.insert(QStringLiteral("mods"), rules);
    return json;
}

SearchFilters SearchFilters::from_json(const QJsonObject& json)
{
    SearchFilters filters;
    filters.nps_from = clamped_nps(Json::number_of(json.value(QStringLiteral("nps_from"))));
    filters.nps_to = clamped_nps(Json::number_of(json.value(QStringLiteral("nps_to"))));
    const QString characteristic = Json::text_of(json.value(QStringLiteral("characteristic")));
    // The match is exact, including case. Another name leaves the field empty, so any
    // characteristic is allowed.
    if (CHARACTERISTICS().contains(characteristic))
        filters.characteristic = characteristic;
    const QString board = Json::text_of(json.value(QStringLiteral("leaderboard")));
    // Any is not among the candidates because its key is empty; a text that matches none leaves
    // the default in place.
    for (Leaderboard candidate : {Leaderboard::Ranked, Leaderboard::ScoreSaber, Leaderboard::BeatLeader}) {
        if (board == leaderboard_key(candidate))
            filters.leaderboard = candidate;
    }
    filters.curated = Json::boolean(json, QStringLiteral("curated"));
    filters.verified = Json::boolean(json, QStringLiteral("verified"));
    filters.automapped = Json::boolean(json, QStringLiteral("automapped"));
    // Clamped while still 64 bits wide, then narrowed. Narrowing first could wrap 4294967346 to
    // 50, where this gives 100.
    filters.min_rating = int(std::clamp<qint64>(Json::integer_of(json.value(QStringLiteral("min_rating"))), 0, 100));
    const QJsonObject rules = Json::object(json, QStringLiteral("mods"));
    // Walks the known mods and not the saved keys, so a key of an unknown mod is ignored. A rule
    // text other than the two below leaves the mod at Any.
    for (Mod mod : ALL_MODS) {
        const QString rule = Json::text_of(rules.value(mod_key(mod)));
        if (rule == u"required")
            filters.set_rule(mod, ModRule::Required);
        else if (rule == u"excluded")
            filters.set_rule(mod, ModRule::Excluded);
    }
    return filters;
}

bool SearchFilters::operator==(const SearchFilters& other) const
{
    // The mod lists compare in order, which works because each set is built in the same order and
    // set_rule keeps it.
    return nps_from == other.nps_from && nps_to == other.nps_to && characteristic == other.characteristic
        && leaderboard == other.leaderboard && curated == other.curated && verified == other.verified
        && automapped == other.automapped && min_rating == other.min_rating && mods == other.mods;
}
