#pragma once

#include "import/bs_matcher.h"
#include "catalogue/bs_models.h"
#include "import/import_track.h"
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
// The import file is rewritten whole only when the playlist changes, at the
// end of a search run and at start-up; in between, changed tracks are
// appended to a journal beside it (see save_later), so that a long search
// does not rewrite the whole file again and again. Loading folds the journal
// in; the import file itself keeps its one format.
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
    // Tracks in a row whose every query failed before a run takes BeatSaver
    // for unreachable and stops.
    static constexpr int OUTAGE_TRACKS = 3;
    // After a stop, searches in flight may still bring their answer this long;
    // those that take longer are dropped and their tracks stay unchecked.
    static constexpr double STOP_GRACE = 0.5;
    // The journal beside the import file: "<file>.journal".
    static QString journal_path(const QString& file);

    // Pacing of a search run; tests shrink it.
    struct Timing {
        double search_pause = SEARCH_PAUSE;
        double stop_grace = STOP_GRACE;
        // Called on the writer thread before each write it makes; tests hold
        // the writer here.
        std::function<void()> before_write;
    };

    // The outcome of the automatic search of one track: the winning entry
    // (no map when nothing was found) and the candidate list it came with.
    struct Match : BSMatcher::Entry {
        QList<BSMatcher::Entry> candidates;
        // Every query failed: this is the last failure, and no result.
        QString error;
        // A stop came before the search was done: no result either.
        bool interrupted = false;
    };

    // The outcome of a manual re-search: the ranked entries with their
    // decoded maps and verdicts, and the first of them.
    struct Found {
        QList<BSMatcher::Entry> found;
        std::optional<BSMatcher::Entry> picked;
    };

    // What re-reading the playlist changed.
    struct Merge {
        int added = 0;
        int removed = 0;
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
    // The game playlist last saved from this import (headset form); empty
    // when none was.
    QString game_playlist;

    bool searching() const { return _searching; }
    // The last run stopped because BeatSaver did not answer.
    bool outage() const { return _outage; }
    const QList<ImportTrack>& tracks() const { return _tracks; }
    int track_count() const { return int(_tracks.size()); }
    // The record at a position, or an empty one outside the list.
    ImportTrack track(int index) const;

    // Set-up and playlist.
    void attach(std::shared_ptr<BeatSaverAPI> api);
    std::shared_ptr<BeatSaverAPI> api() const { return _api; }
    bool has_playlist() const { return !_tracks.isEmpty(); }
    void reset();
    void set_playlist(const PlaylistData& result);
    // The same playlist read again: tracks still in it keep their records
    // (matches and choices included) in the playlist's new order, new ones
    // come in unsearched, gone ones are dropped. A track is the same when
    // its title and artists are (letter case and blanks at the ends aside).
    Merge merge_playlist(const PlaylistData& result);

    // Reading.
    int found_count() const;
    int similar_count() const;
    int checked_count() const;
    // Tracks whose last automatic search got no answer.
    int failed_count() const;
    int next_unchecked(const QSet<int>& skip = {}) const;
    BSMatcher::Verdict status_for(const ImportTrack& track) const;
    // The decoded map of the track at a position, cached until its map changes.
    BSModels::MapPtr map_for(int index) const;
    // The decoded map of any record (not cached).
    static BSModels::MapPtr map_for(const ImportTrack& track);
    // The track's map decoded from its compact form: its id, names, hash
    // and difficulties, enough for filters and counts, and cheap to keep
    // for every track of a long import (the whole map when it is decoded
    // already). Not for showing the map's page.
    BSModels::MapPtr light_map_for(int index) const;
    static int current_candidate_index(const ImportTrack& track);
    bool track_matches_difficulties(int index) const;
    bool track_matches_difficulties(const ImportTrack& track) const;
    QList<BSModels::MapPtr> maps_where(const std::function<bool(const ImportTrack&)>& predicate) const;
    static QString query_title_for(const ImportTrack& track);
    static QString query_artists_for(const ImportTrack& track);
    QStringList query_difficulties_for(const ImportTrack& track) const;

    // Changing.
    void set_match_percent(int percent);
    void apply_match(int index, const Match& result);
    static QList<ImportCandidate> pack_candidates(const QList<BSMatcher::Entry>& list);
    bool select_candidate(int index, int candidate_index);
    bool select_from_found(int index, int found_index);

    // Searching.
    void start_search();
    void stop_search();
    QCoro::Task<Match> find_map(ImportTrack track, QStringList wanted);
    QCoro::Task<QList<BSMatcher::Entry>> find_ranked(ImportTrack track, QStringList wanted);
    QCoro::Task<Found> search_candidates(int index, QString title, QString artists, QStringList wanted = {});

    // Persistence. Both are silent on failure and tell the outcome for
    // callers that care. A save writes what changed since the last one:
    // the whole file when the playlist or its identity did, or when no
    // whole file was written yet; otherwise the changed tracks, appended to
    // the journal. A save handed over before another never lands after it.
    //
    // save_to_disk writes at once.
    bool save_to_disk() const;
    // Makes the text now and writes it on the store's writer thread, so that
    // the interface goes on meanwhile. Whole files that queue up while a
    // write is under way come down to the newest one. The future ends with
    // the outcome of the writer's last write, once the text is on disk.
    QFuture<bool> save_later() const;
    // Writes the whole file (the journal folded in) on the writer thread.
    QFuture<bool> fold_later() const;
    // Waits for the writer; the outcome of the last write.
    bool flush() const;
    // Reads what was last handed over: waits for the writer first. A journal
    // that belongs to the file is applied and then folded in.
    void load_from_disk();
    // The import file's text as a load would see it now (the journal applied),
    // without writing anything; empty when there is nothing to read.
    static QByteArray saved_text(const QString& path);
    // An import file bigger than this is taken for damaged. A track with its
    // candidates takes about 20 KB, so this holds some 12 000 tracks.
    static constexpr qint64 MAX_FILE_BYTES = 256LL << 20;
    // The most tracks an import file is read with; the rest is left out.
    static constexpr int MAX_TRACKS = 20000;

Q_SIGNALS:
    void changed();
    // index: the track that has just got its result (or its failure).
    void search_progress(int done, int total, int index);
    void search_state_changed();
    void search_finished(bool stopped);

private:
    struct Loaded;
    static std::optional<Loaded> _read(const QString& path);
    QCoro::Task<> _run(quint64 generation, quint64 run);
    QCoro::Task<> _search_track(int position, ImportTrack track, QStringList wanted, quint64 generation, quint64 run);
    QCoro::Task<Match> _find_map(ImportTrack track, QStringList wanted, quint64 run);
    // Waits the search pause less the time already spent since it began.
    QCoro::Task<> _pause(std::chrono::milliseconds spent = std::chrono::milliseconds(0));
    bool _run_stopping(quint64 run) const;
    // Sets the track's status from its scores; true when it changed.
    bool _derive_status(int index);
    // Every change of a record goes through here, which marks it for the
    // next save and drops its cached text.
    ImportTrack& _edit(int index);
    QByteArray _head_text() const;
    // The next write: the whole file, or the changed tracks' journal lines.
    struct Write;
    Write _next_write(bool whole) const;
    QFuture<bool> _hand_over(Write write) const;
    // Keeps a damaged file aside before the first save; false when it cannot.
    bool _may_write() const;
    void _rederive_statuses();
    void _apply_candidate(int index, int position);
    void _replace_tracks(QList<ImportTrack> records);
    static ImportCandidate _entry_of(const QJsonObject& map, double score, double title_score, double artist_score,
                                     bool automapper, bool analog, bool previous);

    QString _path;
    struct Writer;
    std::unique_ptr<Writer> _writer;
    // The file could not be read: kept aside before the first save.
    mutable bool _damaged = false;
    Timing m_timing;
    bool _searching = false;
    bool _outage = false;
    int _running = 0;
    int _failed_in_row = 0;
    bool _stop_requested = false;
    std::shared_ptr<BeatSaverAPI> _api;
    QList<ImportTrack> _tracks;
    mutable QList<BSModels::MapPtr> _decoded;  // parallel to _tracks
    mutable QList<BSModels::MapPtr> _light;    // parallel to _tracks
    // Positions changed since the last save handed over.
    mutable QSet<int> _dirty;
    // The head members as the whole file on disk holds them; empty = no
    // whole file of this playlist was handed over yet.
    mutable QByteArray _written_head;
    // Journal bytes handed over since the last whole file.
    mutable qint64 _journal_bytes = 0;
    // Bumped whenever the track list is replaced, so that searches started for
    // an earlier list never write into the current one.
    quint64 _generation = 0;
    // Bumped for every run, and when a stop drops the searches still in flight.
    quint64 _run_serial = 0;
};
