#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

#include "catalogue/bs_models.h"
#include "net/user_agent.h"
#include "settings/app_settings.h"
#include "library/installer.h"

class InstalledIndex;
class QThreadPool;

// Fetches map archives and unpacks them into the chosen game's folder. Jobs
// are queued, run a few at a time, survive stalls through ranged pieces, and
// end unpacked in a folder of their own with a marker file. Everything runs
// on the UI thread.
//
// The queue and the job pipeline live in download_manager.cpp, the archive's
// use of Transfer in download_manager_transfer.cpp; unpacking is Installer's
// (on a worker thread, one archive at a time) and the installed-map table
// InstalledIndex's.
class DownloadManager : public QObject {
    Q_OBJECT
public:
    static inline const QString STATUS_QUEUED = QStringLiteral("queued");
    static inline const QString STATUS_DOWNLOADING = QStringLiteral("downloading");
    static inline const QString STATUS_INSTALLING = QStringLiteral("installing");
    static inline const QString STATUS_DONE = QStringLiteral("done");
    static inline const QString STATUS_FAILED = QStringLiteral("failed");
    static inline const QString STATUS_STOPPED = QStringLiteral("stopped");
    static inline const QString STATUS_SKIPPED = QStringLiteral("skipped");

    static inline const QString TARGET_INBOX = QStringLiteral("inbox");
    static inline const QString MARKER_FILE = QStringLiteral(".tundrel-map.json");
    static constexpr const char* USER_AGENT = Net::USER_AGENT;

    static constexpr double FULL_REQUEST_TIMEOUT = 30.0;
    static constexpr double STALL_SECONDS = 5.0;
    static constexpr double NO_DATA_SECONDS = 8.0;
    static constexpr qint64 CHUNK_INITIAL = 16384;
    static constexpr qint64 CHUNK_MAX = 262144;
    static constexpr qint64 CHUNK_MIN = 4096;
    // Most bytes of a whole-file answer held in memory before they reach the disk.
    static constexpr qint64 READ_BUFFER_BYTES = 1 << 20;
    static constexpr double CHUNK_STALL_SECONDS = 6.0;
    static constexpr double CHUNK_REQUEST_TIMEOUT = 20.0;
    static constexpr double PROBE_TIMEOUT = 8.0;
    static constexpr qint64 PROBE_LENGTH = 1024;
    static constexpr double CHUNK_RETRY_PAUSE = 0.3;
    static constexpr int NAME_VARIANTS = Installer::NAME_VARIANTS;
    static constexpr int FOLDER_NAME_LIMIT = Installer::FOLDER_NAME_LIMIT;

    // Every wait of the transfer; tests shrink them.
    struct Timing {
        double full_request_timeout = FULL_REQUEST_TIMEOUT;
        double stall_seconds = STALL_SECONDS;
        double no_data_seconds = NO_DATA_SECONDS;
        double chunk_stall_seconds = CHUNK_STALL_SECONDS;
        double chunk_request_timeout = CHUNK_REQUEST_TIMEOUT;
        double probe_timeout = PROBE_TIMEOUT;
        double chunk_retry_pause = CHUNK_RETRY_PAUSE;
    };

    struct Job {
        BSModels::MapPtr map;
        QString target_id;
        QString dest_dir;
        QString status = STATUS_QUEUED;
        qint64 received = 0;
        qint64 total = 0;
        QString error;
        QString warning;
        QString zip_path;
        bool used_chunks = false;
        bool cancelled = false;
        // An update: the installed folder (real path) the new version replaces.
        QString replace_folder;

        QString display_name() const;
        double progress() const;
        QString hash() const;
        bool is_active() const;
    };
    using JobPtr = std::shared_ptr<Job>;

    // index_file: where the installed-map table is kept; empty: the app data folder.
    explicit DownloadManager(AppSettingsPtr settings, QObject* parent = nullptr, const QString& index_file = {});
    ~DownloadManager() override;

    // Every job of this run in the order queued, finished ones included.
    QList<JobPtr> jobs;
    Timing timing;

    JobPtr enqueue(BSModels::MapPtr map, const QString& target_id);
    // Fetches the map's current version and puts it in place of the
    // installed folder (real path) in one step; never skipped as installed.
    JobPtr enqueue_update(BSModels::MapPtr map, const QString& folder, const QString& target_id);
    // Folders (real paths) removed by the library: the index drops them at
    // once and installed_changed() tells every row.
    void forget_installed(const QStringList& folders);
    bool cancel(const JobPtr& job);
    void retry(const JobPtr& job);
    int retry_failed();
    void clear_finished();
    QList<JobPtr> active_jobs() const;
    bool is_busy() const;
    bool has_map(const QString& id) const;
    int running_count() const { return _running; }

    QString installed_path(const BSModels::MapPtr& map);
    bool is_installed(const BSModels::MapPtr& map);
    void refresh_installed();

    // --- transfer (download_manager_transfer.cpp; the mechanism is Transfer) ---
    struct FetchOutcome {
        bool ok = false;
        bool stopped = false;
        QString error;
    };
    struct PieceOutcome {
        bool ok = false;
        qint64 received = 0;
        qint64 total = 0;
        bool eof = false;
        bool fatal = false;
        bool cancelled = false;
        QString error;
    };

    QCoro::Task<FetchOutcome> _fetch_resumable(QString url, QString dest, JobPtr job, qint64 resume_from);
    QCoro::Task<PieceOutcome> _fetch_piece(QString url, QString dest, JobPtr job, qint64 from, qint64 to);
    // Whether the file opens as a ZIP archive at all.
    static bool _opens_as_zip(const QString& path);

    static qint64 _total_from_headers(const QStringList& headers);
    static qint64 _content_range_total(const QStringList& headers);
    static qint64 _content_length(const QStringList& headers);
    static qint64 _file_size(const QString& path);

    // --- installation and the installed-map index (Installer, InstalledIndex) ---
    using InstallOutcome = Installer::Outcome;

    // The unpacking step of the pipeline, run on the worker; tests replace it
    // to make it fail in ways a real archive cannot.
    std::function<InstallOutcome(const Installer::Request&)> install_work = &Installer::install;

    // Unpacks the job's archive on this thread and records the result.
    InstallOutcome _install_zip(const JobPtr& job);
    // The same on the worker, the UI thread running on meanwhile.
    QCoro::Task<InstallOutcome> _install_async(JobPtr job);
    static QString _folder_name(const BSModels::MapPtr& map) { return Installer::folder_name(map); }
    static QString _sanitize(const QString& text) { return Installer::sanitize(text); }
    static QStringList _level_hash_variants(const QString& folder, const QString& info_path)
    {
        return Installer::hash_variants(folder, info_path);
    }
    static QString _find_file_ci(const QString& folder, const QString& name)
    {
        return Installer::find_file_ci(folder, name);
    }
    static QString _find_any(const QString& folder, const QString& pattern)
    {
        return Installer::find_any(folder, pattern);
    }
    static QString _common_root(const QStringList& entry_names) { return Installer::common_root(entry_names); }
    bool _folder_taken(const QString& dest_dir, const QString& name, const BSModels::MapPtr& map) const;
    QStringList _installed_roots() const;
    static QString _read_marker_id(const QString& folder) { return Installer::read_marker_id(folder); }
    static bool _write_marker(const QString& folder, const BSModels::MapPtr& map);
    // File name of a map's temporary archive inside the temporary folder.
    static QString _archive_name(const BSModels::MapPtr& map);

Q_SIGNALS:
    void job_added(DownloadManager::JobPtr job);
    // A null job means the list as a whole changed.
    void job_updated(DownloadManager::JobPtr job);
    void job_finished(DownloadManager::JobPtr job);
    // Maps left the installed folders (deleted); rows ask installed_path again.
    void installed_changed();

private:
    QString _choose_destination(const QString& target_id) const;
    void _schedule();
    QCoro::Task<> _run_job(JobPtr job);
    QCoro::Task<> _pipeline(JobPtr job);
    void _end(const JobPtr& job, bool ok, const QString& error, const QString& warning = {});
    void _end_stopped(const JobPtr& job);
    void _end_skipped(const JobPtr& job, const QString& folder);
    Installer::Request _install_request(const JobPtr& job) const;
    void _record_install(const JobPtr& job, const InstallOutcome& outcome);
    // The real paths of the known roots; brings the index to them when they changed.
    void _sync_roots();
    void _mark_if_duplicate(const JobPtr& job);

    AppSettingsPtr _settings;
    QList<JobPtr> _waiting;
    int _running = 0;
    // Temporary archives in use by a running job: a second job of the same
    // map waits until the first ends, so one file is never written twice.
    QSet<QString> _busy_archives;
    QSet<const Job*> _held_back;
    // The transfer each downloading job runs, so that a stop reaches it.
    // (a Transfer; the header keeps its type to itself)
    QHash<const Job*, QPointer<QObject>> _transfers;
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
