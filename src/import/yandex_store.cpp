#include "import/yandex_store.h"

#include "catalogue/beatsaver_api.h"
#include "files/safe_file.h"
#include "import/import_file.h"
#include "import/yandex_music.h"
#include "net/json.h"
#include "net/pool_run.h"
#include "settings/difficulty_filter.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QPointer>
#include <QStandardPaths>
#include <QThreadPool>
#include <QTimer>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotimer.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <deque>
#include <mutex>
#include <utility>

using BSMatcher::Verdict;

namespace {

const QString ORDER = QStringLiteral("Relevance");
const QString K_TRACKS = QStringLiteral("tracks");
const QString K_GAME_PLAYLIST = QStringLiteral("game_playlist");

// The first page only, SEARCH_PAGE_SIZE maps.
BeatSaverAPI::Params search_extra()
{
    return {{QStringLiteral("pageSize"), YandexStore::SEARCH_PAGE_SIZE}};
}

// One search query: its page, or why there is none.
struct PageAnswer {
    BSModels::SearchPagePtr page;
    QString error;
};

QCoro::Task<PageAnswer> search_page(std::shared_ptr<BeatSaverAPI> api, QString query, Http::CancelPtr cancel = {})
{
    // Named before the await: g++ 12 may destroy temporaries of a co_await
    // expression twice.
    const BeatSaverAPI::Params extra = search_extra();
    QCoro::Task<BeatSaverAPI::PageReply> call = api->search_text(query, 0, ORDER, extra, cancel);
    const BeatSaverAPI::PageReply answer = co_await std::move(call);
    PageAnswer out;
    if (answer.ok)
        out.page = answer.data;
    if (!out.page)
        out.error = !answer.ok && !answer.error.isEmpty() ? answer.error : QStringLiteral("Неожиданный ответ BeatSaver");
    co_return out;
}

int clamp_percent(qint64 percent)
{
    return int(std::clamp<qint64>(percent, 50, 100));
}

QString text_of(const QJsonValue& value, const QString& fallback = {})
{
    return value.isString() ? value.toString() : fallback;
}

std::chrono::milliseconds to_ms(double seconds)
{
    if (!std::isfinite(seconds) || seconds <= 0.0)
        return std::chrono::milliseconds(0);
    return std::chrono::milliseconds(qint64(std::ceil(seconds * 1000.0)));
}

QByteArray digest_of(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex();
}

// The journal's first line names the file it continues, so that a journal
// left beside a newer file is never applied to it.
QByteArray journal_head(const QByteArray& digest, qint64 size)
{
    return Json::compact(QJsonObject{{QStringLiteral("journal"), 1},
                                     {QStringLiteral("base_md5"), QString::fromLatin1(digest)},
                                     {QStringLiteral("base_size"), QJsonValue(size)}})
        + '\n';
}

// A track's identity across two reads of the same playlist.
QString same_track_key(const QString& title, const QString& artists)
{
    return title.trimmed().toCaseFolded() + QChar(0x1F) + artists.trimmed().toCaseFolded();
}

}  // namespace

QString YandexStore::FILE_PATH()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/yandex_import.json");
}

QString YandexStore::journal_path(const QString& file)
{
    return file + QStringLiteral(".journal");
}

// The whole file's text: the head members with an empty "tracks" in their
// place, then each track's record, as Json::pretty makes the whole document.
// The records sit two levels deep, inside "tracks".
QByteArray whole_text(const QByteArray& head, const QList<ImportTrack>& tracks)
{
    if (tracks.isEmpty())
        return head;
    // A raw line break never occurs inside a JSON string, so this is the member itself.
    static const QByteArray slot = QByteArrayLiteral("\n  \"tracks\": []");
    const qsizetype at = head.indexOf(slot);
    Q_ASSERT(at >= 0);
    QByteArray out;
    out.reserve(head.size() + tracks.size() * 8192);
    out.append(head.constData(), at);
    out.append("\n  \"tracks\": [");
    for (qsizetype i = 0; i < tracks.size(); ++i) {
        QByteArray part = Json::pretty(tracks.at(i).to_json());
        part.chop(1);  // the final line break
        part.replace('\n', QByteArrayLiteral("\n    "));
        if (i > 0)
            out.append(',');
        out.append("\n    ");
        out.append(part);
    }
    out.append("\n  ]");
    out.append(head.constData() + at + slot.size(), head.size() - at - slot.size());
    return out;
}

// What one save hands to the writer: journal lines, or the whole file, whose
// text the writer makes from a copy of the records (they share their data
// with the store's own until either changes), so that a long import's file
// is neither put together on the interface thread nor kept in memory.
struct YandexStore::Write {
    bool whole = false;
    QByteArray bytes;  // the journal lines, or the whole text once made
    QByteArray head;
    QList<ImportTrack> tracks;
    bool empty() const { return !whole && bytes.isEmpty(); }
    const QByteArray& text()
    {
        if (whole && bytes.isEmpty()) {
            bytes = whole_text(head, tracks);
            tracks.clear();
        }
        return bytes;
    }
};

// Writes the import file and its journal off the interface thread. Every
// write gets a serial on the interface thread, in the order of the changes,
// and the writer takes them in that order; a whole file makes every write
// queued before it needless. A write is made only when no later one is on
// disk already, so an older save never replaces a newer one, whichever
// thread writes it.
struct YandexStore::Writer {
    struct Op {
        quint64 number = 0;
        Write write;
    };

    Writer(QString file) : path(std::move(file)), journal(journal_path(path)) { pool.setMaxThreadCount(1); }
    // The fields below live as long as the jobs that use them.
    ~Writer() { pool.waitForDone(); }

    bool write(Op& op)
    {
        const std::lock_guard hold(disk);
        if (op.number <= written)
            return last_ok;
        written = op.number;
        last_ok = op.write.whole ? write_whole(op.write.text()) : append(op.write.bytes);
        if (!last_ok)
            need_whole = true;
        return last_ok;
    }

    bool write_whole(const QByteArray& bytes)
    {
        if (!Json::write_file_atomic(path, bytes))
            return false;
        base_digest = digest_of(bytes);
        base_size = bytes.size();
        journal_started = false;
        need_whole = false;
        // What the journal held is in the file now. Should it stay, its first
        // line no longer fits the file and it is never applied.
        QFile::remove(journal);
        return true;
    }

    bool append(const QByteArray& lines)
    {
        // A journal only ever continues a whole file that was written.
        if (need_whole)
            return false;
        QFile file(journal);
        if (!journal_started) {
            if (base_digest.isEmpty()) {
                const std::optional<QByteArray> base = SafeFile::read_data(path, MAX_FILE_BYTES);
                if (!base)
                    return false;
                base_digest = digest_of(*base);
                base_size = base->size();
            }
            if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
                return false;
            const QByteArray head = journal_head(base_digest, base_size);
            if (file.write(head) != head.size())
                return false;
            journal_started = true;
        } else if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
            return false;
        }
        // A short write leaves a torn last line, which a reader stops at;
        // the next save writes the whole file.
        return file.write(lines) == lines.size() && file.flush();
    }

    // The job: writes what waits until nothing does.
    bool drain(const std::function<void()>& before_write)
    {
        bool ok = true;
        for (;;) {
            Op op;
            {
                const std::lock_guard hold(queue);
                if (pending.empty()) {
                    busy = false;
                    return ok;
                }
                op = std::move(pending.front());
                pending.pop_front();
            }
            if (before_write)
                before_write();
            ok = write(op);
        }
    }

    const QString path;
    const QString journal;
    QThreadPool pool;
    quint64 serial = 0;  // interface thread only
    QFuture<bool> job;   // interface thread only

    std::mutex queue;  // guards the two below
    std::deque<Op> pending;
    bool busy = false;

    std::mutex disk;  // held while a file is written; guards the fields below
    quint64 written = 0;
    bool last_ok = true;
    QByteArray base_digest;  // of the whole file on disk; empty = not known yet
    qint64 base_size = 0;
    bool journal_started = false;
    // A write failed: nothing but a whole file is written until one is.
    std::atomic<bool> need_whole{false};
};

YandexStore::YandexStore(QObject* parent, QString path)
    : QObject(parent), _path(path.isEmpty() ? FILE_PATH() : std::move(path)), _writer(std::make_unique<Writer>(_path))
{
}

YandexStore::~YandexStore()
{
    flush();
}

ImportTrack YandexStore::track(int index) const
{
    return index >= 0 && index < _tracks.size() ? _tracks.at(index) : ImportTrack();
}

// ---- set-up and playlist ----------------------------------------------------

void YandexStore::attach(std::shared_ptr<BeatSaverAPI> api)
{
    _api = std::move(api);
}

void YandexStore::_cancel_run()
{
    if (_run_cancel)
        _run_cancel->cancel();
    _run_cancel.reset();
}

void YandexStore::reset()
{
    _stop_requested = true;
    _cancel_run();
    link.clear();
    title.clear();
    owner_name.clear();
    source.clear();
    warning.clear();
    game_playlist.clear();
    uid = 0;
    kind = 0;
    _outage = false;
    _replace_tracks({});
    Q_EMIT changed();
}

void YandexStore::set_playlist(const PlaylistData& result)
{
    link = result.link;
    title = result.title;
    owner_name = result.owner;
    warning = result.warning;
    source = result.source.isEmpty() ? QStringLiteral("yandex") : result.source;
    game_playlist.clear();
    if (const auto* yandex = dynamic_cast<const YandexMusic::Playlist*>(&result)) {
        uid = yandex->uid;
        kind = yandex->kind;
    } else {
        uid = 0;
        kind = 0;
    }
    QList<ImportTrack> records;
    records.reserve(result.tracks.size());
    for (const QJsonObject& entry : result.tracks)
        records.append(ImportTrack::from_entry(entry));
    _outage = false;
    _replace_tracks(std::move(records));
    Q_EMIT changed();
}

YandexStore::Merge YandexStore::merge_playlist(const PlaylistData& result)
{
    // The records of the tracks now held, by identity; a track listed twice
    // keeps both of its records, in order.
    QHash<QString, QList<int>> held;
    for (int i = 0; i < _tracks.size(); ++i)
        held[same_track_key(_tracks.at(i).title, _tracks.at(i).artists)].append(i);
    Merge merge;
    QList<ImportTrack> records;
    records.reserve(result.tracks.size());
    for (const QJsonObject& entry : result.tracks) {
        ImportTrack fresh = ImportTrack::from_entry(entry);
        auto same = held.find(same_track_key(fresh.title, fresh.artists));
        if (same != held.end() && !same->isEmpty()) {
            ImportTrack kept = _tracks.at(same->takeFirst());
            kept.duration = fresh.duration;
            records.append(std::move(kept));
        } else {
            records.append(std::move(fresh));
            ++merge.added;
        }
    }
    for (const QList<int>& left : std::as_const(held))
        merge.removed += int(left.size());
    link = result.link.isEmpty() ? link : result.link;
    if (!result.title.isEmpty())
        title = result.title;
    owner_name = result.owner;
    warning = result.warning;
    if (!result.source.isEmpty())
        source = result.source;
    if (const auto* yandex = dynamic_cast<const YandexMusic::Playlist*>(&result)) {
        uid = yandex->uid;
        kind = yandex->kind;
    }
    _replace_tracks(std::move(records));
    Q_EMIT changed();
    return merge;
}

void YandexStore::_replace_tracks(QList<ImportTrack> records)
{
    _tracks = std::move(records);
    _decoded = QList<BSModels::MapPtr>(_tracks.size());
    _light = QList<BSModels::MapPtr>(_tracks.size());
    _dirty.clear();
    _written_head.clear();
    _failed_in_row = 0;
    ++_generation;
}

// ---- reading ----------------------------------------------------------------

int YandexStore::found_count() const
{
    return int(std::count_if(_tracks.cbegin(), _tracks.cend(),
                             [](const ImportTrack& t) { return t.status == Verdict::Exact; }));
}

int YandexStore::similar_count() const
{
    return int(std::count_if(_tracks.cbegin(), _tracks.cend(),
                             [](const ImportTrack& t) { return t.status == Verdict::Similar; }));
}

int YandexStore::checked_count() const
{
    return int(std::count_if(_tracks.cbegin(), _tracks.cend(), [](const ImportTrack& t) { return t.checked; }));
}

int YandexStore::failed_count() const
{
    return int(std::count_if(_tracks.cbegin(), _tracks.cend(),
                             [](const ImportTrack& t) { return !t.search_error.isEmpty(); }));
}

int YandexStore::next_unchecked(const QSet<int>& skip) const
{
    for (int i = 0; i < _tracks.size(); ++i)
        if (!_tracks.at(i).checked && !skip.contains(i))
            return i;
    return -1;
}

Verdict YandexStore::status_for(const ImportTrack& track) const
{
    return BSMatcher::verdict_for_parts(track.title_score, track.artist_score, match_percent, track.automapper);
}

BSModels::MapPtr YandexStore::map_for(int index) const
{
    if (index < 0 || index >= _tracks.size())
        return {};
    if (!_decoded.at(index))
        _decoded[index] = map_for(_tracks.at(index));
    return _decoded.at(index);
}

BSModels::MapPtr YandexStore::map_for(const ImportTrack& track)
{
    if (!track.has_map())
        return {};
    return BSModels::Map::from_dict(track.map.object());
}

int YandexStore::current_candidate_index(const ImportTrack& track)
{
    if (track.candidates.isEmpty())
        return -1;
    const QString id = track.map_id();
    if (id.isEmpty())
        return 0;
    for (int i = 0; i < track.candidates.size(); ++i)
        if (track.candidates.at(i).map_id() == id)
            return i;
    return 0;
}

BSModels::MapPtr YandexStore::light_map_for(int index) const
{
    if (index < 0 || index >= _tracks.size())
        return {};
    if (_decoded.at(index))
        return _decoded.at(index);
    if (_light.at(index))
        return _light.at(index);
    const ImportTrack& track = _tracks.at(index);
    if (!track.has_map())
        return {};
    // The candidate of the same map is its compact form already.
    for (const ImportCandidate& candidate : track.candidates) {
        if (!candidate.map_id().isEmpty() && candidate.map_id() == track.map_id()) {
            _light[index] = BSModels::Map::from_dict(candidate.map.object());
            return _light.at(index);
        }
    }
    _light[index] = BSModels::Map::from_dict(BSModels::Map::slim(track.map.object()));
    return _light.at(index);
}

bool YandexStore::track_matches_difficulties(int index) const
{
    if (difficulties.isEmpty())
        return true;
    return BSMatcher::covers_difficulties(light_map_for(index), difficulties);
}

bool YandexStore::track_matches_difficulties(const ImportTrack& track) const
{
    if (difficulties.isEmpty())
        return true;
    return BSMatcher::covers_difficulties(map_for(track), difficulties);
}

QList<BSModels::MapPtr> YandexStore::maps_where(const std::function<bool(const ImportTrack&)>& predicate) const
{
    // Decoded for the caller only: a list of thousands of whole maps is not
    // kept beside the records.
    QList<BSModels::MapPtr> maps;
    for (int i = 0; i < _tracks.size(); ++i) {
        if (!predicate || !predicate(_tracks.at(i)))
            continue;
        if (BSModels::MapPtr map = _decoded.at(i) ? _decoded.at(i) : map_for(_tracks.at(i)))
            maps.append(map);
    }
    return maps;
}

QString YandexStore::query_title_for(const ImportTrack& track)
{
    return track.query_title.isEmpty() ? track.title : track.query_title;
}

QString YandexStore::query_artists_for(const ImportTrack& track)
{
    return track.query_artists.isEmpty() ? track.artists : track.query_artists;
}

QStringList YandexStore::query_difficulties_for(const ImportTrack& track) const
{
    if (!track.query_difficulties.isEmpty())
        return DifficultyFilter::sanitize(QVariant(track.query_difficulties));
    return difficulties;
}

// ---- changing ---------------------------------------------------------------

ImportTrack& YandexStore::_edit(int index)
{
    _dirty.insert(index);
    return _tracks[index];
}

bool YandexStore::_derive_status(int index)
{
    const Verdict status = status_for(_tracks.at(index));
    if (_tracks.at(index).status == status)
        return false;
    _edit(index).status = status;
    return true;
}

void YandexStore::_rederive_statuses()
{
    bool any = false;
    for (int i = 0; i < _tracks.size(); ++i)
        if (_tracks.at(i).checked && _derive_status(i))
            any = true;
    if (any)
        Q_EMIT changed();
}

void YandexStore::set_match_percent(int percent)
{
    const int clamped = clamp_percent(percent);
    if (clamped == match_percent)
        return;
    match_percent = clamped;
    _rederive_statuses();
}

void YandexStore::apply_match(int index, const Match& result)
{
    if (index < 0 || index >= _tracks.size() || result.interrupted)
        return;
    ImportTrack& record = _edit(index);
    if (!result.error.isEmpty()) {
        // No answer is no result: the track waits for the next run.
        record.search_error = result.error;
        Q_EMIT changed();
        return;
    }
    record.search_error.clear();
    record.checked = true;
    record.score = result.score;
    record.title_score = result.title_score;
    record.artist_score = result.artist_score;
    record.automapper = result.automapper;
    if (result.map) {
        record.map = PackedMap(result.map->to_dict());
        _decoded[index] = result.map;
        _light[index].reset();
    }
    if (!result.candidates.isEmpty()) {
        record.candidates = pack_candidates(result.candidates);
        record.candidate_index = 0;
    } else if (result.map) {
        record.candidates = pack_candidates(QList<BSMatcher::Entry>{result});
        record.candidate_index = 0;
    }
    record.found_candidates.clear();
    _derive_status(index);
    Q_EMIT changed();
}

ImportCandidate YandexStore::_entry_of(const QJsonObject& map, double score, double title_score, double artist_score,
                                       bool automapper, bool analog, bool previous)
{
    ImportCandidate entry;
    entry.map = PackedMap(BSModels::Map::slim(map));
    entry.score = score;
    entry.title_score = title_score;
    entry.artist_score = artist_score;
    entry.automapper = automapper;
    entry.analog = analog;
    entry.previous = previous;
    return entry;
}

QList<ImportCandidate> YandexStore::pack_candidates(const QList<BSMatcher::Entry>& list)
{
    QList<ImportCandidate> out;
    for (const BSMatcher::Entry& entry : list) {
        if (out.size() >= CANDIDATE_LIMIT)
            break;
        if (!entry.map || entry.map->id.isEmpty())
            continue;
        out.append(_entry_of(entry.map->to_dict(), entry.score, entry.title_score, entry.artist_score, entry.automapper,
                             entry.analog.value_or(false), false));
    }
    return out;
}

void YandexStore::_apply_candidate(int index, int position)
{
    ImportTrack& record = _edit(index);
    const ImportCandidate entry = record.candidates.at(position);
    record.map = entry.map;
    _decoded[index].reset();
    _light[index].reset();
    record.candidate_index = position;
    record.score = entry.score;
    record.title_score = entry.title_score;
    record.artist_score = entry.artist_score;
    record.automapper = entry.automapper;
    record.found_candidates.clear();
    _derive_status(index);
}

bool YandexStore::select_candidate(int index, int candidate_index)
{
    if (index < 0 || index >= _tracks.size())
        return false;
    if (candidate_index < 0 || candidate_index >= _tracks.at(index).candidates.size())
        return false;
    const int was = current_candidate_index(_tracks.at(index));
    QList<ImportCandidate>& entries = _edit(index).candidates;
    for (int i = 0; i < entries.size(); ++i)
        entries[i].previous = i == was && was != candidate_index;
    _apply_candidate(index, candidate_index);
    Q_EMIT changed();
    return true;
}

bool YandexStore::select_from_found(int index, int found_index)
{
    if (index < 0 || index >= _tracks.size())
        return false;
    const ImportTrack& record = _tracks.at(index);
    QList<ImportCandidate> listed = record.found_candidates;
    if (found_index < 0 || found_index >= listed.size())
        return false;
    if (record.has_map()) {
        const QString id = record.map_id();
        const bool listed_already = !id.isEmpty() && std::any_of(listed.cbegin(), listed.cend(), [&](const ImportCandidate& e) {
            return e.map_id() == id;
        });
        if (!listed_already)
            listed.append(_entry_of(record.map.object(), record.score, record.title_score, record.artist_score,
                                    record.automapper, false, true));
    }
    _edit(index).candidates = std::move(listed);
    _apply_candidate(index, found_index);
    Q_EMIT changed();
    return true;
}

// ---- searching --------------------------------------------------------------

void YandexStore::start_search()
{
    if (_searching || !_api || !has_playlist())
        return;
    _searching = true;
    _stop_requested = false;
    _outage = false;
    _failed_in_row = 0;
    _running = 0;
    _run_cancel = std::make_shared<Http::Cancel>();
    Q_EMIT search_state_changed();
    // Launched without waiting; the run reports through its signals.
    _run(_generation, ++_run_serial);
}

void YandexStore::stop_search()
{
    _stop_requested = true;
}

bool YandexStore::_run_stopping(quint64 run) const
{
    return run != 0 && (_stop_requested || run != _run_serial);
}

QCoro::Task<> YandexStore::_pause(std::chrono::milliseconds spent)
{
    // A precise timer: a coarse one may fire up to 5 % early, and the pause
    // is the least gap between two launches.
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setSingleShot(true);
    timer.start(std::max(std::chrono::milliseconds(0), to_ms(m_timing.search_pause) - spent));
    co_await timer;
}

QCoro::Task<> YandexStore::_run(quint64 generation, quint64 run)
{
    QPointer<YandexStore> self(this);
    int launched = 0;
    QSet<int> taken;
    // A replaced track list ends the launching: this run belongs to the old one.
    while (!_stop_requested && generation == _generation) {
        if (_running >= std::max(1, parallel)) {
            co_await _pause();
            if (!self)
                co_return;
            continue;
        }
        const int position = next_unchecked(taken);
        if (position < 0)
            break;
        taken.insert(position);
        ++launched;
        ++_running;
        QElapsedTimer since_launch;
        since_launch.start();
        _search_track(position, _tracks.at(position), difficulties, generation, run);
        if (launched % SAVE_EVERY == 0)
            save_later();
        if (!_stop_requested) {
            // The pause runs from the launch, so writing the file does not
            // stretch the gap between two launches.
            co_await _pause(std::chrono::milliseconds(since_launch.elapsed()));
            if (!self)
                co_return;
        }
    }
    // After a stop, what is still in flight gets a moment to answer; the
    // rest is dropped, so a stop ends the run at once however long a
    // request is kept waiting.
    QElapsedTimer since_stop;
    while (_running > 0) {
        if (_stop_requested && !since_stop.isValid())
            since_stop.start();
        if (since_stop.isValid() && since_stop.elapsed() >= to_ms(m_timing.stop_grace).count()) {
            ++_run_serial;
            _running = 0;
            // The dropped searches end their requests and waits too, rather
            // than keep a connection and a rate-limit wait to themselves.
            _cancel_run();
            break;
        }
        co_await _pause();
        if (!self)
            co_return;
    }
    if (launched > 0) {
        // The run ends once the file holds its last result, the journal folded
        // in; the interface goes on meanwhile.
        const QFuture<bool> written = generation == _generation ? fold_later() : save_later();
        co_await written;
        if (!self)
            co_return;
    } else {
        // Nothing was searched: the run ends at once.
        save_later();
    }
    _searching = false;
    Q_EMIT search_state_changed();
    Q_EMIT search_finished(_stop_requested || next_unchecked() >= 0);
}

QCoro::Task<> YandexStore::_search_track(int position, ImportTrack track, QStringList wanted, quint64 generation,
                                         quint64 run)
{
    QPointer<YandexStore> self(this);
    const Match result = co_await _find_map(std::move(track), std::move(wanted), run);
    if (!self)
        co_return;
    // A search dropped by a stop neither applies nor counts any more.
    if (run != _run_serial)
        co_return;
    if (generation == _generation && !result.interrupted) {
        apply_match(position, result);
        _failed_in_row = result.error.isEmpty() ? 0 : _failed_in_row + 1;
        // BeatSaver does not answer: searching on would only mark more tracks.
        if (_failed_in_row >= OUTAGE_TRACKS && !_stop_requested) {
            _outage = true;
            _stop_requested = true;
        }
        Q_EMIT search_progress(checked_count(), track_count(), position);
    }
    _running = std::max(0, _running - 1);
}

QCoro::Task<YandexStore::Match> YandexStore::find_map(ImportTrack track, QStringList wanted)
{
    co_return co_await _find_map(std::move(track), std::move(wanted), 0);
}

QCoro::Task<YandexStore::Match> YandexStore::_find_map(ImportTrack track, QStringList wanted, quint64 run)
{
    Match best;
    best.verdict = Verdict::None;
    // The client is held for the whole search, whatever happens to the store.
    const std::shared_ptr<BeatSaverAPI> api = _api;
    if (!api)
        co_return best;
    QPointer<YandexStore> self(this);
    const BSMatcher::Track subject(track.title, track.artists);
    const QStringList queries = BSMatcher::queries(subject).mid(0, QUERY_LIMIT);
    bool have = false;
    int failed = 0;
    QString error;
    for (int q = 0; q < queries.size(); ++q) {
        // Named before the await (see search_page).
        const Http::CancelPtr cancel = run != 0 ? _run_cancel : Http::CancelPtr();
        QCoro::Task<PageAnswer> call = search_page(api, queries.at(q), cancel);
        const PageAnswer answer = co_await std::move(call);
        if (!self)
            break;
        bool decided = false;
        if (!answer.page) {
            ++failed;
            error = answer.error;
        } else if (const QList<BSMatcher::Entry> variants = BSMatcher::candidates(subject, answer.page->docs, wanted);
                   !variants.isEmpty()) {
            if (!have || variants.first().score > best.score) {
                static_cast<BSMatcher::Entry&>(best) = variants.first();
                best.candidates = variants;
                have = true;
            }
            decided = BSMatcher::verdict_for_parts(best.title_score, best.artist_score, match_percent, best.automapper)
                    == Verdict::Exact
                && best.score >= 0.9;
        }
        if (decided)
            break;
        // A stop leaves a half-searched track unchecked rather than judged on part of its queries.
        if (q + 1 < queries.size() && self && _run_stopping(run)) {
            best.interrupted = true;
            co_return best;
        }
    }
    if (!queries.isEmpty() && failed == int(queries.size()))
        best.error = error;
    co_return best;
}

QCoro::Task<QList<BSMatcher::Entry>> YandexStore::find_ranked(ImportTrack track, QStringList wanted)
{
    const std::shared_ptr<BeatSaverAPI> api = _api;
    if (!api)
        co_return QList<BSMatcher::Entry>();
    QPointer<YandexStore> self(this);
    const BSMatcher::Track subject(track.title, track.artists);
    const QStringList queries = BSMatcher::queries(subject).mid(0, QUERY_LIMIT);
    QList<BSModels::MapPtr> maps;
    for (const QString& query : queries) {
        const PageAnswer answer = co_await search_page(api, query);
        if (!self)
            co_return QList<BSMatcher::Entry>();
        if (answer.page)
            maps.append(answer.page->docs);
    }
    co_return BSMatcher::ranked(subject, maps, match_percent, wanted).mid(0, CANDIDATE_LIMIT);
}

QCoro::Task<YandexStore::Found> YandexStore::search_candidates(int index, QString title, QString artists,
                                                               QStringList wanted)
{
    if (!_api || index < 0 || index >= _tracks.size())
        co_return Found();
    QPointer<YandexStore> self(this);
    const quint64 generation = _generation;
    ImportTrack subject;
    subject.title = title;
    subject.artists = artists;
    Found result;
    result.found = co_await find_ranked(subject, wanted);
    if (!result.found.isEmpty())
        result.picked = result.found.first();
    if (!self)
        co_return result;
    // Only the list the search was started for takes its results.
    if (generation == _generation && index < _tracks.size()) {
        ImportTrack& record = _edit(index);
        record.query_title = title;
        record.query_artists = artists;
        record.query_difficulties = wanted;
        record.found_candidates = pack_candidates(result.found);
        // The answer comes once the file holds it; the interface goes on meanwhile.
        const QFuture<bool> written = save_later();
        co_await written;
    }
    co_return result;
}

// ---- persistence ------------------------------------------------------------

QByteArray YandexStore::_head_text() const
{
    QJsonObject head{
        {QStringLiteral("version"), VERSION},
        {QStringLiteral("link"), link},
        {QStringLiteral("title"), title},
        {QStringLiteral("owner_name"), owner_name},
        {QStringLiteral("source"), source},
        {QStringLiteral("warning"), warning},
        {QStringLiteral("uid"), QJsonValue(uid)},
        {QStringLiteral("kind"), QJsonValue(kind)},
        {QStringLiteral("match_percent"), match_percent},
        {K_TRACKS, QJsonArray()},
    };
    // Written only when there is one, so that other files read as before.
    if (!game_playlist.isEmpty())
        head.insert(K_GAME_PLAYLIST, game_playlist);
    return Json::pretty(head);
}

YandexStore::Write YandexStore::_next_write(bool whole) const
{
    const QByteArray head = _head_text();
    // The journal never grows much past the file it continues.
    constexpr qint64 JOURNAL_FLOOR = 4LL << 20;
    // The journal continues a whole file that is there: one that went
    // missing is written anew.
    whole = whole || _written_head.isEmpty() || head != _written_head || _writer->need_whole
        || !QFileInfo::exists(_path)
        || _journal_bytes > std::max<qint64>(JOURNAL_FLOOR, _tracks.size() * 2048LL);
    Write write;
    write.whole = whole;
    if (whole) {
        write.head = head;
        write.tracks = _tracks;
        _written_head = head;
        _journal_bytes = 0;
    } else {
        QList<int> order = _dirty.values();
        std::sort(order.begin(), order.end());
        for (const int i : order) {
            if (i < 0 || i >= _tracks.size())
                continue;
            write.bytes.append("{\"i\":" + QByteArray::number(i) + ",\"track\":");
            write.bytes.append(Json::compact(_tracks.at(i).to_json()));
            write.bytes.append("}\n");
        }
        _journal_bytes += write.bytes.size();
    }
    _dirty.clear();
    return write;
}

bool YandexStore::_may_write() const
{
    // What could not be read is the user's all the same: never written over.
    if (_damaged && QFileInfo::exists(_path) && Json::keep_aside(_path).isEmpty())
        return false;
    if (_damaged) {
        // Its journal goes with it; it could only belong to the file set aside.
        const QString journal = journal_path(_path);
        if (QFileInfo::exists(journal))
            Json::keep_aside(journal);
    }
    _damaged = false;
    return true;
}

bool YandexStore::save_to_disk() const
{
    if (!_may_write())
        return false;
    Write write = _next_write(false);
    if (!write.whole) {
        // Lines continue what is queued: they go behind it.
        if (!write.empty())
            _hand_over(std::move(write));
        return flush();
    }
    const quint64 number = ++_writer->serial;
    {
        // Whatever waits for the writer is older and in this text already: dropped.
        const std::lock_guard hold(_writer->queue);
        _writer->pending.clear();
    }
    Writer::Op op{number, std::move(write)};
    return _writer->write(op);
}

QFuture<bool> YandexStore::save_later() const
{
    if (!_may_write())
        return QtFuture::makeReadyFuture(false);
    Write write = _next_write(false);
    if (write.empty())
        return _writer->job.isValid() ? _writer->job : QtFuture::makeReadyFuture(flush());
    return _hand_over(std::move(write));
}

QFuture<bool> YandexStore::fold_later() const
{
    if (!_may_write())
        return QtFuture::makeReadyFuture(false);
    return _hand_over(_next_write(true));
}

QFuture<bool> YandexStore::_hand_over(Write write) const
{
    Writer* writer = _writer.get();
    bool start = false;
    {
        const std::lock_guard hold(writer->queue);
        // A whole file holds everything queued before it.
        if (write.whole)
            writer->pending.clear();
        writer->pending.push_back({++writer->serial, std::move(write)});
        start = !std::exchange(writer->busy, true);
    }
    // A job under way takes the new write before it ends.
    if (start)
        writer->job = pool_run(&writer->pool, [writer, hook = m_timing.before_write] { return writer->drain(hook); });
    return writer->job;
}

bool YandexStore::flush() const
{
    _writer->pool.waitForDone();
    const std::lock_guard hold(_writer->disk);
    return _writer->last_ok;
}

// What an import file and its journal hold.
struct YandexStore::Loaded {
    QJsonObject doc;  // the file's members, "tracks" left out
    QList<ImportTrack> tracks;
    bool journal_applied = false;
};

std::optional<YandexStore::Loaded> YandexStore::_read(const QString& path)
{
    std::optional<QByteArray> bytes = SafeFile::read_data(path, MAX_FILE_BYTES);
    if (!bytes)
        return std::nullopt;
    // The journal applies only to the very file it was started for; the
    // file's text is let go once parsed, so its identity is taken first.
    const std::optional<QByteArray> journal = SafeFile::read_data(journal_path(path), MAX_FILE_BYTES);
    const QByteArray head = journal && !journal->isEmpty() ? journal_head(digest_of(*bytes), bytes->size()) : QByteArray();
    Loaded loaded;
    std::optional<ImportFile::Pieces> pieces = ImportFile::cut_tracks(*bytes);
    if (!pieces)
        return std::nullopt;
    const std::optional<QJsonValue> parsed = Json::parse(pieces->head);
    if (!parsed || !parsed->isObject())
        return std::nullopt;
    loaded.doc = parsed->toObject();
    loaded.doc.remove(K_TRACKS);
    loaded.tracks.reserve(std::min<qsizetype>(pieces->tracks.size(), MAX_TRACKS));
    for (const QByteArrayView piece : std::as_const(pieces->tracks)) {
        // A piece that is no JSON makes the whole file unreadable, as one parse of it would.
        const std::optional<QByteArray> element = ImportFile::compact(piece);
        if (!element)
            return std::nullopt;
        if (loaded.tracks.size() >= MAX_TRACKS)
            continue;
        if (std::optional<ImportTrack> track = ImportFile::read_track(*element, CANDIDATE_LIMIT))
            loaded.tracks.append(std::move(*track));
    }
    pieces.reset();
    bytes.reset();

    if (head.isEmpty())
        return loaded;
    const qsizetype first_end = journal->indexOf('\n');
    if (first_end < 0 || journal->left(first_end + 1) != head)
        return loaded;
    qsizetype at = first_end + 1;
    while (at < journal->size()) {
        const qsizetype end = journal->indexOf('\n', at);
        // A last line without its line break was cut by a kill: it and what
        // might follow are not taken.
        if (end < 0)
            break;
        const std::optional<QJsonValue> line = Json::parse(journal->mid(at, end - at));
        at = end + 1;
        if (!line || !line->isObject())
            break;
        const QJsonObject entry = line->toObject();
        const QJsonValue index = entry.value(QStringLiteral("i"));
        const QJsonValue record = entry.value(QStringLiteral("track"));
        if (!index.isDouble() || !record.isObject())
            break;
        const qint64 i = index.toInteger(-1);
        if (i >= 0 && i < loaded.tracks.size()) {
            loaded.tracks[i] = ImportTrack::from_json(record.toObject(), CANDIDATE_LIMIT);
            loaded.journal_applied = true;
        }
    }
    return loaded;
}

QByteArray YandexStore::saved_text(const QString& path)
{
    const std::optional<Loaded> loaded = _read(path);
    if (!loaded)
        return {};
    QJsonObject doc = loaded->doc;
    QJsonArray tracks;
    for (const ImportTrack& track : loaded->tracks)
        tracks.append(track.to_json());
    doc.insert(K_TRACKS, tracks);
    return Json::pretty(doc);
}

void YandexStore::load_from_disk()
{
    flush();
    const bool present = QFileInfo::exists(_path);
    std::optional<Loaded> loaded = _read(_path);
    if (!loaded) {
        _damaged = present;
        return;
    }
    const QJsonObject& doc = loaded->doc;

    link = text_of(doc.value(QStringLiteral("link")));
    title = text_of(doc.value(QStringLiteral("title")));
    warning = text_of(doc.value(QStringLiteral("warning")));
    const QJsonValue owner = doc.value(QStringLiteral("owner_name"));
    owner_name = owner.isUndefined() ? text_of(doc.value(QStringLiteral("owner"))) : text_of(owner);
    const QJsonValue source_value = doc.value(QStringLiteral("source"));
    source = source_value.isUndefined() ? QStringLiteral("yandex") : text_of(source_value);
    game_playlist = text_of(doc.value(K_GAME_PLAYLIST));
    uid = Json::integer_of(doc.value(QStringLiteral("uid")));
    kind = Json::integer_of(doc.value(QStringLiteral("kind")));
    match_percent =
        clamp_percent(Json::integer_of(doc.value(QStringLiteral("match_percent")), BSMatcher::DEFAULT_PERCENT));

    const bool fold = loaded->journal_applied;
    _replace_tracks(std::move(loaded->tracks));
    loaded.reset();
    _rederive_statuses();
    // A journal is folded in at once; otherwise the file on disk is what the
    // store holds, and the next changes may go to a new journal.
    if (fold)
        fold_later();
    else if (_dirty.isEmpty())
        _written_head = _head_text();
}
