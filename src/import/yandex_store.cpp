#include "import/yandex_store.h"

#include "catalogue/beatsaver_api.h"
#include "catalogue/bs_util.h"
#include "net/json.h"
#include "import/yandex_music.h"
#include "settings/difficulty_filter.h"
#include "net/pool_run.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QPointer>
#include <QStandardPaths>
#include <QThreadPool>
#include <QTimer>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotimer.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <utility>

namespace {

const QString K_TITLE = QStringLiteral("title");
const QString K_ARTISTS = QStringLiteral("artists");
const QString K_DURATION = QStringLiteral("duration");
const QString K_STATUS = QStringLiteral("status");
const QString K_SCORE = QStringLiteral("score");
const QString K_TITLE_SCORE = QStringLiteral("title_score");
const QString K_ARTIST_SCORE = QStringLiteral("artist_score");
const QString K_AUTOMAPPER = QStringLiteral("automapper");
const QString K_MAP = QStringLiteral("map");
const QString K_CHECKED = QStringLiteral("checked");
const QString K_CANDIDATES = QStringLiteral("candidates");
const QString K_CANDIDATE_INDEX = QStringLiteral("candidate_index");
const QString K_FOUND = QStringLiteral("found_candidates");
const QString K_QUERY_TITLE = QStringLiteral("query_title");
const QString K_QUERY_ARTISTS = QStringLiteral("query_artists");
const QString K_QUERY_DIFFICULTIES = QStringLiteral("query_difficulties");
const QString K_ANALOG = QStringLiteral("analog");
const QString K_PREVIOUS = QStringLiteral("previous");
const QString K_ID = QStringLiteral("id");

const QString STATUS_NEW = QStringLiteral("new");
const QString ORDER = QStringLiteral("Relevance");

// The first page only, SEARCH_PAGE_SIZE maps.
BeatSaverAPI::Params search_extra()
{
    return {{QStringLiteral("pageSize"), YandexStore::SEARCH_PAGE_SIZE}};
}

int clamp_percent(qint64 percent)
{
    return int(std::clamp<qint64>(percent, 50, 100));
}

// A member of the wrong type counts as missing.
QString text_of(const QJsonValue& value, const QString& fallback = {})
{
    return value.isString() ? value.toString() : fallback;
}

bool bool_of(const QJsonValue& value)
{
    return value.isBool() && value.toBool();
}

// As the map record reads it: a number counts in its text form.
QString map_id_of(const QJsonObject& map)
{
    const QJsonValue id = map.value(K_ID);
    return id.isString() || id.isDouble() ? Json::to_text(id) : QString();
}

std::chrono::milliseconds to_ms(double seconds)
{
    if (!std::isfinite(seconds) || seconds <= 0.0)
        return std::chrono::milliseconds(0);
    return std::chrono::milliseconds(qint64(std::ceil(seconds * 1000.0)));
}

}  // namespace

QString YandexStore::FILE_PATH()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/yandex_import.json");
}

// Writes the import file off the interface thread. Every text gets a serial
// on the interface thread, in the order of the changes; a text is written
// only when no later one is on disk already, so an older save never replaces
// a newer one, whichever thread writes it.
struct YandexStore::Writer {
    explicit Writer(QString file) : path(std::move(file)) { pool.setMaxThreadCount(1); }
    // The fields below live as long as the jobs that use them.
    ~Writer() { pool.waitForDone(); }

    bool write(quint64 number, const QByteArray& text)
    {
        const std::lock_guard hold(disk);
        if (number <= written)
            return last_ok;
        last_ok = Json::write_file_atomic(path, text);
        written = number;
        return last_ok;
    }

    // The job: writes what waits until nothing does.
    bool drain(const std::function<void()>& before_write)
    {
        bool ok = true;
        for (;;) {
            QByteArray text;
            quint64 number = 0;
            {
                const std::lock_guard hold(queue);
                if (!queued) {
                    busy = false;
                    return ok;
                }
                text = std::exchange(pending, QByteArray());
                number = pending_number;
                queued = false;
            }
            if (before_write)
                before_write();
            ok = write(number, text);
        }
    }

    const QString path;
    QThreadPool pool;
    quint64 serial = 0;  // interface thread only
    QFuture<bool> job;   // interface thread only

    std::mutex queue;  // guards the four below
    QByteArray pending;
    quint64 pending_number = 0;
    bool queued = false;
    bool busy = false;

    std::mutex disk;  // held while the file is written; guards the two below
    quint64 written = 0;
    bool last_ok = true;
};

YandexStore::YandexStore(QObject* parent, QString path)
    : QObject(parent), _path(path.isEmpty() ? FILE_PATH() : std::move(path)), _writer(std::make_unique<Writer>(_path))
{
}

YandexStore::~YandexStore()
{
    flush();
}

QJsonObject YandexStore::track(int index) const
{
    return index >= 0 && index < _tracks.size() ? _tracks.at(index) : QJsonObject();
}

// ---- set-up and playlist ----------------------------------------------------

void YandexStore::attach(std::shared_ptr<BeatSaverAPI> api)
{
    _api = std::move(api);
}

void YandexStore::reset()
{
    _stop_requested = true;
    link.clear();
    title.clear();
    owner_name.clear();
    source.clear();
    warning.clear();
    uid = 0;
    kind = 0;
    _replace_tracks({});
    Q_EMIT changed();
}

QJsonObject YandexStore::_new_record(const QJsonObject& entry)
{
    return QJsonObject{
        {K_TITLE, text_of(entry.value(K_TITLE))},
        {K_ARTISTS, text_of(entry.value(K_ARTISTS))},
        {K_DURATION, QJsonValue(BSUtil::int_or(entry.value(K_DURATION)))},
        {K_STATUS, STATUS_NEW},
        {K_SCORE, 0.0},
        {K_TITLE_SCORE, 0.0},
        {K_ARTIST_SCORE, 0.0},
        {K_AUTOMAPPER, false},
        {K_MAP, QJsonObject()},
        {K_CHECKED, false},
        {K_CANDIDATES, QJsonArray()},
        {K_CANDIDATE_INDEX, 0},
        {K_FOUND, QJsonArray()},
        {K_QUERY_TITLE, QString()},
        {K_QUERY_ARTISTS, QString()},
        {K_QUERY_DIFFICULTIES, QJsonArray()},
    };
}

void YandexStore::set_playlist(const PlaylistData& result)
{
    link = result.link;
    title = result.title;
    owner_name = result.owner;
    warning = result.warning;
    source = result.source.isEmpty() ? QStringLiteral("yandex") : result.source;
    if (const auto* yandex = dynamic_cast<const YandexMusic::Playlist*>(&result)) {
        uid = yandex->uid;
        kind = yandex->kind;
    } else {
        uid = 0;
        kind = 0;
    }
    QList<QJsonObject> records;
    records.reserve(result.tracks.size());
    for (const QJsonObject& entry : result.tracks)
        records.append(_new_record(entry));
    _replace_tracks(std::move(records));
    Q_EMIT changed();
}

void YandexStore::_replace_tracks(QList<QJsonObject> records)
{
    _tracks = std::move(records);
    _decoded = QList<BSModels::MapPtr>(_tracks.size());
    _texts = QList<QByteArray>(_tracks.size());
    ++_generation;
}

// ---- reading ----------------------------------------------------------------

int YandexStore::found_count() const
{
    return int(std::count_if(_tracks.cbegin(), _tracks.cend(), [](const QJsonObject& t) {
        return t.value(K_STATUS).toString() == BSMatcher::VERDICT_EXACT;
    }));
}

int YandexStore::similar_count() const
{
    return int(std::count_if(_tracks.cbegin(), _tracks.cend(), [](const QJsonObject& t) {
        return t.value(K_STATUS).toString() == BSMatcher::VERDICT_SIMILAR;
    }));
}

int YandexStore::checked_count() const
{
    return int(std::count_if(_tracks.cbegin(), _tracks.cend(),
                             [](const QJsonObject& t) { return bool_of(t.value(K_CHECKED)); }));
}

int YandexStore::next_unchecked(const QSet<int>& skip) const
{
    for (int i = 0; i < _tracks.size(); ++i)
        if (!bool_of(_tracks.at(i).value(K_CHECKED)) && !skip.contains(i))
            return i;
    return -1;
}

QString YandexStore::status_for(const QJsonObject& track) const
{
    return BSMatcher::verdict_for_parts(BSUtil::num(track.value(K_TITLE_SCORE)),
                                        BSUtil::num(track.value(K_ARTIST_SCORE)), match_percent,
                                        bool_of(track.value(K_AUTOMAPPER)));
}

bool YandexStore::has_map(const QJsonObject& track)
{
    const QJsonValue map = track.value(K_MAP);
    return map.isObject() && !map.toObject().isEmpty();
}

BSModels::MapPtr YandexStore::map_for(int index) const
{
    if (index < 0 || index >= _tracks.size())
        return {};
    if (!_decoded.at(index))
        _decoded[index] = map_for(_tracks.at(index));
    return _decoded.at(index);
}

BSModels::MapPtr YandexStore::map_for(const QJsonObject& track)
{
    if (!has_map(track))
        return {};
    return BSModels::Map::from_dict(track.value(K_MAP).toObject());
}

QJsonArray YandexStore::candidate_entries(const QJsonObject& track)
{
    const QJsonValue list = track.value(K_CANDIDATES);
    return list.isArray() ? list.toArray() : QJsonArray();
}

int YandexStore::current_candidate_index(const QJsonObject& track)
{
    const QJsonArray entries = candidate_entries(track);
    if (entries.isEmpty())
        return -1;
    const QString id = has_map(track) ? map_id_of(track.value(K_MAP).toObject()) : QString();
    if (id.isEmpty())
        return 0;
    for (int i = 0; i < entries.size(); ++i)
        if (map_id_of(entries.at(i).toObject().value(K_MAP).toObject()) == id)
            return i;
    return 0;
}

bool YandexStore::track_matches_difficulties(int index) const
{
    if (difficulties.isEmpty())
        return true;
    const BSModels::MapPtr map = map_for(index);
    return BSMatcher::covers_difficulties(map, difficulties);
}

bool YandexStore::track_matches_difficulties(const QJsonObject& track) const
{
    if (difficulties.isEmpty())
        return true;
    return BSMatcher::covers_difficulties(map_for(track), difficulties);
}

QList<BSModels::MapPtr> YandexStore::maps_where(const std::function<bool(const QJsonObject&)>& predicate) const
{
    QList<BSModels::MapPtr> maps;
    for (int i = 0; i < _tracks.size(); ++i) {
        if (!predicate || !predicate(_tracks.at(i)))
            continue;
        if (BSModels::MapPtr map = map_for(i))
            maps.append(map);
    }
    return maps;
}

QString YandexStore::query_title_for(const QJsonObject& track)
{
    const QString saved = text_of(track.value(K_QUERY_TITLE));
    return saved.isEmpty() ? text_of(track.value(K_TITLE)) : saved;
}

QString YandexStore::query_artists_for(const QJsonObject& track)
{
    const QString saved = text_of(track.value(K_QUERY_ARTISTS));
    return saved.isEmpty() ? text_of(track.value(K_ARTISTS)) : saved;
}

QStringList YandexStore::query_difficulties_for(const QJsonObject& track) const
{
    const QJsonValue saved = track.value(K_QUERY_DIFFICULTIES);
    if (saved.isArray() && !saved.toArray().isEmpty())
        return DifficultyFilter::sanitize(saved.toArray().toVariantList());
    return difficulties;
}

// ---- changing ---------------------------------------------------------------

QJsonObject& YandexStore::_edit(int index)
{
    _texts[index].clear();
    return _tracks[index];
}

bool YandexStore::_derive_status(int index)
{
    const QString status = status_for(_tracks.at(index));
    const QJsonValue current = _tracks.at(index).value(K_STATUS);
    if (current.isString() && current.toString() == status)
        return false;
    _edit(index).insert(K_STATUS, status);
    return true;
}

void YandexStore::_rederive_statuses()
{
    bool any = false;
    for (int i = 0; i < _tracks.size(); ++i)
        if (bool_of(_tracks.at(i).value(K_CHECKED)) && _derive_status(i))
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
    if (index < 0 || index >= _tracks.size())
        return;
    QJsonObject& record = _edit(index);
    record.insert(K_CHECKED, true);
    record.insert(K_SCORE, result.score);
    record.insert(K_TITLE_SCORE, result.title_score);
    record.insert(K_ARTIST_SCORE, result.artist_score);
    record.insert(K_AUTOMAPPER, result.automapper);
    if (result.map) {
        record.insert(K_MAP, result.map->raw);
        _decoded[index] = result.map;
    }
    if (!result.candidates.isEmpty()) {
        record.insert(K_CANDIDATES, pack_candidates(result.candidates));
        record.insert(K_CANDIDATE_INDEX, 0);
    } else if (result.map) {
        record.insert(K_CANDIDATES, pack_candidates(QList<BSMatcher::Entry>{result}));
        record.insert(K_CANDIDATE_INDEX, 0);
    }
    record.insert(K_FOUND, QJsonArray());
    _derive_status(index);
    Q_EMIT changed();
}

QJsonObject YandexStore::_entry_of(const QJsonObject& map, double score, double title_score, double artist_score,
                                   bool automapper, bool analog, bool previous)
{
    return QJsonObject{
        {K_MAP, BSModels::Map::slim(map)},
        {K_SCORE, score},
        {K_TITLE_SCORE, title_score},
        {K_ARTIST_SCORE, artist_score},
        {K_AUTOMAPPER, automapper},
        {K_ANALOG, analog},
        {K_PREVIOUS, previous},
    };
}

QJsonArray YandexStore::pack_candidates(const QList<BSMatcher::Entry>& list)
{
    QJsonArray out;
    for (const BSMatcher::Entry& entry : list) {
        if (out.size() >= CANDIDATE_LIMIT)
            break;
        if (!entry.map || entry.map->raw.isEmpty())
            continue;
        out.append(_entry_of(entry.map->raw, entry.score, entry.title_score, entry.artist_score, entry.automapper,
                             entry.analog.value_or(false), false));
    }
    return out;
}

QJsonArray YandexStore::pack_candidates(const QJsonArray& list)
{
    QJsonArray out;
    for (const QJsonValue& element : list) {
        if (out.size() >= CANDIDATE_LIMIT)
            break;
        if (!element.isObject())
            continue;
        const QJsonObject entry = element.toObject();
        const QJsonValue map = entry.value(K_MAP);
        if (!map.isObject() || map.toObject().isEmpty())
            continue;
        out.append(_entry_of(map.toObject(), BSUtil::num(entry.value(K_SCORE)),
                             BSUtil::num(entry.value(K_TITLE_SCORE)), BSUtil::num(entry.value(K_ARTIST_SCORE)),
                             bool_of(entry.value(K_AUTOMAPPER)), bool_of(entry.value(K_ANALOG)),
                             bool_of(entry.value(K_PREVIOUS))));
    }
    return out;
}

void YandexStore::_apply_candidate(int index, int position)
{
    QJsonObject& record = _edit(index);
    const QJsonObject entry = candidate_entries(record).at(position).toObject();
    const QJsonValue map = entry.value(K_MAP);
    record.insert(K_MAP, map.isObject() ? map.toObject() : QJsonObject());
    _decoded[index].reset();
    record.insert(K_CANDIDATE_INDEX, position);
    record.insert(K_SCORE, BSUtil::num(entry.value(K_SCORE)));
    record.insert(K_TITLE_SCORE, BSUtil::num(entry.value(K_TITLE_SCORE)));
    record.insert(K_ARTIST_SCORE, BSUtil::num(entry.value(K_ARTIST_SCORE)));
    record.insert(K_AUTOMAPPER, bool_of(entry.value(K_AUTOMAPPER)));
    record.insert(K_FOUND, QJsonArray());
    _derive_status(index);
}

bool YandexStore::select_candidate(int index, int candidate_index)
{
    if (index < 0 || index >= _tracks.size())
        return false;
    QJsonArray entries = candidate_entries(_tracks.at(index));
    if (candidate_index < 0 || candidate_index >= entries.size())
        return false;
    const int was = current_candidate_index(_tracks.at(index));
    for (int i = 0; i < entries.size(); ++i) {
        QJsonObject entry = entries.at(i).toObject();
        entry.insert(K_PREVIOUS, i == was && was != candidate_index);
        entries.replace(i, entry);
    }
    _edit(index).insert(K_CANDIDATES, entries);
    _apply_candidate(index, candidate_index);
    Q_EMIT changed();
    return true;
}

bool YandexStore::select_from_found(int index, int found_index)
{
    if (index < 0 || index >= _tracks.size())
        return false;
    const QJsonObject& record = _tracks.at(index);
    const QJsonValue found = record.value(K_FOUND);
    if (!found.isArray())
        return false;
    QJsonArray listed = found.toArray();
    if (found_index < 0 || found_index >= listed.size())
        return false;
    if (has_map(record)) {
        const QJsonObject map = record.value(K_MAP).toObject();
        const QString id = map_id_of(map);
        const bool listed_already = !id.isEmpty() && std::any_of(listed.cbegin(), listed.cend(), [&](const QJsonValue& e) {
            return map_id_of(e.toObject().value(K_MAP).toObject()) == id;
        });
        if (!listed_already)
            listed.append(_entry_of(map, BSUtil::num(record.value(K_SCORE)), BSUtil::num(record.value(K_TITLE_SCORE)),
                                    BSUtil::num(record.value(K_ARTIST_SCORE)), bool_of(record.value(K_AUTOMAPPER)),
                                    false, true));
    }
    _edit(index).insert(K_CANDIDATES, listed);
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
    _running = 0;
    Q_EMIT search_state_changed();
    // Launched without waiting; the run reports through its signals.
    _run(_generation);
}

void YandexStore::stop_search()
{
    _stop_requested = true;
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

QCoro::Task<> YandexStore::_run(quint64 generation)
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
        _search_track(position, _tracks.at(position), difficulties, generation);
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
    while (_running > 0) {
        co_await _pause();
        if (!self)
            co_return;
    }
    if (launched > 0) {
        // The run ends once the file holds its last result; the interface goes on meanwhile.
        const QFuture<bool> written = save_later();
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

QCoro::Task<> YandexStore::_search_track(int position, QJsonObject track, QStringList wanted, quint64 generation)
{
    QPointer<YandexStore> self(this);
    const Match result = co_await find_map(std::move(track), std::move(wanted));
    if (!self)
        co_return;
    if (generation == _generation) {
        apply_match(position, result);
        Q_EMIT search_progress(checked_count(), track_count(), position);
    }
    _running = std::max(0, _running - 1);
}

QCoro::Task<YandexStore::Match> YandexStore::find_map(QJsonObject track, QStringList wanted)
{
    Match best;
    best.verdict = BSMatcher::VERDICT_NONE;
    // The client is held for the whole search, whatever happens to the store.
    const std::shared_ptr<BeatSaverAPI> api = _api;
    if (!api)
        co_return best;
    QPointer<YandexStore> self(this);
    const BSMatcher::Track subject(track);
    const QStringList queries = BSMatcher::queries(subject);
    bool have = false;
    int tried = 0;
    for (const QString& query : queries) {
        if (tried >= QUERY_LIMIT)
            break;
        ++tried;
        const BeatSaverAPI::PageReply answer = co_await api->search_text(query, 0, ORDER, search_extra());
        if (!self)
            break;
        const BSModels::SearchPagePtr page = answer.ok ? answer.data : nullptr;
        if (!page)
            continue;
        const QList<BSMatcher::Entry> variants = BSMatcher::candidates(subject, page->docs, wanted);
        if (variants.isEmpty())
            continue;
        if (!have || variants.first().score > best.score) {
            static_cast<BSMatcher::Entry&>(best) = variants.first();
            best.candidates = variants;
            have = true;
        }
        if (BSMatcher::verdict_for_parts(best.title_score, best.artist_score, match_percent, best.automapper)
                == BSMatcher::VERDICT_EXACT
            && best.score >= 0.9)
            break;
    }
    co_return best;
}

QCoro::Task<QList<BSMatcher::Entry>> YandexStore::find_ranked(QJsonObject track, QStringList wanted)
{
    const std::shared_ptr<BeatSaverAPI> api = _api;
    if (!api)
        co_return QList<BSMatcher::Entry>();
    QPointer<YandexStore> self(this);
    const BSMatcher::Track subject(track);
    const QStringList queries = BSMatcher::queries(subject).mid(0, QUERY_LIMIT);
    QList<BSModels::MapPtr> maps;
    for (const QString& query : queries) {
        const BeatSaverAPI::PageReply answer = co_await api->search_text(query, 0, ORDER, search_extra());
        if (!self)
            co_return QList<BSMatcher::Entry>();
        if (const BSModels::SearchPagePtr page = answer.ok ? answer.data : nullptr)
            maps.append(page->docs);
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
    const QJsonObject subject{{K_TITLE, title}, {K_ARTISTS, artists}};
    Found result;
    result.found = co_await find_ranked(subject, wanted);
    if (!result.found.isEmpty())
        result.picked = result.found.first();
    if (!self)
        co_return result;
    // Only the list the search was started for takes its results.
    if (generation == _generation && index < _tracks.size()) {
        QJsonObject& record = _edit(index);
        record.insert(K_QUERY_TITLE, title);
        record.insert(K_QUERY_ARTISTS, artists);
        record.insert(K_QUERY_DIFFICULTIES, QJsonArray::fromStringList(wanted));
        record.insert(K_FOUND, pack_candidates(result.found));
        // The answer comes once the file holds it; the interface goes on meanwhile.
        const QFuture<bool> written = save_later();
        co_await written;
    }
    co_return result;
}

// ---- persistence ------------------------------------------------------------

QByteArray YandexStore::_file_text() const
{
    // The text of the whole import is what Json::pretty makes of it, but each
    // track's part is kept from one save to the next until the track changes:
    // a run writes the file after every 10th launch, and most tracks stay as
    // they were. The records sit two levels deep, inside "tracks".
    const QJsonObject head{
        {QStringLiteral("version"), VERSION},
        {QStringLiteral("link"), link},
        {QStringLiteral("title"), title},
        {QStringLiteral("owner_name"), owner_name},
        {QStringLiteral("source"), source},
        {QStringLiteral("warning"), warning},
        {QStringLiteral("uid"), QJsonValue(uid)},
        {QStringLiteral("kind"), QJsonValue(kind)},
        {QStringLiteral("match_percent"), match_percent},
        {QStringLiteral("tracks"), QJsonArray()},
    };
    QByteArray text = Json::pretty(head);
    if (_tracks.isEmpty())
        return text;
    // A raw line break never occurs inside a JSON string, so this is the member itself.
    static const QByteArray slot = QByteArrayLiteral("\n  \"tracks\": []");
    const qsizetype at = text.indexOf(slot);
    if (at < 0) {
        QJsonArray tracks;
        for (const QJsonObject& record : _tracks)
            tracks.append(record);
        QJsonObject whole = head;
        whole.insert(QStringLiteral("tracks"), tracks);
        return Json::pretty(whole);
    }
    qsizetype size = text.size();
    for (int i = 0; i < _tracks.size(); ++i) {
        if (_texts.at(i).isEmpty()) {
            QByteArray part = Json::pretty(_tracks.at(i));
            part.chop(1);  // the final line break
            part.replace('\n', QByteArrayLiteral("\n    "));
            _texts[i] = part;
        }
        size += _texts.at(i).size() + 6;
    }
    QByteArray out;
    out.reserve(size + 16);
    out.append(text.constData(), at);
    out.append("\n  \"tracks\": [");
    for (int i = 0; i < _tracks.size(); ++i) {
        if (i > 0)
            out.append(',');
        out.append("\n    ");
        out.append(_texts.at(i));
    }
    out.append("\n  ]");
    out.append(text.constData() + at + slot.size(), text.size() - at - slot.size());
    return out;
}

bool YandexStore::_may_write() const
{
    // What could not be read is the user's all the same: never written over.
    if (_damaged && QFileInfo::exists(_path) && Json::keep_aside(_path).isEmpty())
        return false;
    _damaged = false;
    return true;
}

bool YandexStore::save_to_disk() const
{
    if (!_may_write())
        return false;
    QByteArray text = _file_text();
    const quint64 number = ++_writer->serial;
    {
        // Whatever waits for the writer is older: dropped.
        const std::lock_guard hold(_writer->queue);
        _writer->pending.clear();
        _writer->queued = false;
    }
    return _writer->write(number, text);
}

QFuture<bool> YandexStore::save_later() const
{
    if (!_may_write())
        return QtFuture::makeReadyFuture(false);
    QByteArray text = _file_text();
    Writer* writer = _writer.get();
    bool start = false;
    {
        const std::lock_guard hold(writer->queue);
        writer->pending = std::move(text);
        writer->pending_number = ++writer->serial;
        writer->queued = true;
        start = !std::exchange(writer->busy, true);
    }
    // A job under way takes the new text before it ends.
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

void YandexStore::load_from_disk()
{
    flush();
    const bool present = QFileInfo::exists(_path);
    const std::optional<QByteArray> bytes = Json::read_file(_path, MAX_FILE_BYTES);
    const std::optional<QJsonValue> parsed = bytes ? Json::parse(*bytes) : std::nullopt;
    if (!parsed || !parsed->isObject()) {
        _damaged = present;
        return;
    }
    const QJsonObject doc = parsed->toObject();

    link = text_of(doc.value(QStringLiteral("link")));
    title = text_of(doc.value(QStringLiteral("title")));
    warning = text_of(doc.value(QStringLiteral("warning")));
    const QJsonValue owner = doc.value(QStringLiteral("owner_name"));
    owner_name = owner.isUndefined() ? text_of(doc.value(QStringLiteral("owner"))) : text_of(owner);
    const QJsonValue source_value = doc.value(QStringLiteral("source"));
    source = source_value.isUndefined() ? QStringLiteral("yandex") : text_of(source_value);
    uid = BSUtil::int_or(doc.value(QStringLiteral("uid")));
    kind = BSUtil::int_or(doc.value(QStringLiteral("kind")));
    match_percent =
        clamp_percent(BSUtil::int_or(doc.value(QStringLiteral("match_percent")), BSMatcher::DEFAULT_PERCENT));

    QList<QJsonObject> records;
    for (const QJsonValue& element : Json::array(doc, QStringLiteral("tracks"))) {
        if (!element.isObject())
            continue;
        const QJsonObject in = element.toObject();
        QJsonObject record = _new_record(in);
        record.insert(K_STATUS, text_of(in.value(K_STATUS), STATUS_NEW));
        record.insert(K_SCORE, BSUtil::num(in.value(K_SCORE)));
        record.insert(K_TITLE_SCORE, BSUtil::num(in.value(K_TITLE_SCORE)));
        record.insert(K_ARTIST_SCORE, BSUtil::num(in.value(K_ARTIST_SCORE)));
        record.insert(K_AUTOMAPPER, bool_of(in.value(K_AUTOMAPPER)));
        record.insert(K_MAP, Json::object(in, K_MAP));
        record.insert(K_CHECKED, bool_of(in.value(K_CHECKED)));
        record.insert(K_CANDIDATES, pack_candidates(Json::array(in, K_CANDIDATES)));
        record.insert(K_CANDIDATE_INDEX, QJsonValue(BSUtil::int_or(in.value(K_CANDIDATE_INDEX))));
        record.insert(K_QUERY_TITLE, text_of(in.value(K_QUERY_TITLE)));
        record.insert(K_QUERY_ARTISTS, text_of(in.value(K_QUERY_ARTISTS)));
        record.insert(K_QUERY_DIFFICULTIES, Json::array(in, K_QUERY_DIFFICULTIES));
        records.append(record);
    }
    _replace_tracks(std::move(records));
    _rederive_statuses();
}
