#pragma once

#include "catalogue/beatsaver_api.h"
#include "catalogue/bs_models.h"

#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

// The filters of a map search that BeatSaver applies itself, so that its
// pages stay whole: notes per second, characteristic, leaderboard, curated,
// verified mappers, the mods a map needs (required or ruled out), automapped
// maps and a least rating. Kept in the settings as a JSON object.
struct SearchFilters {
    enum class ModRule { Any, Required, Excluded };
    enum class Leaderboard { Any, Ranked, ScoreSaber, BeatLeader };

    static constexpr double NPS_MAX = 100.0;

    double nps_from = 0.0;  // 0: no lower bound
    double nps_to = 0.0;    // 0: no upper bound
    QString characteristic; // empty: any; else one of CHARACTERISTICS()
    Leaderboard leaderboard = Leaderboard::Any;
    bool curated = false;
    bool verified = false;
    bool automapped = false;  // automapped maps are shown too
    int min_rating = 0;       // percent, 0: any
    QList<QPair<BSModels::Mod, ModRule>> mods;  // one entry per Mod, in Mod order

    SearchFilters();

    // The characteristics the server knows, and how the panel names them.
    static const QStringList& CHARACTERISTICS();
    static QString characteristic_label(const QString& characteristic);
    static QString leaderboard_label(Leaderboard board);
    // The mod's name as chips and the panel show it ("Noodle", "ME", …) and in full.
    static QString mod_short(BSModels::Mod mod);
    static QString mod_name(BSModels::Mod mod);

    ModRule rule(BSModels::Mod mod) const;
    void set_rule(BSModels::Mod mod, ModRule rule);

    // How many filters are on (each mod rule counts).
    int active_count() const;
    bool is_active() const { return active_count() > 0; }

    // Query keys of a text search, in a fixed order; none when nothing is on.
    BeatSaverAPI::Params to_params() const;
    // The facts a map carries that the server was asked to filter on: a map
    // the server let through anyway (an older server, a key it ignores) is
    // not shown.
    bool accepts(const BSModels::Map& map) const;

    QJsonObject to_json() const;
    // Unknown or broken members take their defaults; numbers are kept in range.
    static SearchFilters from_json(const QJsonObject& json);

    bool operator==(const SearchFilters& other) const;
    bool operator!=(const SearchFilters& other) const { return !(*this == other); }
};
