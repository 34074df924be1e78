/*
 * Builds the parameter sets that screens are opened with, and maps targets to text ids and back.
 * Each for_* factory fills only the fields its target reads and leaves the rest at their defaults,
 * which is_empty() then tests. The name lookups share one table, so both directions agree.
 */
#include "ui/shell/navigation.h"

#include <array>
#include <utility>

NavParams NavParams::for_map(const BSModels::MapPtr& map)
{
    NavParams params;
    params.map = map;
    return params;
}

NavParams NavParams::for_author(qint64 user_id, const QString& user_name)
{
    NavParams params;
    params.user_id = user_id;
    params.user_name = user_name;
    return params;
}

NavParams NavParams::for_query(const QString& query)
{
    NavParams params;
    params.query = query;
    return params;
}

NavParams NavParams::for_account()
{
    NavParams params;
    params.focus_account = true;
    return params;
}

// A query that is present but holds empty text still counts as a parameter, because the optional
// is tested and not its string.
bool NavParams::is_empty() const
{
    return !map && user_id == 0 && user_name.isEmpty() && !query && !focus_account;
}

namespace Navigation {

namespace {

constexpr std::array<std::pair<Target, const char*>, 9> NAMES{{
    {Target::SEARCH, "search"},
    {Target::MAP, "map"},
    {Target::AUTHOR, "author"},
    {Target::YANDEX, "yandex"},
    {Target::BOOKMARKS, "bookmarks"},
    {Target::LIBRARY, "library"},
    {Target::DOWNLOADS, "downloads"},
    {Target::SETTINGS, "settings"},
    {Target::ABOUT, "about"},
}};

}  // namespace

const QList<Target>& root_targets()
{
    static const QList<Target> roots{Target::SEARCH, Target::YANDEX, Target::BOOKMARKS, Target::LIBRARY,
                                     Target::DOWNLOADS, Target::SETTINGS};
    return roots;
}

bool is_root(Target target)
{
    return root_targets().contains(target);
}

QString name(Target target)
{
    for (const auto& [known, text] : NAMES) {
        if (known == target)
            return QLatin1String(text);
    }
    return QString();
}

// The match is exact and case-sensitive: "map" gives Target::MAP, while "Map" or an unknown id
// gives nullopt.
std::optional<Target> from_name(const QString& name)
{
    for (const auto& [known, text] : NAMES) {
        if (name == QLatin1String(text))
            return known;
    }
    return std::nullopt;
}

}  // namespace Navigation
