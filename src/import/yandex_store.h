#pragma once

#include "import/bs_matcher.h"
#include "catalogue/bs_models.h"
#include "import/playlist_data.h"

#include <QFuture>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class BeatSaverAPI;

// The one playlist import of the application: the playlist's identity, one
// record per track with its match state and candidate maps, the threshold and
// the ticked difficulties. Runs the automatic search of every unchecked track,
// the manual re-search of one track, and keeps the import in a file so that it
// survives a restart.
//
// Track records and candidate entries are JSON objects with the same keys in
// memory and in the file. Each record's decoded map is cached beside it by
// position; the cache never reaches the file.
class YandexStore : public QObject {
    Q_OBJECT

public:
    static QString FILE_PATH();  // yandex_import.json in the app data folder
    static constexpr int VERSION = 1;
    static constexpr double SEARCH_PAUSE = 0.25;
    static constexpr int SAVE_EVERY = 10;
    static constexpr int QUERY_LIMIT = 4;
    static constexpr int CANDIDATE_LIMIT = 12;
    static constexpr int PARALLEL_REQUESTS = 4;
    // Maps asked for per search query.
    static constexpr int SEARCH_PAGE_SIZE = 10;

    // Pacing of a search run; tests shrink it.
    struct Timing {
        double search_pause = SEARCH_PAUSE;
        // Called on the writer thread before each write it makes; tests hold
        // the writer here.
        std::function<void()> before_write;
    };

    // The outcome of the automatic search of one track: the winning entry
    // (no map when nothing was found) and the candidate list it came with.
    struct Match : BSMatcher::Entry {
        QList<BSMatcher::Entry> candidates;
    };

    // The outcome of a manual re-search: the ranked entries with their
    // decoded maps and verdicts, and the first of them.
    struct Found {
        QList<BSMatcher::Entry> found;
        std::optional<BSMatcher::Entry> picked;
    };

    explicit YandexStore(QObject* parent = nullptr, QString path = {});
    // Waits until what was handed to the writer is on disk.
    ~YandexStore() override;

    Timing& timing() { return m_timing; }
    QString path() const { return _path; }

    // Fields of the document, read by the import screen and the match row.
    int match_percent = BSMatcher::DEFAULT_PERCENT;
    int parallel = PARALLEL_REQUESTS;
    QStringList difficulties;  // memory only; empty = any
    QString link;
    QString title;
    QString owner_name;
    QString source;
    QString warning;
    qint64 uid = 0;
    qint64 kind = 0;

    bool searching() const { return _searching; }
    const QList<QJsonObject>& tracks() const { return _tracks; }
    int track_count() const { return int(_tracks.size()); }
    // The record at a position, or an empty object outside the list.
    QJsonObject track(int index) const;

    // Set-up and playlist.
    void attach(std::shared_ptr<BeatSaverAPI> api);
    std::shared_ptr<BeatSaverAPI> api() const { return _api; }
    bool has_playlist() const { return !_tracks.isEmpty(); }
    void reset();
    void set_playlist(const PlaylistData& result);

    // Reading.
    int found_count() const;
    int similar_count() const;
    int checked_count() const;
    int next_unchecked(const QSet<int>& skip = {}) const;
    QString status_for(const QJsonObject& track) const;
    static bool has_map(const QJsonObject& track);
    // The decoded map of the track at a position, cached until its map changes.
    BSModels::MapPtr map_for(int index) const;
    // The decoded map of any record (not cached).
    static BSModels::MapPtr map_for(const QJsonObject& track);
    static QJsonArray candidate_entries(const QJsonObject& track);
    static int current_candidate_index(const QJsonObject& track);
    bool track_matches_difficulties(int index) const;
    bool track_matches_difficulties(const QJsonObject& track) const;
    QList<BSModels::MapPtr> maps_where(const std::function<bool(const QJsonObject&)>& predicate) const;
    static QString query_title_for(const QJsonObject& track);
    static QString query_artists_for(const QJsonObject& track);
    QStringList query_difficulties_for(const QJsonObject& track) const;

    // Changing.
    void set_match_percent(int percent);
    void apply_match(int index, const Match& result);
    static QJsonArray pack_candidates(const QList<BSMatcher::Entry>& list);
    // Elements that are no objects, or have no non-empty "map" object, are skipped.
    static QJsonArray pack_candidates(const QJsonArray& list);
    bool select_candidate(int index, int candidate_index);
    bool select_from_found(int index, int found_index);

    // Searching.
    void start_search();
    void stop_search();
    QCoro::Task<Match> find_map(QJsonObject track, QStringList wanted);
    QCoro::Task<QList<BSMatcher::Entry>> find_ranked(QJsonObject track, QStringList wanted);
    QCoro::Task<Found> search_candidates(int index, QString title, QString artists, QStringList wanted = {});

    // Persistence. Both are silent on failure; save_to_disk tells the outcome
    // for callers that care. It writes at once, and a save handed over
    // before it never lands after it.
    bool save_to_disk() const;
    // Makes the text now and writes it on the store's writer thread, so that
    // the interface goes on meanwhile. Saves that queue up while a write is
    // under way come down to the newest one. The future ends with the outcome
    // of the writer's last write, once the text is on disk.
    QFuture<bool> save_later() const;
    // Waits for the writer; the outcome of the last write.
    bool flush() const;
    // Reads what was last handed over: waits for the writer first.
    void load_from_disk();
    // An import file bigger than this is taken for damaged. A track with its
    // candidates takes about 20 KB, so this holds some 12 000 tracks.
    static constexpr qint64 MAX_FILE_BYTES = 256LL << 20;

Q_SIGNALS:
    void changed();
    // index: the track that has just got its result.
    void search_progress(int done, int total, int index);
    void search_state_changed();
    void search_finished(bool stopped);

private:
    QCoro::Task<> _run(quint64 generation);
    QCoro::Task<> _search_track(int position, QJsonObject track, QStringList wanted, quint64 generation);
    // Waits the search pause less the time already spent since it began.
    QCoro::Task<> _pause(std::chrono::milliseconds spent = std::chrono::milliseconds(0));
    // Sets the track's status from its scores; true when it changed.
    bool _derive_status(int index);
    // Every change of a record goes through here, which drops its saved text.
    QJsonObject& _edit(int index);
    QByteArray _file_text() const;
    // Keeps a damaged file aside before the first save; false when it cannot.
    bool _may_write() const;
    void _rederive_statuses();
    void _apply_candidate(int index, int position);
    void _replace_tracks(QList<QJsonObject> records);
    static QJsonObject _new_record(const QJsonObject& entry);
    static QJsonObject _entry_of(const QJsonObject& map, double score, double title_score, double artist_score,
                                 bool automapper, bool analog, bool previous);

    QString _path;
    struct Writer;
    std::unique_ptr<Writer> _writer;
    // The file could not be read: kept aside before the first save.
    mutable bool _damaged = false;
    Timing m_timing;
    bool _searching = false;
    int _running = 0;
    bool _stop_requested = false;
    std::shared_ptr<BeatSaverAPI> _api;
    QList<QJsonObject> _tracks;
    mutable QList<BSModels::MapPtr> _decoded;  // parallel to _tracks
    mutable QList<QByteArray> _texts;          // each record's part of the file; empty = to be made
    // Bumped whenever the track list is replaced, so that searches started for
    // an earlier list never write into the current one.
    quint64 _generation = 0;
};
