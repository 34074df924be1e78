// The manager's side of installation: what a job hands to Installer, and how
// the outcome reaches the installed-map index. Unpacking runs on the worker;
// the index is touched on the UI thread only.

#include "library/download_manager.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>
#include <QThreadPool>

#include <qcoro/qcorofuture.h>

#include <exception>

#include "library/installed_index.h"
#include "library/quest_paths.h"
#include "net/pool_run.h"

namespace {

// Runs the step, turning anything it throws into a failed outcome.
Installer::Outcome guarded(const std::function<Installer::Outcome(const Installer::Request&)>& work,
                           const Installer::Request& request)
{
    QString failure;
    try {
        return work(request);
    } catch (const std::exception& e) {
        failure = QString::fromLocal8Bit(e.what());
    } catch (...) {
        failure = QStringLiteral("неизвестная ошибка");
    }
    Installer::Outcome out;
    out.error = QStringLiteral("Не удалось распаковать архив: %1").arg(failure);
    return out;
}

QStringList resolved(const QStringList& roots)
{
    QStringList real;
    for (const QString& root : roots) {
        const QString path = QuestPaths::resolve(root);
        if (!real.contains(path))
            real.append(path);
    }
    return real;
}

}  // namespace

QString DownloadManager::_archive_name(const BSModels::MapPtr& map)
{
    // The hash comes from the server and becomes a file name: only letters,
    // digits, '-' and '_' are kept.
    static const QRegularExpression unsafe(QStringLiteral("[^A-Za-z0-9_-]"));
    QString stem = map ? map->hash() : QString();
    stem.remove(unsafe);
    if (stem.isEmpty() && map) {
        stem = map->id;
        stem.remove(unsafe);
        if (!stem.isEmpty())
            stem.prepend(QStringLiteral("id-"));
    }
    if (stem.isEmpty())
        stem = QStringLiteral("map");
    return stem + QStringLiteral(".zip");
}

void DownloadManager::_record_install(const JobPtr& job, const Installer::Outcome& outcome)
{
    if (outcome.ok && !outcome.folder.isEmpty())
        _index->record(outcome.folder, job->map ? job->map->id : QString(), job->hash(), outcome.folder_mtime);
}

QCoro::Task<Installer::Outcome> DownloadManager::_install(JobPtr job)
{
    QPointer<DownloadManager> self(this);
    // A re-check in flight would not see this folder; it lands first.
    _index->settle();
    auto stop = std::make_shared<std::atomic<bool>>(false);
    _installs.insert(job.get(), stop);
    Installer::Request request = Installer::request_for(job->map, job->zip_path, QuestPaths::shown_path(job->dest_dir),
                                                        QuestPaths::resolve(job->dest_dir));
    if (!job->replace_folder.isEmpty()) {
        // An update goes in place of the folder it replaces.
        const QFileInfo replaced(job->replace_folder);
        request.dest_real = replaced.absolutePath();
        request.replace_name = replaced.fileName();
    }
    request.stop = stop;
    // The future is made in a statement of its own: g++ 12 destroys
    // temporaries of a co_await expression twice.
    QFuture<Installer::Outcome> future =
        pool_run(_worker.get(), [work = install_work, request] { return guarded(work, request); });
    Installer::Outcome outcome = co_await future;
    if (!self)
        co_return outcome;
    if (stop->load()) {
        // The job was stopped while this ran and has ended already. Should
        // the folder have been placed just before the stop, it is the map's.
        --_abandoned;
        _worker->setMaxThreadCount(1 + _abandoned);
        _busy_archives.remove(_archive(job));
        if (outcome.ok) {
            _record_install(job, outcome);
            Q_EMIT installed_changed();
        }
        outcome.stopped = true;
        _schedule();
        co_return outcome;
    }
    _installs.remove(job.get());
    _record_install(job, outcome);
    co_return outcome;
}

QStringList DownloadManager::_installed_roots() const
{
    QStringList candidates{QuestPaths::BEAT_SABER_LEVELS,   QuestPaths::BEAT_SABER_ALT_LEVELS,
                           QuestPaths::SONG_BEATER_DIR,     QuestPaths::SONG_BEATER_DIR_ALT,
                           QuestPaths::SONG_BEATER_SHARED,  QuestPaths::inbox_dir()};
    if (_settings) {
        candidates.append(_settings->target_dir(QuestPaths::TARGET_BEAT_SABER));
        candidates.append(_settings->target_dir(QuestPaths::TARGET_SONG_BEATER));
    }
    QStringList roots;
    for (const QString& candidate : std::as_const(candidates)) {
        const QString root = candidate.trimmed();
        if (!root.isEmpty() && !roots.contains(root))
            roots.append(root);
    }
    return roots;
}

void DownloadManager::_sync_roots()
{
    // Asked for every row on every refresh: only the two configured folders
    // can change, so the roots are built again only when they do.
    const QString beat_saber = _settings ? _settings->target_dir(QuestPaths::TARGET_BEAT_SABER) : QString();
    const QString song_beater = _settings ? _settings->target_dir(QuestPaths::TARGET_SONG_BEATER) : QString();
    if (!_roots_seen.isEmpty() && beat_saber == _seen_beat_saber_dir && song_beater == _seen_song_beater_dir)
        return;
    _seen_beat_saber_dir = beat_saber;
    _seen_song_beater_dir = song_beater;
    _roots_seen = _installed_roots();
    _roots_real = resolved(_roots_seen);
    if (_roots_real != _index->roots())
        _index->start(_roots_real);
}

void DownloadManager::refresh_installed()
{
    _seen_beat_saber_dir = _settings ? _settings->target_dir(QuestPaths::TARGET_BEAT_SABER) : QString();
    _seen_song_beater_dir = _settings ? _settings->target_dir(QuestPaths::TARGET_SONG_BEATER) : QString();
    _roots_seen = _installed_roots();
    _roots_real = resolved(_roots_seen);
    _index->rebuild(_roots_real);
}

QString DownloadManager::installed_path(const BSModels::MapPtr& map)
{
    if (!map)
        return {};
    _sync_roots();
    if (!_index->ready())
        return _installed_by_name(map);
    const QString indexed = _index->find(map->id);
    if (!indexed.isEmpty())
        return indexed;
    // A folder of the map's name without a marker, put there by another tool
    // or by hand. The index knows them too, so only a map that may be
    // installed costs a look at the disk.
    const QString unmarked = _index->find_unmarked(Installer::folder_name(map));
    if (unmarked.isEmpty())
        return {};
    // It may have been marked for another map since.
    const QString id = Installer::read_marker_id(unmarked);
    return id.isEmpty() || id == map->id ? unmarked : QString();
}

QString DownloadManager::_installed_by_name(const BSModels::MapPtr& map) const
{
    // A few folder tests per map, so that rows drawn before the index is
    // ready already know most installed maps; a later root's copy wins, as
    // in the index.
    const QString name = Installer::folder_name(map);
    QString found;
    for (const QString& root : _roots_real) {
        const QString folder = root + QLatin1Char('/') + name;
        if (!QFileInfo(folder).isDir() || Installer::find_file_ci(folder, Installer::INFO_DAT).isEmpty())
            continue;
        const QString id = Installer::read_marker_id(folder);
        if (id == map->id || (id.isEmpty() && found.isEmpty()))
            found = folder;
    }
    return found;
}

bool DownloadManager::is_installed(const BSModels::MapPtr& map)
{
    return !installed_path(map).isEmpty();
}

bool DownloadManager::index_ready() const
{
    return _index->ready();
}
