/*
 * Finds installed maps that have another version on BeatSaver, keeps the findings in a state file
 * and replaces the maps through the download manager. check sends the library's hashes in batches
 * to HashLookup and sorts the answers into _updates and _gone, both keyed by the installed hash.
 * update queues a download from such a record, and _on_job_finished drops the record and has the
 * playlists renamed on a pool thread. The object may be destroyed while a coroutine waits, so each
 * co_await is followed by a test of a QPointer before members are touched.
 */
#include "app/map_updates.h"

#include <QFileInfo>
#include <QFutureWatcher>
#include <QJsonArray>
#include <QJsonObject>
#include <QStandardPaths>
#include <QThreadPool>
#include <QTimeZone>

#include <qcoro/qcorofuture.h>

#include "app/game_playlist_library.h"
#include "app/hash_lookup.h"
#include "catalogue/beatsaver_api.h"
#include "import/bplist.h"
#include "library/quest_paths.h"
#include "net/json.h"
#include "net/pool_run.h"

namespace {

// Missing is the normal first start and leaves the state empty; Damaged makes _load set the file
// aside.
enum class LoadState { Read, Missing, Damaged };

}  // namespace

// The order of the tests matters: a skipped check also has asked at 0, and would otherwise be
// reported as having no maps to check.
QString MapUpdates::Report::message() const
{
    if (skipped)
        return QStringLiteral("Обновления уже проверялись сегодня");
    if (asked == 0)
        return error.isEmpty() ? QStringLiteral("Нет карт, которые можно проверить на BeatSaver") : error;
    QString text = updates > 0 ? QStringLiteral("Есть новые версии: %1").arg(updates)
                               : QStringLiteral("Новых версий нет");
    if (gone > 0)
        text += QStringLiteral(", нет на BeatSaver: %1").arg(gone);
    if (!complete)
        text += QStringLiteral(". Проверка не закончена: %1").arg(error.isEmpty() ? QStringLiteral("ошибка сети") : error);
    return text;
}

MapUpdates::MapUpdates(std::shared_ptr<BeatSaverAPI> api, DownloadManager* downloads, LibraryCatalog* library,
                       QObject* parent, const QString& state_file, const QString& playlists_folder)
    : QObject(parent), _api(std::move(api)), _downloads(downloads), _library(library),
      _state_file(!state_file.isEmpty() ? state_file
                                        : QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
                                              + QLatin1Char('/') + FILE_NAME),
      _playlists_folder(playlists_folder.isEmpty() ? Bplist::PLAYLISTS_DIR : playlists_folder)
{
    _load();
    if (_downloads)
        connect(_downloads, &DownloadManager::job_finished, this, &MapUpdates::_on_job_finished);
    if (_library)
        connect(_library, &LibraryCatalog::changed, this, [this] {
            // Library changes start a check only when check_if_due had to put one off; other
            // changes are ignored here.
            if (_waiting_for_hashes)
                check_if_due();
        });
}

void MapUpdates::_load()
{
    const LoadState status = [this] {
        const auto read = Json::read_file(_state_file, FILE_MAX_BYTES);
        if (!read)
            return QFileInfo::exists(_state_file) ? LoadState::Damaged : LoadState::Missing;
        const QJsonObject doc = Json::parse_object(*read);
        // A file of another version is treated as damaged and set aside, not read in part.
        if (doc.value(QStringLiteral("version")).toInt() != FILE_VERSION)
            return LoadState::Damaged;
        QDateTime checked = QDateTime::fromString(doc.value(QStringLiteral("checked")).toString(), Qt::ISODateWithMs);
        // An empty or unreadable time leaves _checked invalid, which due() takes as never checked.
        if (checked.isValid())
            _checked = checked.toUTC();
        for (const QJsonValue& value : doc.value(QStringLiteral("updates")).toArray()) {
            const QJsonObject object = value.toObject();
            Update update;
            update.hash = object.value(QStringLiteral("hash")).toString().toLower();
            update.id = object.value(QStringLiteral("id")).toString();
            update.latest = object.value(QStringLiteral("latest")).toString().toLower();
            update.name = object.value(QStringLiteral("name")).toString();
            // A bad record is skipped by itself and the others are kept. Records read here have no
            // map, so update fetches it when it is needed.
            if (HashLookup::valid(update.hash) && HashLookup::valid(update.latest) && !update.id.isEmpty())
                _updates.insert(update.hash, update);
        }
        for (const QJsonValue& value : doc.value(QStringLiteral("gone")).toArray()) {
            const QString hash = value.toString().toLower();
            if (HashLookup::valid(hash))
                _gone.insert(hash);
        }
        return LoadState::Read;
    }();
    if (status == LoadState::Damaged) {
        // Kept for a look, not used: the next check makes a fresh one.
        Json::keep_aside(_state_file);
        _checked = QDateTime();
        _updates.clear();
        _gone.clear();
    }
}

void MapUpdates::_save()
{
    QJsonArray updates;
    for (const Update& update : std::as_const(_updates))
        updates.append(QJsonObject{{QStringLiteral("hash"), update.hash},
                                   {QStringLiteral("id"), update.id},
                                   {QStringLiteral("latest"), update.latest},
                                   {QStringLiteral("name"), update.name}});
    QStringList gone(_gone.begin(), _gone.end());
    // Sorted, so that the same set of hashes gives the same list in the file.
    gone.sort();
    const QJsonObject doc{{QStringLiteral("checked"), _checked.isValid() ? _checked.toString(Qt::ISODateWithMs) : QString()},
                          {QStringLiteral("gone"), QJsonArray::fromStringList(gone)},
                          {QStringLiteral("updates"), updates},
                          {QStringLiteral("version"), FILE_VERSION}};
    Json::write_file_atomic(_state_file, Json::pretty(doc));
}

bool MapUpdates::due() const
{
    if (!_checked.isValid())
        return true;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // A clock set back makes the last check look like the future: check again.
    return _checked > now || _checked.msecsTo(now) >= INTERVAL_MS;
}

// While the library is loading, scanning or hashing, its hashes may be incomplete, so the check is
// put off: the flag makes the next library change call this again, until the library is at rest.
void MapUpdates::check_if_due()
{
    if (_checking || !due() || !_library)
        return;
    if (!_library->loaded() || _library->scanning() || _library->hashing()) {
        _waiting_for_hashes = true;
        return;
    }
    _waiting_for_hashes = false;
    // The returned task is dropped on purpose: the coroutine starts at once and runs on without
    // it.
    check(false);
}

// forced passes over the daily interval but not over a check already running. A failed batch
// leaves its hashes as they were known, and the answered batches are kept and saved even when the
// check does not complete.
QCoro::Task<MapUpdates::Report> MapUpdates::check(bool forced)
{
    Report report;
    if (_checking || (!forced && !due())) {
        report.skipped = true;
        co_return report;
    }
    if (!_api || !_library) {
        report.error = QStringLiteral("BeatSaver недоступен");
        co_return report;
    }
    QStringList hashes;
    // Keeps a map installed in two folders from being asked twice, and later tells which records
    // still belong to the installed maps.
    QSet<QString> seen;
    for (const LibraryCatalog::EntryPtr& entry : _library->entries()) {
        if (HashLookup::valid(entry->hash) && !seen.contains(entry->hash)) {
            seen.insert(entry->hash);
            hashes.append(entry->hash);
        }
    }
    report.asked = int(hashes.size());
    // _checked is not moved here, so an empty library leaves the check due.
    if (hashes.isEmpty())
        co_return report;

    const QPointer<MapUpdates> self(this);
    // An own reference: the API object outlives this one if it is destroyed during a request.
    const std::shared_ptr<BeatSaverAPI> api = _api;
    // Raised before the first co_await, so a second call during the requests returns as skipped.
    _checking = true;
    _batches_done = 0;
    const QList<QStringList> batches = HashLookup::batches(hashes);
    _batches_total = int(batches.size());
    Q_EMIT changed();
    Q_EMIT progress(0, _batches_total);
    int failures_in_row = 0;
    bool stopped = false;
    for (const QStringList& batch : batches) {
        const HashLookup::Answer answer = co_await HashLookup::by_hashes(this, api->base_url(), batch);
        // From here not even a signal may be emitted; the report is a local and can still be
        // returned.
        if (!self)
            co_return report;
        report.answer_bytes += answer.body_bytes;
        ++_batches_done;
        if (!answer.ok) {
            // What this batch knew before stays: a failure is no answer.
            ++report.failed;
            if (report.error.isEmpty())
                report.error = answer.error;
            // Counts failures in a row, as an answered batch sets it back to 0. Stopping here
            // spares the remaining batches when the connection is down.
            if (++failures_in_row >= MAX_FAILURES_IN_ROW) {
                stopped = true;
                break;
            }
            Q_EMIT progress(_batches_done, _batches_total);
            continue;
        }
        failures_in_row = 0;
        ++report.batches;
        for (const QString& hash : batch) {
            // The answer is keyed by lower-case hash, so this relies on the library's hashes being
            // lower-case. In a successful answer, no entry means that BeatSaver does not know the
            // hash.
            const BSModels::MapPtr map = answer.maps.value(hash);
            if (!map) {
                _gone.insert(hash);
                _updates.remove(hash);
                continue;
            }
            _gone.remove(hash);
            // If the library holds aaa… and the map found for it now reports bbb…, the update is
            // stored under aaa…; if it reports aaa… again, an older record is removed.
            const QString latest = map->hash().toLower();
            // Only what an update needs is kept: the whole document of
            // hundreds of maps would stay in memory until they are updated.
            if (HashLookup::valid(latest) && latest != hash)
                _updates.insert(hash, {hash, map->id, latest, map->name, BSModels::Map::from_dict(BSModels::Map::slim(map->to_dict()))});
            else
                _updates.remove(hash);
        }
        Q_EMIT progress(_batches_done, _batches_total);
        Q_EMIT changed();
    }
    // One failed batch is enough to make the check incomplete: _checked then keeps its old value,
    // and the check stays due if it was.
    report.complete = report.failed == 0 && !stopped;
    if (report.complete) {
        _checked = QDateTime::currentDateTimeUtc();
        // Maps no longer installed need no word on their versions.
        for (auto it = _updates.begin(); it != _updates.end();)
            it = seen.contains(it.key()) ? std::next(it) : _updates.erase(it);
        for (auto it = _gone.begin(); it != _gone.end();)
            it = seen.contains(*it) ? std::next(it) : _gone.erase(it);
    }
    _save();
    // Lowered before the last changed(), so its listeners find the check finished.
    _checking = false;
    // updates counts library entries and gone counts hashes: a map installed in two folders adds 2
    // to the first but 1 to the second.
    report.updates = int(outdated().size());
    for (const QString& hash : std::as_const(seen))
        report.gone += _gone.contains(hash) ? 1 : 0;
    Q_EMIT changed();
    co_return report;
}

std::optional<MapUpdates::Update> MapUpdates::update_for(const QString& hash) const
{
    const auto it = _updates.constFind(hash.toLower());
    if (it == _updates.constEnd())
        return std::nullopt;
    return *it;
}

// Goes through the library and not through _updates, so a record whose map is no longer installed
// does not show up.
LibraryCatalog::Entries MapUpdates::outdated() const
{
    LibraryCatalog::Entries out;
    if (!_library)
        return out;
    for (const LibraryCatalog::EntryPtr& entry : _library->entries())
        if (!entry->hash.isEmpty() && _updates.contains(entry->hash))
            out.append(entry);
    return out;
}

// A finished job, or a record without one, does not block its folder, so a failed update can be
// tried again.
bool MapUpdates::updating(const QString& folder) const
{
    return std::any_of(_running.begin(), _running.end(), [&folder](const Running& running) {
        return running.folder == folder && running.job && running.job->is_active();
    });
}

// true means that the download was queued; its outcome comes later through update_finished. Of the
// cases that give false, only a failed request for the map emits that signal.
QCoro::Task<bool> MapUpdates::update(LibraryCatalog::EntryPtr entry)
{
    if (!entry || !_downloads || updating(entry->path()))
        co_return false;
    const auto found = _updates.constFind(entry->hash);
    if (found == _updates.constEnd())
        co_return false;
    // A copy, because a check may change _updates during the co_await below and leave the iterator
    // invalid.
    Update wanted = *found;
    const QPointer<MapUpdates> self(this);
    if (!wanted.map) {
        // Known from an earlier run: the map as BeatSaver has it now.
        const std::shared_ptr<BeatSaverAPI> api = _api;
        if (!api)
            co_return false;
        const BeatSaverAPI::MapReply result = co_await api->map_by_id(wanted.id);
        if (!self)
            co_return false;
        if (!result.ok || !result.data) {
            Q_EMIT update_finished(entry->title(), false,
                                   QStringLiteral("Не удалось обновить «%1»: %2")
                                       .arg(entry->title(), result.ok ? QStringLiteral("нет ответа") : result.error));
            co_return false;
        }
        wanted.map = result.data;
        // The version on BeatSaver is the installed one by now, so the record is dropped and
        // nothing is downloaded.
        if (wanted.map->hash().toLower() == entry->hash) {
            _updates.remove(entry->hash);
            _save();
            Q_EMIT changed();
            co_return false;
        }
        // Kept in the record, so that another try in this run does not have to ask for the map
        // again.
        _updates[entry->hash].map = wanted.map;
    }
    // Tested again: while the map was fetched, another call may have queued an update of the same
    // folder.
    if (!_downloads || updating(entry->path()))
        co_return false;
    const DownloadManager::JobPtr job =
        _downloads->enqueue_update(wanted.map, entry->path(), LibraryCatalog::place_id(entry->place));
    // Hash, path and title are noted now, so the end of the job can be handled without the library
    // entry.
    _running.append({job, entry->hash, entry->path(), entry->title()});
    Q_EMIT changed();
    co_return true;
}

QCoro::Task<int> MapUpdates::update_all()
{
    const QPointer<MapUpdates> self(this);
    int queued = 0;
    // The list is made once, before the loop, and does not change while updates are awaited; an
    // entry whose record has gone by its turn gives false and is not counted. The wait is for
    // queuing, not for the downloads.
    for (const LibraryCatalog::EntryPtr& entry : outdated()) {
        const bool started = co_await update(entry);
        if (!self)
            co_return queued;
        queued += started ? 1 : 0;
    }
    co_return queued;
}

// Called for the download manager's finished jobs, including those not started here; these are not
// in _running and are passed over.
void MapUpdates::_on_job_finished(const DownloadManager::JobPtr& job)
{
    const auto it = std::find_if(_running.begin(), _running.end(),
                                 [&job](const Running& running) { return running.job == job; });
    if (it == _running.end())
        return;
    // Copied first, as erase makes the iterator invalid.
    const Running running = *it;
    _running.erase(it);
    // The record in _updates stays, so the map is still listed as outdated and can be updated
    // again.
    if (job->status != JobStatus::Done) {
        const QString why = job->error.isEmpty() ? QStringLiteral("загрузка остановлена") : job->error;
        Q_EMIT update_finished(running.title, false,
                               QStringLiteral("Не удалось обновить «%1»: %2").arg(running.title, why));
        Q_EMIT changed();
        return;
    }
    const QString latest = job->map ? job->map->hash().toLower() : QString();
    _updates.remove(running.old_hash);
    _save();
    Q_EMIT changed();
    // Without a usable new hash, or with the same one, the playlists have nothing to rename, so
    // the end is announced at once.
    if (!HashLookup::valid(latest) || latest == running.old_hash) {
        Q_EMIT update_finished(running.title, true, QStringLiteral("Карта «%1» обновлена").arg(running.title));
        return;
    }
    // The playlists follow: each file that names the old hash names the new one.
    const QString folder = QuestPaths::resolve(_playlists_folder);
    const QHash<QString, QString> renames{{running.old_hash, latest}};
    const QString title = running.title;
    // The worker gets copies and does not touch this object, so it can finish its files even if
    // the object goes first.
    QFuture<QStringList> future = pool_run(QThreadPool::globalInstance(), [folder, renames] {
        return GamePlaylistLibrary::rewrite_folder(folder, renames);
    });
    // A child of this object: if the object is destroyed first, the watcher goes too and no signal
    // is emitted.
    auto* watcher = new QFutureWatcher<QStringList>(this);
    connect(watcher, &QFutureWatcher<QStringList>::finished, this, [this, watcher, title] {
        watcher->deleteLater();
        const int files = int(watcher->result().size());
        const QString text = files > 0 ? QStringLiteral("Карта «%1» обновлена, плейлистов с ней: %2")
                                             .arg(title, QString::number(files))
                                       : QStringLiteral("Карта «%1» обновлена").arg(title);
        Q_EMIT update_finished(title, true, text);
    });
    // Set after connect, so that finished is not missed when the work ends very quickly.
    watcher->setFuture(future);
}
