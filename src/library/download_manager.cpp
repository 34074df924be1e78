/*
 * Runs the download queue: picks a folder for each requested map, queues a job, starts waiting
 * jobs while slots are free, and drives each one through download and unpacking as a coroutine. A
 * job is entered by _activate, started by _schedule, and leaves through _release, or directly in
 * cancel and stop_all; whichever path ends it must give back what it took exactly once. The slot
 * count, the set of archives being written and the per-map tables are shared by these paths and
 * kept without locks. Signals go out after the tables are updated, so a handler may call back into
 * the manager.
 */
#include "library/download_manager.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QStandardPaths>
#include <QThreadPool>
#include <QUrl>

#include <algorithm>
#include <exception>

#include "catalogue/bs_util.h"
#include "library/installed_index.h"
#include "library/quest_paths.h"
#include "net/http.h"
#include "net/transfer.h"

// Warnings and above are on by default, debug and info messages off; _fail writes its line here as
// a warning.
Q_LOGGING_CATEGORY(lcDownload, "tundrel.download", QtWarningMsg)

QString DownloadManager::Job::display_name() const
{
    if (!map)
        return QStringLiteral("карта");
    if (!map->name.trimmed().isEmpty())
        return map->name;
    // A map without a name still shows what it is, never a file name.
    if (map->metadata && !map->metadata->song_name.trimmed().isEmpty())
        return map->metadata->song_name;
    return map->id.isEmpty() ? QStringLiteral("карта") : map->id;
}

// Zero while the size is unknown. With 3000 of 4000 bytes the result is 0.75; the clamp keeps a
// received count above the announced total at 1.0.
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

DownloadManager::DownloadManager(AppSettingsPtr settings, QObject* parent, const QString& index_file)
    : QObject(parent), _settings(std::move(settings)), _worker(std::make_unique<QThreadPool>())
{
    // Lets JobPtr travel through queued signal connections, which need the type registered at run
    // time.
    qRegisterMetaType<DownloadManager::JobPtr>();
    // A single thread makes installs and index work run one after another; cancel() raises the
    // limit when a stopped install still occupies it.
    _worker->setMaxThreadCount(1);
    // A negative timeout keeps the idle thread alive instead of letting it expire between jobs.
    _worker->setExpiryTimeout(-1);
    const QString file = !index_file.isEmpty()
                             ? index_file
                             : QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QLatin1Char('/')
                                   + InstalledIndex::FILE_NAME;
    _index = new InstalledIndex(_worker.get(), file, this);
    connect(_index, &InstalledIndex::changed, this, &DownloadManager::installed_changed);
    // The saved table is read and re-checked on the worker while the
    // interface starts; until it lands, questions are answered from the disk.
    _sync_roots();
}

DownloadManager::~DownloadManager()
{
    // Requests in flight end with the manager instead of running to their limits.
    for (const QPointer<QObject>& transfer : std::as_const(_transfers))
        if (auto* running = qobject_cast<Transfer*>(transfer.data()))
            running->cancel();
    for (const auto& stop : std::as_const(_installs))
        stop->store(true);
    // A start-up pass that lands in time is saved; an install or a save
    // still running gets a moment to end. The worker touches nothing of
    // ours, so one stuck in the system is left to end with the process
    // rather than holding the quit.
    _index->settle_within(QUIT_WAIT_MS / 2);
    // On a timeout the pool is deliberately given up: destroying a QThreadPool waits for its
    // threads, which would block the quit after all.
    if (!_worker->waitForDone(QUIT_WAIT_MS))
        (void)_worker.release();
}

// Tries the configured folder, then the target's default folder, then the inbox, and remembers the
// answer for DESTINATION_REUSE_MS. Changing the setting makes the remembered entry useless at
// once, because the entry also holds the configured value it was made from.
QString DownloadManager::_choose_destination(const QString& target_id)
{
    const QString configured = _settings ? _settings->target_dir(target_id) : QString();
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const auto known = _destinations.constFind(target_id);
    if (known != _destinations.constEnd() && known->configured == configured && now < known->until)
        return known->dest;

    QString dest;
    // The existence test comes first, so the write probe runs for a configured folder that is not
    // there yet.
    if (!configured.isEmpty()
        && (QuestPaths::dir_exists(configured) || QuestPaths::can_write_or_create(configured)))
        dest = configured;
    else if (target_id == QuestPaths::TARGET_BEAT_SABER
             && QuestPaths::can_write_or_create(QuestPaths::BEAT_SABER_LEVELS))
        dest = QuestPaths::BEAT_SABER_LEVELS;
    else if (target_id == QuestPaths::TARGET_SONG_BEATER
             && QuestPaths::can_write_or_create(QuestPaths::SONG_BEATER_DIR))
        dest = QuestPaths::SONG_BEATER_DIR;
    else
        dest = QuestPaths::inbox_dir();
    // With the reuse time at 2000 ms, a choice made at time 10000 serves calls up to 11999; the
    // call at 12000 probes again.
    _destinations.insert(target_id, Destination{configured, dest, now + DESTINATION_REUSE_MS});
    return dest;
}

DownloadManager::JobPtr DownloadManager::_running_job(const BSModels::MapPtr& map) const
{
    // A map without an id never matches here, so queueing it twice gives two jobs.
    return map && !map->id.isEmpty() ? _active_by_map.value(map->id) : JobPtr();
}

// Creates the job and records its archive name and its place as the map's latest job. It does not
// enter the jobs list, take a slot or send a signal; the caller does that, which lets enqueue()
// still end it as skipped.
DownloadManager::JobPtr DownloadManager::_new_job(BSModels::MapPtr map, const QString& target_id,
                                                  const QString& dest_dir)
{
    auto job = std::make_shared<Job>();
    job->map = std::move(map);
    job->target_id = target_id;
    job->dest_dir = dest_dir;
    _archive(job);
    _had_jobs = true;
    if (job->map && !job->map->id.isEmpty())
        _latest_by_map.insert(job->map->id, job);
    return job;
}

// The order matters: _activate has to record the archive's users before _schedule can start
// anything, and job_added goes out first because a started job may send its updates before
// _schedule returns.
DownloadManager::JobPtr DownloadManager::_queue(const JobPtr& job)
{
    _activate(job);
    jobs.append(job);
    _waiting.append(job);
    Q_EMIT job_added(job);
    _schedule();
    return job;
}

DownloadManager::JobPtr DownloadManager::enqueue(BSModels::MapPtr map, const QString& target_id)
{
    if (JobPtr running = _running_job(map))
        return running;
    // The map is moved into the job here, so the code below reads job->map and not the parameter.
    JobPtr job = _new_job(std::move(map), target_id, _choose_destination(target_id));
    if (target_id != TARGET_INBOX && job->dest_dir == QuestPaths::inbox_dir())
        job->warning = QStringLiteral("папка %1 недоступна — карта пойдёт во «входящие»")
                           .arg(AppSettings::target_label(target_id));

    // The skip rule needs the whole index: a press in the first moments of
    // a start waits for its first pass.
    if (!_index->ready())
        _index->settle();
    // A job skipped at this point was never activated or given a slot, so it ends with signals
    // alone; _release would lower counts it never raised.
    const QString installed = installed_path(job->map);
    if (!installed.isEmpty()) {
        job->status = JobStatus::Skipped;
        job->folder = installed;
        job->warning = QStringLiteral("уже скачана: %1 — если нужна заново, удали папку").arg(installed);
        jobs.append(job);
        Q_EMIT job_added(job);
        Q_EMIT job_finished(job);
        return job;
    }
    return _queue(job);
}

DownloadManager::JobPtr DownloadManager::enqueue_update(BSModels::MapPtr map, const QString& folder,
                                                       const QString& target_id)
{
    if (JobPtr running = _running_job(map))
        return running;
    // The new version goes beside the old one: for "/songs/Custom/Track" the destination is
    // "/songs/Custom". A trailing slash in the folder would yield the folder itself, so it must
    // come without one.
    JobPtr job = _new_job(std::move(map), target_id, QFileInfo(folder).absolutePath());
    job->replace_folder = folder;
    return _queue(job);
}

void DownloadManager::forget_installed(const QStringList& folders)
{
    if (folders.isEmpty())
        return;
    _index->forget_many(folders);
    Q_EMIT installed_changed();
}

// The name is computed on first use and then kept by the job's address, so the counts raised in
// _activate and lowered in _deactivate refer to the same key.
QString DownloadManager::_archive(const JobPtr& job)
{
    auto it = _archive_of.find(job.get());
    if (it == _archive_of.end())
        it = _archive_of.insert(job.get(), _archive_name(job->map));
    return it.value();
}

void DownloadManager::_activate(const JobPtr& job)
{
    // The user count is read before it is raised, otherwise a job would see itself as a rival. The
    // first job of an archive finds 0 and is not held; a second finds 1, is held back, and leaves
    // the count at 2.
    const QString archive = _archive(job);
    // Another active job of the same archive: this one waits behind it and
    // then looks whether that one has installed the map meanwhile.
    if (_archive_users.value(archive) > 0)
        _held_back.insert(job.get());
    ++_archive_users[archive];
    if (job->map && !job->map->id.isEmpty())
        _active_by_map.insert(job->map->id, job);
}

// Undoes one _activate and must be paired with it, since a second call would lower the count that
// other jobs of the archive rely on.
void DownloadManager::_deactivate(const JobPtr& job)
{
    const QString archive = _archive(job);
    auto users = _archive_users.find(archive);
    if (users != _archive_users.end() && --users.value() <= 0)
        _archive_users.erase(users);
    _held_back.remove(job.get());
    if (job->map && !job->map->id.isEmpty()) {
        auto it = _active_by_map.find(job->map->id);
        // The entry is dropped if it still points to this job; one that belongs to another job of
        // the map stays.
        if (it != _active_by_map.end() && it.value() == job)
            _active_by_map.erase(it);
    }
}

void DownloadManager::_schedule()
{
    // At least one slot exists even when the setting is zero or negative, so the queue cannot
    // stand still for good.
    const int limit = std::max(1, _settings ? _settings->download_concurrency : AppSettings::DEFAULT_CONCURRENCY);
    while (_running < limit) {
        // The oldest waiting job whose archive no running job is writing.
        auto it = std::find_if(_waiting.begin(), _waiting.end(), [this](const JobPtr& job) {
            return !_busy_archives.contains(_archive(job));
        });
        // Jobs passed over here wait behind a running writer of their archive. Marking them makes
        // _pipeline look for an installed copy when their turn comes.
        for (auto held = _waiting.begin(); held != it; ++held)
            _held_back.insert(held->get());
        if (it == _waiting.end())
            return;
        // The job leaves the queue and takes its slot and archive before it is run: it starts at
        // once and may even end before _run_job returns, which calls _schedule again from inside
        // this loop. The iterators are therefore searched anew in each round.
        JobPtr job = *it;
        _waiting.erase(it);
        ++_running;
        _busy_archives.insert(_archive(job));
        _run_job(job);
    }
}

// The outer guard of a job: an exception thrown by a step of _pipeline becomes a failed job
// instead of a slot that is never freed.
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
    _installs.remove(job.get());
    // The job may have ended before the exception arrived, as after a stopped install. Failing it
    // again would release its slot a second time, so then the queue is merely moved on.
    if (job->is_active())
        _fail(job, "pipeline", QStringLiteral("Внутренняя ошибка: %1").arg(failure));
    else
        _schedule();
}

QCoro::Task<> DownloadManager::_pipeline(JobPtr job)
{
    QPointer<DownloadManager> self(this);
    job->status = JobStatus::Downloading;
    Q_EMIT job_updated(job);
    // A handler of the signal above may already have called cancel(). No transfer exists yet to be
    // aborted, so the flag is checked here.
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

    // A job without a map takes the same path as one without a link and fails before any file is
    // touched.
    const QString url = job->map ? job->map->download_url() : QString();
    if (url.isEmpty()) {
        _fail(job, "start", QStringLiteral("У карты нет ссылки на скачивание"));
        co_return;
    }

    const QString temp_dir = QuestPaths::beatsaver_temp_dir();
    if (!QuestPaths::ensure_dir(temp_dir)) {
        _fail(job, "start", QStringLiteral("Не удалось создать временную папку %1").arg(QuestPaths::shown_path(temp_dir)));
        co_return;
    }
    // The archive name stays the same for the job, so a retry finds the bytes left by the earlier
    // attempt under this path.
    job->zip_path = QDir(QuestPaths::resolve(temp_dir)).filePath(_archive(job));

    // A missing or empty file gives 0 and a download from the start; with 3000 bytes on disk, the
    // transfer is asked to continue from 3000.
    const qint64 partial = QFileInfo(job->zip_path).isFile() ? _file_size(job->zip_path) : 0;
    if (partial > 0) {
        job->used_chunks = true;
        job->received = partial;
        job->warning = QStringLiteral("докачиваю прерванный файл (%1)").arg(BSUtil::format_bytes(partial));
        Q_EMIT job_updated(job);
    }

    const Transfer::Result fetched = co_await _fetch_resumable(url, job->zip_path, job, partial);
    if (!self)
        co_return;
    // The stop is looked at before the result, so a job cancelled just as its download completed
    // still ends as stopped and is not installed.
    if (job->cancelled) {
        _end_stopped(job);
        co_return;
    }
    if (!fetched.ok()) {
        const QString error = fetched.error.isEmpty() ? QStringLiteral("Ошибка загрузки") : fetched.error;
        // Set before _fail, because that call already sends the signals on which listeners may
        // read the job.
        job->network_failure = retried_when_host_answers(fetched.failure);
        _fail(job, "transfer", error, {}, fetched.failure);
        co_return;
    }
    // A finished download shows that the server can be reached, so jobs that failed on the network
    // there get another try, without waiting for this install.
    _host_answered(QUrl(url).host());

    job->status = JobStatus::Installing;
    Q_EMIT job_updated(job);
    const Installer::Outcome installed = co_await _install(job);
    // A stopped install was already ended by cancel(), slot included; ending it here again would
    // count the slot twice.
    if (!self || installed.stopped)
        co_return;
    // A kept archive that is no ZIP would fail every retry the same way.
    if (!installed.ok && !_opens_as_zip(job->zip_path))
        QFile::remove(job->zip_path);
    if (installed.ok) {
        job->folder = installed.folder;
        _end(job, true, {}, installed.warning);
    } else {
        _fail(job, "install", installed.error, installed.warning);
    }
}

// Expects the final status to be set already. Slot, archive and tables are freed before the
// signals, so a handler can queue the same job again, and the next waiting job starts last.
void DownloadManager::_release(const JobPtr& job)
{
    --_running;
    _busy_archives.remove(_archive(job));
    _deactivate(job);
    Q_EMIT job_finished(job);
    Q_EMIT job_updated(job);
    _schedule();
}

void DownloadManager::_end(const JobPtr& job, bool ok, const QString& error, const QString& warning)
{
    job->status = ok ? JobStatus::Done : JobStatus::Failed;
    job->error = ok ? QString() : error;
    // Earlier notes are kept: a resume note "a" and an install warning "b" become "a; b".
    if (!warning.isEmpty())
        job->warning = job->warning.isEmpty() ? warning : job->warning + QStringLiteral("; ") + warning;
    _release(job);
}

void DownloadManager::_end_stopped(const JobPtr& job)
{
    job->status = JobStatus::Stopped;
    job->error.clear();
    // The count is read back from disk, so it shows what a retry would continue from. The partial
    // file is left in place.
    if (!job->zip_path.isEmpty())
        job->received = QFileInfo(job->zip_path).isFile() ? _file_size(job->zip_path) : 0;
    _release(job);
}

void DownloadManager::_end_skipped(const JobPtr& job, const QString& folder)
{
    job->status = JobStatus::Skipped;
    job->error.clear();
    job->folder = folder;
    job->warning = QStringLiteral("уже скачана: %1 — если нужна заново, удали папку").arg(folder);
    _release(job);
}

// Handles three states: a waiting job and an installing one end right here, while a downloading
// one is only asked to stop and ends later in _pipeline. True means the stop was accepted, not
// that the job has ended.
bool DownloadManager::cancel(const JobPtr& job)
{
    if (!job || !job->is_active())
        return false;
    job->cancelled = true;
    // A waiting job holds neither slot nor busy archive, so it is ended without _release.
    if (_waiting.removeOne(job)) {
        _deactivate(job);
        job->status = JobStatus::Stopped;
        job->error.clear();
        Q_EMIT job_finished(job);
        Q_EMIT job_updated(job);
        _schedule();
        return true;
    }
    if (job->status == JobStatus::Installing) {
        if (!_installs.contains(job.get()))
            return false;  // not ours to stop
        // The worker is told to stop and leaves no folder behind; the job
        // ends now, whatever the worker is doing. Its archive stays taken
        // until the worker returns, and the next install gets a thread of
        // its own meanwhile.
        if (const auto stop = _installs.take(job.get())) {
            stop->store(true);
            ++_abandoned;
            // One abandoned install raises the limit to 2 threads: one for the stuck worker and
            // one for the next install.
            _worker->setMaxThreadCount(1 + _abandoned);
        }
        job->status = JobStatus::Stopped;
        job->error.clear();
        // These steps mirror _release except for the busy archive, which the worker may still be
        // reading.
        --_running;
        _deactivate(job);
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

// Empties the queue first, then cancels what is running; in the other order each freed slot would
// start another waiting job. Five waiting and two stoppable running jobs give 7.
int DownloadManager::stop_all()
{
    // Waiting jobs go in one pass, not one search of the queue each.
    const QList<JobPtr> waiting = std::exchange(_waiting, {});
    for (const JobPtr& job : waiting) {
        job->cancelled = true;
        _deactivate(job);
        job->status = JobStatus::Stopped;
        job->error.clear();
    }
    // Signals wait until the whole queue is marked, so a handler never sees it half stopped.
    for (const JobPtr& job : waiting) {
        Q_EMIT job_finished(job);
        Q_EMIT job_updated(job);
    }
    int stopped = int(waiting.size());
    // active_jobs() returns its own list, so the changes cancel() causes do not disturb this loop.
    for (const JobPtr& job : active_jobs())
        if (cancel(job))
            ++stopped;
    return stopped;
}

void DownloadManager::retry(const JobPtr& job)
{
    if (!job)
        return;
    // A retry by hand also restores the one automatic retry that _host_answered may have used up.
    job->auto_retried = false;
    _requeue(job);
}

// Puts an ended job back into the queue, reusing the same object and its partial archive. Active
// and done jobs are ignored, while failed, stopped and skipped ones are accepted.
void DownloadManager::_requeue(const JobPtr& job)
{
    if (!job || job->is_active() || job->status == JobStatus::Done)
        return;
    // Another job of the same map runs already; it is the one to follow.
    if (job->map && !job->map->id.isEmpty() && _active_by_map.contains(job->map->id))
        return;
    job->status = JobStatus::Queued;
    job->error.clear();
    job->warning.clear();
    job->cancelled = false;
    job->network_failure = false;
    if (job->map && !job->map->id.isEmpty())
        _latest_by_map.insert(job->map->id, job);
    _activate(job);
    _waiting.append(job);
    Q_EMIT job_updated(job);
    _schedule();
}

int DownloadManager::retry_failed()
{
    // The failed jobs are gathered first, because retry() sends signals and starts work that may
    // change the list being read. The result counts failed jobs found, including one that _requeue
    // turns down because its map is already active.
    QList<JobPtr> failed;
    for (const JobPtr& job : std::as_const(jobs))
        if (job->status == JobStatus::Failed)
            failed.append(job);
    for (const JobPtr& job : std::as_const(failed))
        retry(job);
    return int(failed.size());
}

void DownloadManager::_host_answered(const QString& host)
{
    if (host.isEmpty())
        return;
    QList<JobPtr> again;
    for (const JobPtr& job : std::as_const(jobs)) {
        if (job->status != JobStatus::Failed || !job->network_failure || job->auto_retried || !job->map)
            continue;
        if (QUrl(job->map->download_url()).host().compare(host, Qt::CaseInsensitive) == 0)
            again.append(job);
    }
    for (const JobPtr& job : std::as_const(again)) {
        // Marked before queueing, so a job that fails again on the network is not picked up a
        // second time and cannot loop.
        job->auto_retried = true;
        _requeue(job);
    }
}

bool DownloadManager::retried_when_host_answers(Transfer::Failure failure)
{
    // Only a broken way to the server mends by itself; an answer, the disk
    // or the size would fail the same way again.
    return failure == Transfer::Failure::Network;
}

void DownloadManager::_fail(const JobPtr& job, const char* stage, const QString& error, const QString& warning,
                            Transfer::Failure failure)
{
    // The map, the stage and the reason; never an address (it may carry
    // credentials in its query) nor any header.
    const QString id = job->map && !job->map->id.isEmpty() ? job->map->id : QStringLiteral("?");
    const QString hash = job->hash().isEmpty() ? QStringLiteral("?") : job->hash();
    QString where = QString::fromLatin1(stage);
    if (failure != Transfer::Failure::None)
        where += QStringLiteral(" (%1)").arg(QString::fromLatin1(Transfer::failure_key(failure)));
    // The five values are filled in together, so a percent sign with a digit inside the error text
    // is not taken for a placeholder.
    qCWarning(lcDownload).noquote()
        << QStringLiteral("map %1 hash %2 target %3 failed in %4: %5").arg(id, hash, job->target_id, where, error);
    _end(job, false, error, warning);
}

// Forgets ended jobs along with their archive names; no file on disk is touched. The latest-job
// table is rebuilt in list order, so a later job of the same map wins.
void DownloadManager::clear_finished()
{
    QList<JobPtr> kept;
    for (const JobPtr& job : std::as_const(jobs)) {
        if (job->is_active())
            kept.append(job);
        else
            _archive_of.remove(job.get());
    }
    jobs = kept;
    _latest_by_map.clear();
    for (const JobPtr& job : std::as_const(jobs))
        if (job->map && !job->map->id.isEmpty())
            _latest_by_map.insert(job->map->id, job);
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
    // An install that was stopped but is still winding down on the worker does not count, since
    // cancel() has already given back its slot.
    return _running > 0 || !_waiting.isEmpty();
}

bool DownloadManager::has_map(const QString& id) const
{
    return std::any_of(jobs.begin(), jobs.end(), [&id](const JobPtr& job) {
        // Skipped jobs do not count, nor do jobs removed by clear_finished().
        return job->status == JobStatus::Done && job->map && job->map->id == id;
    });
}

DownloadManager::JobPtr DownloadManager::job_for_map(const QString& map_id) const
{
    if (map_id.isEmpty())
        return {};
    if (JobPtr active = _active_by_map.value(map_id))
        return active;
    return _latest_by_map.value(map_id);
}
