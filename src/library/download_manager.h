#pragma once

#include <QHash>
#include <QList>
#include <QLoggingCategory>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <atomic>
#include <functional>
#include <memory>

#include "catalogue/bs_models.h"
#include "net/transfer.h"
#include "net/user_agent.h"
#include "settings/app_settings.h"
#include "library/installer.h"
#include "library/job_status.h"

class InstalledIndex;
class QThreadPool;

// Jobs that fail, one warning each: the map's id and hash, the target, the
// stage (start, transfer, install) and the reason the user reads.
Q_DECLARE_LOGGING_CATEGORY(lcDownload)

// Fetches map archives and unpacks them into the chosen game's folder. Jobs
// are queued, run a few at a time, survive stalls through ranged pieces, and
// end unpacked in a folder of their own with a marker file. Everything runs
// on the UI thread except unpacking.
//
// The queue and the job pipeline live in download_manager.cpp, the archive's
// use of Transfer in download_manager_transfer.cpp; unpacking is Installer's
// (on a worker thread, one archive at a time) and the installed-map table
// InstalledIndex's (install.cpp joins them).
class DownloadManager : public QObject {
    Q_OBJECT
public:
    static inline const QString TARGET_INBOX = QStringLiteral("inbox");
    static inline const QString MARKER_FILE = Installer::MARKER_FILE;
    static constexpr const char* USER_AGENT = Net::USER_AGENT;

    // The archive's transfer rules (Transfer's, where the values live). A
    // request that is still bringing bytes is never cut, so there is no
    // overall limit of a request; NO_PROGRESS_SECONDS bounds the transfer.
    static constexpr Net::Seconds STALL_SECONDS = Transfer::STALL_SECONDS;
    static constexpr Net::Seconds NO_DATA_SECONDS = Transfer::NO_DATA_SECONDS;
    static constexpr qint64 CHUNK_INITIAL = Transfer::CHUNK_INITIAL;
    static constexpr qint64 CHUNK_MAX = Transfer::CHUNK_MAX;
    static constexpr qint64 CHUNK_MIN = Transfer::CHUNK_MIN;
    static constexpr Net::Seconds CHUNK_STALL_SECONDS = Transfer::CHUNK_STALL_SECONDS;
    static constexpr Net::Seconds PROBE_TIMEOUT = Transfer::PROBE_TIMEOUT;
    static constexpr Net::Seconds CHUNK_RETRY_PAUSE = Transfer::CHUNK_RETRY_PAUSE;
    static constexpr Net::Seconds CHUNK_RETRY_PAUSE_MAX = Transfer::CHUNK_RETRY_PAUSE_MAX;
    static constexpr Net::Seconds NO_PROGRESS_SECONDS = Transfer::NO_PROGRESS_SECONDS;

    // The longest the end of the manager waits for an install or a save
    // still running on the worker; one that takes longer is left to end with
    // the process.
    static constexpr int QUIT_WAIT_MS = 400;
    // A destination chosen for a target is reused this long, so that queueing
    // many maps at once probes each folder once.
    static constexpr int DESTINATION_REUSE_MS = 2000;

    // Every wait of the transfer; tests shrink them.
    struct Timing {
        Net::Seconds stall_seconds = STALL_SECONDS;
        Net::Seconds no_data_seconds = NO_DATA_SECONDS;
        Net::Seconds chunk_stall_seconds = CHUNK_STALL_SECONDS;
        Net::Seconds probe_timeout = PROBE_TIMEOUT;
        Net::Seconds chunk_retry_pause = CHUNK_RETRY_PAUSE;
        Net::Seconds chunk_retry_pause_max = CHUNK_RETRY_PAUSE_MAX;
        Net::Seconds no_progress_seconds = NO_PROGRESS_SECONDS;
    };

    struct Job {
        BSModels::MapPtr map;
        QString target_id;
        QString dest_dir;
        JobStatus status = JobStatus::Queued;
        qint64 received = 0;
        qint64 total = 0;
        QString error;
        QString warning;
        QString zip_path;
        bool used_chunks = false;
        bool cancelled = false;
        // Real path of the map's folder once the job is done or skipped.
        QString folder;
        // The last failure was the network's; such a job is queued again,
        // once, when another download from the same server succeeds.
        bool network_failure = false;
        bool auto_retried = false;
        // An update: the installed folder (real path) the new version replaces.
        QString replace_folder;

        QString display_name() const;
        double progress() const;
        QString hash() const;
        bool is_active() const { return job_status_active(status); }
    };
    using JobPtr = std::shared_ptr<Job>;

    // index_file: where the installed-map table is kept; empty: the app data folder.
    explicit DownloadManager(AppSettingsPtr settings, QObject* parent = nullptr, const QString& index_file = {});
    ~DownloadManager() override;

    // Every job of this run in the order queued, finished ones included.
    QList<JobPtr> jobs;
    Timing timing;

    // A map that already has a queued, downloading or installing job gets
    // no second one: that job is returned.
    JobPtr enqueue(BSModels::MapPtr map, const QString& target_id);
    // Fetches the map's current version and puts it in place of the
    // installed folder (real path) in one step; never skipped as installed.
    JobPtr enqueue_update(BSModels::MapPtr map, const QString& folder, const QString& target_id);
    // Folders (real paths) removed by the library: the index drops them at
    // once and installed_changed() tells every row.
    void forget_installed(const QStringList& folders);
    // Any active job can be stopped, an installing one too.
    bool cancel(const JobPtr& job);
    void retry(const JobPtr& job);
    int retry_failed();
    void clear_finished();
    // Stops every active job; the number stopped.
    int stop_all();
    QList<JobPtr> active_jobs() const;
    bool is_busy() const;
    bool has_map(const QString& id) const;
    // The map's job of this run: its active one, else the one queued last;
    // none when there is none or it was cleared.
    JobPtr job_for_map(const QString& map_id) const;
    // The folder (headset form) a map queued now for this target would go
    // to; the same choice enqueue() makes.
    QString destination_for(const QString& target_id) { return _choose_destination(target_id); }
    // Whether any job was queued in this run, cleared ones included.
    bool had_jobs() const { return _had_jobs; }
    int running_count() const { return _running; }

    // Never waits: until the index's first pass has landed (index_ready())
    // the answer comes from the folder of the map's own name in each root;
    // installed_changed() follows when the index is ready or rebuilt.
    QString installed_path(const BSModels::MapPtr& map);
    bool is_installed(const BSModels::MapPtr& map);
    void refresh_installed();
    bool index_ready() const;

    // The unpacking step of the pipeline, run on the worker; tests replace it
    // to make it fail in ways a real archive cannot.
    std::function<Installer::Outcome(const Installer::Request&)> install_work = &Installer::install;

    // --- transfer (download_manager_transfer.cpp; the mechanism is Transfer) ---
    // The archive's rules for Transfer, with the waits of the timing.
    static Transfer::Params transfer_params(const Timing& timing);
    // The archive into dest; a job stopped meanwhile ends it as stopped.
    QCoro::Task<Transfer::Result> _fetch_resumable(QString url, QString dest, JobPtr job, qint64 resume_from);
    static qint64 _total_from_headers(const QStringList& headers);
    static qint64 _content_range_total(const QStringList& headers);
    static qint64 _content_length(const QStringList& headers);
    // Whether a transfer that failed so is queued again, once, when the
    // next download from the same server succeeds.
    static bool retried_when_host_answers(Transfer::Failure failure);

Q_SIGNALS:
    void job_added(DownloadManager::JobPtr job);
    // A null job means the list as a whole changed.
    void job_updated(DownloadManager::JobPtr job);
    void job_finished(DownloadManager::JobPtr job);
    // Which maps are installed may have changed as a whole (the index is
    // ready, rebuilt, or a stopped install placed its folder after all).
    void installed_changed();

private:
    // Defined beside the transfer (download_manager_transfer.cpp).
    // Whether the file opens as a ZIP archive at all.
    static bool _opens_as_zip(const QString& path);
    static qint64 _file_size(const QString& path);

    QString _choose_destination(const QString& target_id);
    void _schedule();
    QCoro::Task<> _run_job(JobPtr job);
    QCoro::Task<> _pipeline(JobPtr job);
    QCoro::Task<Installer::Outcome> _install(JobPtr job);
    // The active job of the map, or null.
    JobPtr _running_job(const BSModels::MapPtr& map) const;
    // A job of the map for that folder, known to the queue but not yet waiting.
    JobPtr _new_job(BSModels::MapPtr map, const QString& target_id, const QString& dest_dir);
    JobPtr _queue(const JobPtr& job);
    // A running job ends: its slot and archive are free again.
    void _release(const JobPtr& job);
    void _end(const JobPtr& job, bool ok, const QString& error, const QString& warning = {});
    void _end_stopped(const JobPtr& job);
    void _end_skipped(const JobPtr& job, const QString& folder);
    // A job joins or leaves the active ones.
    void _activate(const JobPtr& job);
    void _deactivate(const JobPtr& job);
    void _requeue(const JobPtr& job);
    void _host_answered(const QString& host);
    void _record_install(const JobPtr& job, const Installer::Outcome& outcome);
    // The real paths of the known roots; brings the index to them when they changed.
    void _sync_roots();
    QStringList _installed_roots() const;
    // While the index is not ready: the folder of the map's own name in each root.
    QString _installed_by_name(const BSModels::MapPtr& map) const;
    // The job's temporary archive name, worked out once.
    QString _archive(const JobPtr& job);
    // File name of a map's temporary archive inside the temporary folder.
    static QString _archive_name(const BSModels::MapPtr& map);
    // Logs the failure and ends the job as failed.
    void _fail(const JobPtr& job, const char* stage, const QString& error, const QString& warning = {},
               Transfer::Failure failure = Transfer::Failure::None);

    AppSettingsPtr _settings;
    QList<JobPtr> _waiting;
    int _running = 0;
    bool _had_jobs = false;
    // Active jobs by map id, and the last job of each map.
    QHash<QString, JobPtr> _active_by_map;
    QHash<QString, JobPtr> _latest_by_map;
    // Temporary archive name of each job, and how many active jobs use it.
    QHash<const Job*, QString> _archive_of;
    QHash<QString, int> _archive_users;
    // Temporary archives in use by a running job: a second job of the same
    // archive waits until the first ends, so one file is never written twice.
    QSet<QString> _busy_archives;
    QSet<const Job*> _held_back;
    // The transfer each downloading job runs, so that a stop reaches it.
    // (a Transfer; the header keeps its type to itself)
    QHash<const Job*, QPointer<QObject>> _transfers;
    // The stop switch of each install on the worker.
    QHash<const Job*, std::shared_ptr<std::atomic<bool>>> _installs;
    // Installs stopped before their worker returned; each keeps a thread.
    int _abandoned = 0;
    struct Destination {
        QString configured;
        QString dest;
        qint64 until = 0;
    };
    QHash<QString, Destination> _destinations;
    // One worker thread: installs and the index's work, in order.
    std::unique_ptr<QThreadPool> _worker;
    InstalledIndex* _index = nullptr;
    // The configured folders and roots as the index was last brought to them.
    QString _seen_beat_saber_dir;
    QString _seen_song_beater_dir;
    QStringList _roots_seen;  // headset form
    QStringList _roots_real;
};

Q_DECLARE_METATYPE(DownloadManager::JobPtr)
