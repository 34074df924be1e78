#include "account/bookmarks_store.h"

#include "files/safe_file.h"
#include "net/json.h"

#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTimeZone>

#include <algorithm>

using BSModels::MapPtr;

namespace {

const QString K_ITEMS = QStringLiteral("items");
const QString K_VERSION = QStringLiteral("version");
const QString K_ADDED = QStringLiteral("added");
const QString K_MAP = QStringLiteral("map");
const QString K_NAME = QStringLiteral("name");

enum class Read { MISSING, OK, DAMAGED };

// The file's items, or why there are none. Reads at most max_bytes, and only
// a regular file: a FIFO or a link in its place is damage, never waited on.
Read read_items(const QString& path, qint64 max_bytes, QJsonObject* items)
{
    const SafeFile::Read file = SafeFile::read(path, max_bytes);
    if (file.status == SafeFile::Status::Missing)
        return Read::MISSING;
    if (!file.ok())
        return Read::DAMAGED;
    const std::optional<QJsonValue> parsed = Json::parse(file.data);
    if (!parsed || !parsed->isObject())
        return Read::DAMAGED;
    const QJsonValue found = parsed->toObject().value(K_ITEMS);
    if (!found.isObject())
        return Read::DAMAGED;
    *items = found.toObject();
    return Read::OK;
}

}  // namespace

QString BookmarksStore::FILE_PATH()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/bookmarks.json");
}

BookmarksStore::BookmarksStore(QObject* parent, QString path, Clock clock)
    : QObject(parent), _path(path.isEmpty() ? FILE_PATH() : std::move(path)), _clock(std::move(clock))
{
}

void BookmarksStore::set_clock(Clock clock)
{
    _clock = std::move(clock);
}

QDateTime BookmarksStore::_now() const
{
    return (_clock ? _clock() : QDateTime::currentDateTimeUtc()).toTimeZone(QTimeZone::utc());
}

void BookmarksStore::load_from_disk()
{
    _items = QJsonObject();
    _order.clear();
    QJsonObject items;
    switch (read_items(_path, _max_bytes, &items)) {
    case Read::MISSING:
        break;
    case Read::OK:
        _items = items;
        _damaged = false;
        break;
    case Read::DAMAGED:
        // Never overwritten: the next save would lose whatever it still holds.
        _damaged = true;
        _keep_aside();
        break;
    }
    // The file has no order within a second; ids give a stable one.
    for (auto it = _items.constBegin(); it != _items.constEnd(); ++it)
        _order.insert(it.key(), _next_order++);
    Q_EMIT changed();
}

bool BookmarksStore::_keep_aside()
{
    if (!_damaged)
        return true;
    // A FIFO or a dangling link counts as there too: it is moved, not followed.
    if (!QFileInfo(_path).exists() && !QFileInfo(_path).isSymLink()) {
        _damaged = false;
        return true;
    }
    const QString target = Json::keep_aside(_path);
    if (target.isEmpty())
        return false;
    _kept_aside = target;
    _damaged = false;
    return true;
}

bool BookmarksStore::save()
{
    // A damaged file that could not be moved aside yet is not replaced.
    if (!_keep_aside()) {
        _last_save_ok = false;
        return false;
    }
    QJsonObject doc;
    doc.insert(K_ITEMS, _items);
    doc.insert(K_VERSION, VERSION);
    // What is written must load again: the indented form while it fits the
    // bound, else the compact one; a store too large for either is not
    // written at all, and the old file stays.
    QByteArray text = Json::compact(doc);
    if (text.size() > _max_bytes) {
        _last_save_ok = false;
        return false;
    }
    // Indentation adds about half again; a store far from the bound is
    // written indented, as meant for reading.
    if (text.size() * 2 <= _max_bytes) {
        QByteArray indented = Json::pretty(doc);
        if (indented.size() <= _max_bytes)
            text = std::move(indented);
    }
    _last_save_ok = Json::write_file_atomic(_path, text);
    return _last_save_ok;
}

void BookmarksStore::_commit()
{
    save();
    Q_EMIT changed();
}

bool BookmarksStore::has(const QString& id) const
{
    return !id.isEmpty() && _items.contains(id);
}

bool BookmarksStore::toggle(const MapPtr& map)
{
    if (!map || map->id.isEmpty())
        return false;
    if (has(map->id)) {
        remove(map->id);
        return false;
    }
    add(map);
    return true;
}

void BookmarksStore::add(const MapPtr& map)
{
    if (!map || map->id.isEmpty())
        return;
    QJsonObject entry;
    entry.insert(K_ADDED, _now().toString(ADDED_FORMAT));
    entry.insert(K_MAP, map->to_dict());
    entry.insert(K_NAME, map->name);
    _items.insert(map->id, entry);
    _order.insert(map->id, _next_order++);
    _commit();
}

void BookmarksStore::remove(const QString& id)
{
    if (!has(id))
        return;
    _items.remove(id);
    _order.remove(id);
    _commit();
}

int BookmarksStore::remove_many(const QStringList& ids)
{
    int removed = 0;
    for (const QString& id : ids) {
        if (!has(id))
            continue;
        _items.remove(id);
        _order.remove(id);
        ++removed;
    }
    if (removed > 0)
        _commit();
    return removed;
}

void BookmarksStore::clear()
{
    _items = QJsonObject();
    _order.clear();
    _commit();
}

QList<MapPtr> BookmarksStore::maps() const
{
    struct Entry {
        QString added;
        quint64 order;
        QJsonObject map;
    };
    QList<Entry> entries;
    entries.reserve(_items.size());
    for (auto it = _items.constBegin(); it != _items.constEnd(); ++it) {
        const QJsonObject bookmark = it.value().toObject();
        const QJsonValue map = bookmark.value(K_MAP);
        if (!map.isObject() || map.toObject().isEmpty())
            continue;
        entries.append({Json::text(bookmark, K_ADDED), _order.value(it.key()), map.toObject()});
    }
    // The text has a fixed width, so the greater one is the newer.
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        if (a.added != b.added)
            return a.added > b.added;
        return a.order > b.order;
    });
    QList<MapPtr> out;
    out.reserve(entries.size());
    for (const Entry& entry : std::as_const(entries))
        out.append(BSModels::Map::from_dict(entry.map));
    return out;
}
