#include "library/download_manager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QStandardPaths>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <exception>

#include "catalogue/bs_util.h"
#include "library/installed_index.h"
#include "library/quest_paths.h"
#include "net/transfer.h"

QString DownloadManager::Job::display_name() const
{
    return map ? map->name : QStringLiteral("карта");
}

double DownloadManager::Job::progress() const
{
    if (total <= 0)
        return 0.0;
    return std::clamp(double(received) / double(total), 0.0, 1.0);
}

QString DownloadManager::Job::hash() const
{
    return map ? map->hash() : QString();
}

bool DownloadManager::Job::is_active() const
{
    return status == STATUS_QUEUED || status == STATUS_DOWNLOADING || status == STATUS_INSTALLING;
}

DownloadManager::DownloadManager(AppSettingsPtr settings, QObject* parent, const QString& index_file)
    : QObject(parent), _settings(std::move(settings)), _worker(std::make_unique<QThreadPool>())
{
    qRegisterMetaType<DownloadManager::JobPtr>();
    _worker->setMaxThreadCount(1);
    _worker->setExpiryTimeout(-1);
    const QString file = !index_file.isEmpty()
                             ? index_file
                             : QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QLatin1Char('/')
                                   + InstalledIndex::FILE_NAME;
    _index = new InstalledIndex(_worker.get(), file, this);
    // The saved table is read and re-checked on the worker while the
    // interface starts; the first question waits for it only if it is late.
    _sync_roots();
}

DownloadManager::~DownloadManager()
{
    // Requests in flight end with the manager instead of running to their limits.
    for (const QPointer<QObject>& transfer : std::as_const(_transfers))
        if (auto* running = qobject_cast<Transfer*>(transfer.data()))
            running->cancel();
    // A start-up pass that has not landed yet is saved; an install or a save
    // in flight ends first. The worker touches nothing of ours.
    _index->settle();
    _worker->waitForDone();
}

QString DownloadManager::_choose_destination(const QString& target_id) const
{
    const QString configured = _settings ? _settings->target_dir(target_id) : QString();
    if (!configured.isEmpty()
        && (QuestPaths::dir_exists(configured) || QuestPaths::can_write_or_create(configured)))
        return configured;
    if (target_id == QuestPaths::TARGET_BEAT_SABER
        && QuestPaths::can_write_or_create(QuestPaths::BEAT_SABER_LEVELS))
        return QuestPaths::BEAT_SABER_LEVELS;
    if (target_id == QuestPaths::TARGET_SONG_BEATER
        && QuestPaths::can_write_or_create(QuestPaths::SONG_BEATER_DIR))
        return QuestPaths::SONG_BEATER_DIR;
    return QuestPaths::inbox_dir();
}

DownloadManager::JobPtr DownloadManager::enqueue(BSModels::MapPtr map, const QString& target_id)
{
    auto job = std::make_shared<Job>();
    job->map = std::move(map);
    job->target_id = target_id;
    job->dest_dir = _choose_destination(target_id);
    if (target_id != TARGET_INBOX && job->dest_dir == QuestPaths::inbox_dir())
        job->warning = QStringLiteral("папка %1 недоступна — карта пойдёт во «входящие»")
                           .arg(AppSettings::target_label(target_id));

    const QString installed = installed_path(job->map);
    if (!installed.isEmpty()) {
        job->status = STATUS_SKIPPED;
        job->warning = QStringLiteral("уже скачана: %1 — если нужна заново, удали папку").arg(installed);
        jobs.append(job);
        Q_EMIT job_added(job);
        Q_EMIT job_finished(job);
        return job;
    }

    _mark_if_duplicate(job);
    jobs.append(job);
    _waiting.append(job);
    Q_EMIT job_added(job);
    _schedule();
    return job;
}

DownloadManager::JobPtr DownloadManager::enqueue_update(BSModels::MapPtr map, const QString& folder,
                                                       const QString& target_id)
{
    auto job = std::make_shared<Job>();
    job->map = std::move(map);
    job->target_id = target_id;
    job->dest_dir = QFileInfo(folder).absolutePath();
    job->replace_folder = folder;
    _mark_if_duplicate(job);
    jobs.append(job);
    _waiting.append(job);
    Q_EMIT job_added(job);
    _schedule();
    return job;
}

void DownloadManager::forget_installed(const QStringList& folders)
{
    if (folders.isEmpty())
        return;
    _index->forget_many(folders);
    Q_EMIT installed_changed();
}

void DownloadManager::_schedule()
{
    const int limit = std::max(1, _settings ? _settings->download_concurrency : AppSettings::DEFAULT_CONCURRENCY);
    while (_running < limit) {
        // The oldest waiting job whose archive no running job is writing.
        auto it = std::find_if(_waiting.begin(), _waiting.end(), [this](const JobPtr& job) {
            return !_busy_archives.contains(_archive_name(job->map));
        });
        for (auto held = _waiting.begin(); held != it; ++held)
            _held_back.insert(held->get());
        if (it == _waiting.end())
            return;
        JobPtr job = *it;
        _waiting.erase(it);
        ++_running;
        _busy_archives.insert(_archive_name(job->map));
        _run_job(job);
    }
}

QCoro::Task<> DownloadManager::_run_job(JobPtr job)
{
    QPointer<DownloadManager> self(this);
    QString failure;
    try {
        co_await _pipeline(job);
        co_return;
    } catch (const std::exception& e) {
        failure = QString::fromLocal8Bit(e.what());
    } catch (...) {
        failure = QStringLiteral("неизвестная ошибка");
    }
    // Whatever went wrong, the job ends and its slot is free again.
    if (!self)
        co_return;
    _transfers.remove(job.get());
    if (job->is_active())
        _end(job, false, QStringLiteral("Внутренняя ошибка: %1").arg(failure));
    else
        _schedule();
}

QCoro::Task<> DownloadManager::_pipeline(JobPtr job)
{
    QPointer<DownloadManager> self(this);
    job->status = STATUS_DOWNLOADING;
    Q_EMIT job_updated(job);
    if (job->cancelled) {
        _end_stopped(job);
        co_return;
    }

    // A job held back behind another job of the same map: that one may have
    // installed it meanwhile.
    if (_held_back.remove(job.get()) && job->replace_folder.isEmpty()) {
        const QString installed = installed_path(job->map);
        if (!installed.isEmpty()) {
            _end_skipped(job, installed);
            co_return;
        }
    }

    const QString url = job->map ? job->map->download_url() : QString();
    if (url.isEmpty()) {
        _end(job, false, QStringLiteral("У карты нет ссылки на скачивание"));
        co_return;
    }

    const QString temp_dir = QuestPaths::beatsaver_temp_dir();
    if (!QuestPaths::ensure_dir(temp_dir)) {
        _end(job, false, QStringLiteral("Не удалось создать временную папку %1").arg(temp_dir));
        co_return;
    }
    job->zip_path = QDir(QuestPaths::resolve(temp_dir)).filePath(_archive_name(job->map));

    const qint64 partial = QFileInfo(job->zip_path).isFile() ? _file_size(job->zip_path) : 0;
    if (partial > 0) {
        job->used_chunks = true;
        job->received = partial;
        job->warning = QStringLiteral("докачиваю прерванный файл (%1)").arg(BSUtil::format_bytes(partial));
        Q_EMIT job_updated(job);
    }

    const FetchOutcome fetched = co_await _fetch_resumable(url, job->zip_path, job, partial);
    if (!self)
        co_return;
    if (job->cancelled) {
        _end_stopped(job);
        co_return;
    }
    if (!fetched.ok) {
        _end(job, false, fetched.error.isEmpty() ? QStringLiteral("Ошибка загрузки") : fetched.error);
        co_return;
    }

    job->status = STATUS_INSTALLING;
    Q_EMIT job_updated(job);
    const InstallOutcome installed = co_await _install_async(job);
    if (!self)
        co_return;
    // A kept archive that is no ZIP would fail every retry the same way.
    if (!installed.ok && !_opens_as_zip(job->zip_path))
        QFile::remove(job->zip_path);
    _end(job, installed.ok, installed.error, installed.warning);
}

void DownloadManager::_end(const JobPtr& job, bool ok, const QString& error, const QString& warning)
{
    job->status = ok ? STATUS_DONE : STATUS_FAILED;
    job->error = ok ? QString() : error;
    if (!warning.isEmpty())
        job->warning = job->warning.isEmpty() ? warning : job->warning + QStringLiteral("; ") + warning;
    --_running;
    _busy_archives.remove(_archive_name(job->map));
    Q_EMIT job_finished(job);
    Q_EMIT job_updated(job);
    _schedule();
}

void DownloadManager::_end_stopped(const JobPtr& job)
{
    job->status = STATUS_STOPPED;
    job->error.clear();
    if (!job->zip_path.isEmpty())
        job->received = QFileInfo(job->zip_path).isFile() ? _file_size(job->zip_path) : 0;
    --_running;
    _busy_archives.remove(_archive_name(job->map));
    Q_EMIT job_finished(job);
    Q_EMIT job_updated(job);
    _schedule();
}

void DownloadManager::_end_skipped(const JobPtr& job, const QString& folder)
{
    job->status = STATUS_SKIPPED;
    job->error.clear();
    job->warning = QStringLiteral("уже скачана: %1 — если нужна заново, удали папку").arg(folder);
    --_running;
    _busy_archives.remove(_archive_name(job->map));
    Q_EMIT job_finished(job);
    Q_EMIT job_updated(job);
    _schedule();
}

bool DownloadManager::cancel(const JobPtr& job)
{
    if (!job || !job->is_active())
        return false;
    if (job->status == STATUS_INSTALLING)
        return false;
    job->cancelled = true;
    if (_waiting.removeOne(job)) {
        _held_back.remove(job.get());
        job->status = STATUS_STOPPED;
        job->error.clear();
        Q_EMIT job_finished(job);
        Q_EMIT job_updated(job);
        _schedule();
        return true;
    }
    Q_EMIT job_updated(job);
    // The transfer aborts its request from the event loop, so the pipeline
    // ends the job after cancel() has answered.
    if (auto* transfer = qobject_cast<Transfer*>(_transfers.value(job.get())))
        transfer->cancel();
    return true;
}

void DownloadManager::retry(const JobPtr& job)
{
    if (!job || job->is_active() || job->status == STATUS_DONE)
        return;
    job->status = STATUS_QUEUED;
    job->error.clear();
    job->warning.clear();
    job->cancelled = false;
    _mark_if_duplicate(job);
    _waiting.append(job);
    Q_EMIT job_updated(job);
    _schedule();
}

int DownloadManager::retry_failed()
{
    QList<JobPtr> failed;
    for (const JobPtr& job : std::as_const(jobs))
        if (job->status == STATUS_FAILED)
            failed.append(job);
    for (const JobPtr& job : std::as_const(failed))
        retry(job);
    return int(failed.size());
}

void DownloadManager::clear_finished()
{
    QList<JobPtr> kept;
    for (const JobPtr& job : std::as_const(jobs))
        if (job->is_active())
            kept.append(job);
    jobs = kept;
    Q_EMIT job_updated(nullptr);
}

QList<DownloadManager::JobPtr> DownloadManager::active_jobs() const
{
    QList<JobPtr> active;
    for (const JobPtr& job : jobs)
        if (job->is_active())
            active.append(job);
    return active;
}

bool DownloadManager::is_busy() const
{
    return _running > 0 || !_waiting.isEmpty();
}

bool DownloadManager::has_map(const QString& id) const
{
    return std::any_of(jobs.begin(), jobs.end(), [&id](const JobPtr& job) {
        return job->status == STATUS_DONE && job->map && job->map->id == id;
    });
}

void DownloadManager::_mark_if_duplicate(const JobPtr& job)
{
    const QString archive = _archive_name(job->map);
    for (const JobPtr& other : std::as_const(jobs)) {
        if (other != job && other->is_active() && _archive_name(other->map) == archive) {
            _held_back.insert(job.get());
            return;
        }
    }
}
