#pragma once

#include "catalogue/bs_models.h"

#include <QList>
#include <QMetaType>
#include <QString>

#include <optional>

// The screens a request can open. The root tabs are created once and then
// only hidden and shown; the others are cards pushed on a stack.
enum class Target { SEARCH, MAP, AUTHOR, YANDEX, BOOKMARKS, LIBRARY, DOWNLOADS, SETTINGS, ABOUT };

// What a screen is opened with. Each target reads its own fields only; a
// default value opens the screen as it comes.
struct NavParams {
    // MAP: the map to show.
    BSModels::MapPtr map;
    // AUTHOR: the mapper's id and the name to show until the profile arrives.
    qint64 user_id = 0;
    QString user_name;
    // SEARCH: a text search to run instead of the remembered one.
    std::optional<QString> query;
    // SETTINGS: bring the account section into view.
    bool focus_account = false;

    static NavParams for_map(const BSModels::MapPtr& map);
    static NavParams for_author(qint64 user_id, const QString& user_name);
    static NavParams for_query(const QString& query);
    static NavParams for_account();

    bool is_empty() const;
};

namespace Navigation {

// The tabs of the navigation row, in its order.
const QList<Target>& root_targets();
bool is_root(Target target);
// The lower-case id a target has on the command line and in the log.
QString name(Target target);
std::optional<Target> from_name(const QString& name);

}  // namespace Navigation

Q_DECLARE_METATYPE(Target)
Q_DECLARE_METATYPE(NavParams)
