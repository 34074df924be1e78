/*
 * Reads the game's playlist files on a worker, works out the state of each song, and queues
 * downloads for missing ones. refresh() replaces the playlist list with a fresh reading.
 * fill_missing() puts songs into _looking and, as answers arrive, moves them to _fetches or _gone;
 * state() derives what to show from these three together with the library. When a queued job ends,
 * _on_job_finished() may rewrite the old hash in the files and refresh. The functions run on the
 * worker are static and get copies, so the members stay with the object's own thread.
 */
#include "app/game_playlist_library.h"

#include <QDir>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QThreadPool>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <cctype>

#include "app/app_services.h"
#include "app/hash_lookup.h"
#include "catalogue/beatsaver_api.h"
#include "covers/folder_covers.h"
#include "files/safe_file.h"
#include "import/bplist.h"
#include "library/library_catalog.h"
#include "library/quest_paths.h"
#include "net/json.h"
#include "net/pool_run.h"

namespace {

// The prefix keeps map ids apart from hashes, which share the same sets: id "1a2b" is stored as
// "id:1a2b".
QString id_key(const QString& id)
{
    return QStringLiteral("id:") + id;
}

// A scanner of JSON text that finds the string values of "hash" in the
// objects of the top-level "songs" array, as byte ranges of the text.
class HashSpans {
public:
    // Only a reference is kept, so the text must outlive the scanner.
    explicit HashSpans(const QByteArray& text) : _text(text), _p(0) {}

    // True only when the whole text is one value with nothing but white space around it. After
    // false, spans may hold the part found so far and must not be used.
    bool run()
    {
        _ws();
        if (!_value(Where::Root, 0))
            return false;
        _ws();
        return _p == _text.size();
    }

    // Start and length of each value's content, between its quotes.
    QList<QPair<qsizetype, qsizetype>> spans;

private:
    // Tells where in the document a value stands. In {"songs":[{"hash":"AB"}]} it goes Root,
    // Songs, Song, Hash on the way down. A "hash" anywhere else, such as in an object nested
    // inside a song, is reached as Other and is not recorded.
    enum class Where { Root, Songs, Song, Hash, Other };
    // Bounds the recursion, so deeply nested text fails the scan and does not exhaust the stack.
    // The root is depth 0.
    static constexpr int DEPTH = 64;

    bool _at_end() const { return _p >= _text.size(); }
    // The zero byte given at the end equals none of the characters the callers test for, so they
    // need no end check of their own.
    char _peek() const { return _at_end() ? '\0' : _text.at(_p); }

    void _ws()
    {
        while (!_at_end()) {
            const char c = _text.at(_p);
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
                return;
            ++_p;
        }
    }

    // A string at _p; its raw content's range, and its text when wanted.
    bool _string(qsizetype* start, qsizetype* length, QByteArray* raw)
    {
        // On success _p ends up just past the closing quote, while the range leaves both quotes
        // out. For "AB" at position 0 the start is 1, the length 2 and _p becomes 4. Escapes are
        // not decoded, so the range counts bytes of the file.
        if (_peek() != '"')
            return false;
        ++_p;
        *start = _p;
        while (!_at_end()) {
            const char c = _text.at(_p);
            if (c == '"') {
                *length = _p - *start;
                if (raw)
                    *raw = _text.mid(*start, *length);
                ++_p;
                return true;
            }
            if (c == '\\') {
                _p += 2;
                continue;
            }
            // JSON does not allow bare control characters in a string. The cast keeps the bytes of
            // UTF-8 letters, negative where char is signed, from being taken for them.
            if (static_cast<unsigned char>(c) < 0x20)
                return false;
            ++_p;
        }
        return false;
    }

    bool _value(Where where, int depth)
    {
        if (depth > DEPTH)
            return false;
        _ws();
        const char c = _peek();
        if (c == '{')
            return _object(where, depth);
        if (c == '[')
            return _array(where, depth);
        if (c == '"') {
            qsizetype start = 0, length = 0;
            if (!_string(&start, &length, nullptr))
                return false;
            // Only a string in the Hash position is recorded; a number or null there is scanned
            // past like any other value.
            if (where == Where::Hash)
                spans.append({start, length});
            return true;
        }
        // Numbers, true, false and null end up here. Only the extent of the token matters, so its
        // spelling is not checked, but at least one character is required.
        const qsizetype begin = _p;
        while (!_at_end()) {
            const char d = _text.at(_p);
            if (!(std::isalnum(static_cast<unsigned char>(d)) || d == '-' || d == '+' || d == '.'))
                break;
            ++_p;
        }
        return _p > begin;
    }

    bool _object(Where where, int depth)
    {
        // The caller has already seen the opening brace. The empty object is handled apart,
        // because the loop below demands a key.
        ++_p;  // {
        _ws();
        if (_peek() == '}') {
            ++_p;
            return true;
        }
        for (;;) {
            _ws();
            qsizetype start = 0, length = 0;
            QByteArray key;
            // Another key must follow each comma, so {"a":1,} fails here at the closing brace.
            if (!_string(&start, &length, &key))
                return false;
            _ws();
            if (_peek() != ':')
                return false;
            ++_p;
            Where child = Where::Other;
            // Both tests need the right parent as well as the right name, which ties the match to
            // the top-level songs.
            if (where == Where::Root && key == "songs")
                child = Where::Songs;
            else if (where == Where::Song && key == "hash")
                child = Where::Hash;
            if (!_value(child, depth + 1))
                return false;
            _ws();
            if (_peek() == ',') {
                ++_p;
                continue;
            }
            if (_peek() == '}') {
                ++_p;
                return true;
            }
            return false;
        }
    }

    bool _array(Where where, int depth)
    {
        ++_p;  // [
        _ws();
        if (_peek() == ']') {
            ++_p;
            return true;
        }
        for (;;) {
            // Only direct elements of the songs array become Song. An array inside that array
            // hands down Other, so hashes in it stay untouched.
            if (!_value(where == Where::Songs ? Where::Song : Where::Other, depth + 1))
                return false;
            _ws();
            if (_peek() == ',') {
                ++_p;
                continue;
            }
            if (_peek() == ']') {
                ++_p;
                return true;
            }
            return false;
        }
    }

    const QByteArray& _text;
    qsizetype _p;
};

// Looks at ASCII letters only; digits do not count as lower case.
bool has_lower(const QByteArray& text)
{
    return std::any_of(text.begin(), text.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

}  // namespace

QString GamePlaylistLibrary::FillReport::message() const
{
    // Tested first because a busy report has all its counts at zero and would otherwise read as a
    // complete playlist.
    if (busy)
        return QStringLiteral("Подожди: недостающие карты уже ищутся");
    if (missing == 0 && known_gone > 0)
        return QStringLiteral("Остальные карты уже скачаны, нет на BeatSaver: %1").arg(known_gone);
    if (missing == 0)
        return QStringLiteral("Все карты плейлиста уже скачаны");
    // With 10 missing, 7 queued, 2 gone and 1 failed, the text says 7 of 10 and then adds the
    // other two counts. A part whose count is zero is left out.
    QString text = QStringLiteral("Поставлено в очередь: %1 из %2").arg(queued).arg(missing);
    if (gone > 0)
        text += QStringLiteral(", нет на BeatSaver: %1").arg(gone);
    if (failed > 0)
        text += QStringLiteral(", не удалось проверить: %1 (%2)").arg(QString::number(failed), error);
    return text;
}

GamePlaylistLibrary::GamePlaylistLibrary(AppServices* services, QObject* parent, const QString& folder)
    : QObject(parent), _services(services), _folder(folder.isEmpty() ? Bplist::PLAYLISTS_DIR : folder),
      _pool(std::make_unique<QThreadPool>())
{
    // A single thread puts readings and rewrites in a queue: two rewrites never touch a file at
    // the same time, and a reading started after a rewrite sees its result.
    _pool->setMaxThreadCount(1);
    if (services && services->downloads)
        connect(services->downloads, &DownloadManager::job_finished, this, &GamePlaylistLibrary::_on_job_finished);
}

GamePlaylistLibrary::~GamePlaylistLibrary()
{
    // Blocks until the queued work is through, so a rewrite under way is completed before the
    // object goes.
    _pool->waitForDone();
}

QByteArray GamePlaylistLibrary::rewrite_hashes(const QByteArray& text, const QHash<QString, QString>& renames,
                                               int* count)
{
    *count = 0;
    // A failed scan gives the text back unchanged with a count of zero, so a damaged file is never
    // partly rewritten.
    HashSpans scanner(text);
    if (renames.isEmpty() || !scanner.run())
        return text;
    QByteArray out;
    out.reserve(text.size());
    qsizetype from = 0;
    // The scanner only moves forward, so the spans are in ascending order and do not overlap. That
    // lets "from" mark the end of what is already copied. With ab renamed to cd,
    // {"songs":[{"hash":"AB"}]} has the span start 19, length 2: 19 bytes are copied, CD is added
    // and "from" becomes 21.
    for (const auto& [start, length] : std::as_const(scanner.spans)) {
        const QByteArray raw = text.mid(start, length);
        const QString wanted = renames.value(QString::fromLatin1(raw).toLower());
        // A hash without a new name is not copied here; it goes out with the next gap or with the
        // tail.
        if (wanted.isEmpty())
            continue;
        // One lower-case letter in the old hash makes the whole new one lower case; an old hash of
        // digits alone gives upper case.
        QByteArray replacement = wanted.toLatin1();
        // Written as the file wrote the old one.
        replacement = has_lower(raw) ? replacement.toLower() : replacement.toUpper();
        out.append(text.mid(from, start - from));
        out.append(replacement);
        from = start + length;
        ++*count;
    }
    if (*count == 0)
        return text;
    out.append(text.mid(from));
    return out;
}

QStringList GamePlaylistLibrary::rewrite_folder(const QString& real_folder, const QHash<QString, QString>& renames)
{
    QStringList changed;
    if (renames.isEmpty())
        return changed;
    const QDir dir(real_folder);
    // Symbolic links are left out, so a rewrite stays with the regular files of this folder.
    // Hidden files are included.
    const QFileInfoList files = dir.entryInfoList(QDir::Files | QDir::NoSymLinks | QDir::Hidden, QDir::Name);
    for (const QFileInfo& file : files) {
        if (!std::any_of(EXTENSIONS.begin(), EXTENSIONS.end(),
                         [&file](const QString& extension) { return file.fileName().endsWith(extension, Qt::CaseInsensitive); }))
            continue;
        const auto bytes = SafeFile::read_data(file.filePath(), Bplist::MAX_FILE_BYTES);
        // One unreadable file is passed over and the rest are still handled.
        if (!bytes)
            continue;
        int count = 0;
        const QByteArray rewritten = rewrite_hashes(*bytes, renames, &count);
        // A file without a matching hash is not written at all, and one whose write fails is
        // missing from the returned list.
        if (count > 0 && Json::write_file_atomic(file.filePath(), rewritten))
            changed.append(file.filePath());
    }
    return changed;
}

// Null means the file is not to be listed. A .bplist that cannot be parsed still gives an entry,
// with the file's name as title, a note in place of the author and no songs, so the user can see
// it.
GamePlaylistLibrary::PlaylistPtr GamePlaylistLibrary::read_one(const QString& path, QSize cover_size)
{
    const auto bytes = SafeFile::read_data(path, Bplist::MAX_FILE_BYTES);
    if (!bytes)
        return nullptr;
    bool ok = false;
    const Bplist::Playlist read = Bplist::from_json(*bytes, &ok);
    const QFileInfo info(path);
    auto playlist = std::make_shared<Playlist>();
    playlist->path = path;
    playlist->file = info.fileName();
    if (!ok) {
        if (!info.fileName().endsWith(QStringLiteral(".bplist"), Qt::CaseInsensitive))
            return nullptr;  // some other JSON file
        playlist->title = info.completeBaseName();
        playlist->author = QStringLiteral("файл не читается");
        return playlist;
    }
    // Other JSON can parse without being a playlist. With neither a title nor songs it is dropped,
    // while a .bplist that is just as empty is kept.
    if (!info.fileName().endsWith(QStringLiteral(".bplist"), Qt::CaseInsensitive) && read.title.isEmpty()
        && read.songs.isEmpty())
        return nullptr;
    playlist->title = read.title.trimmed().isEmpty() ? info.completeBaseName() : read.title.trimmed();
    playlist->author = read.author.trimmed();
    playlist->cover = FolderCovers::decode_bytes(read.image, cover_size);
    // Hashes are put in lower case here, and the lookups, the sets and the comparison with a
    // finished job's hash rely on that.
    for (const Bplist::Song& song : read.songs)
        playlist->songs.append({song.key.trimmed(), song.hash.trimmed().toLower(), song.song_name.trimmed(),
                                song.level_author_name.trimmed()});
    return playlist;
}

QList<GamePlaylistLibrary::PlaylistPtr> GamePlaylistLibrary::read_folder(const QString& real_folder, QSize cover_size)
{
    QList<PlaylistPtr> out;
    const QDir dir(real_folder);
    const QFileInfoList files = dir.entryInfoList(QDir::Files | QDir::NoSymLinks | QDir::Hidden, QDir::Name);
    for (const QFileInfo& file : files) {
        // The limit counts playlists accepted, not files seen, so unrelated JSON files do not use
        // it up.
        if (out.size() >= MAX_FILES)
            break;
        if (!std::any_of(EXTENSIONS.begin(), EXTENSIONS.end(),
                         [&file](const QString& extension) { return file.fileName().endsWith(extension, Qt::CaseInsensitive); }))
            continue;
        if (PlaylistPtr playlist = read_one(file.filePath(), cover_size))
            out.append(playlist);
    }
    return out;
}

QCoro::Task<> GamePlaylistLibrary::refresh()
{
    // The object can be destroyed while the reading is awaited, so no member may be touched after
    // the co_await until this pointer is checked.
    const QPointer<GamePlaylistLibrary> self(this);
    // Numbers the calls so that the newest wins. If calls 1 and 2 overlap, call 1 comes back to
    // find _read_serial at 2 and drops its result without a signal.
    const quint64 serial = ++_read_serial;
    ++_reading;
    // Resolved before the task starts, so the worker gets a plain copy of the path and never uses
    // this object.
    const QString real = QuestPaths::resolve(_folder);
    QFuture<QList<PlaylistPtr>> future =
        pool_run(_pool.get(), [real] { return read_folder(real, QSize(COVER_SIDE, COVER_SIDE)); });
    const QList<PlaylistPtr> read = co_await future;
    if (!self)
        co_return;
    // Counted down before the serial check, since a reading that is dropped has ended too;
    // otherwise reading() would stay true.
    --_reading;
    if (serial != _read_serial)
        co_return;  // a newer reading is on its way
    // The list is replaced whole. Callers that still hold a playlist of the old list keep a valid
    // but outdated object.
    _playlists = read;
    _loaded = true;
    Q_EMIT changed();
}

GamePlaylistLibrary::PlaylistPtr GamePlaylistLibrary::find(const QString& path) const
{
    for (const PlaylistPtr& playlist : _playlists)
        if (playlist->path == path)
            return playlist;
    return nullptr;
}

bool GamePlaylistLibrary::installed(const Song& song) const
{
    if (!_services)
        return false;
    if (LibraryCatalog* library = _services->library) {
        if ((!song.hash.isEmpty() && library->has_hash(song.hash)) || (!song.key.isEmpty() && library->has_id(song.key)))
            return true;
    }
    // The library did not know the song, so the download manager is asked for an installed path.
    // It takes a map, so one is made with just the id and name; a song without an id cannot be
    // asked about this way.
    if (!song.key.isEmpty() && _services->downloads) {
        auto map = std::make_shared<BSModels::Map>();
        map->id = song.key;
        map->name = song.name;
        return !_services->downloads->installed_path(map).isEmpty();
    }
    return false;
}

GamePlaylistLibrary::SongState GamePlaylistLibrary::state(const Song& song) const
{
    // The order of these checks matters. Being installed outranks older records, and Looking comes
    // before the job because a song searched for again may still have its failed job in _fetches.
    if (installed(song))
        return SongState::Installed;
    const QString key = !song.hash.isEmpty() ? song.hash : id_key(song.key);
    if (_looking.contains(key))
        return SongState::Looking;
    const auto fetch = _fetches.constFind(key);
    if (fetch != _fetches.constEnd() && fetch->job) {
        if (fetch->job->is_active())
            return SongState::Queued;
        if (fetch->job->status == JobStatus::Failed || fetch->job->status == JobStatus::Stopped)
            return SongState::Failed;
    }
    if (_gone.contains(key))
        return SongState::Gone;
    return SongState::Missing;
}

int GamePlaylistLibrary::installed_count(const Playlist& playlist) const
{
    int count = 0;
    for (const Song& song : playlist.songs)
        count += installed(song) ? 1 : 0;
    return count;
}

// Failed songs count as missing because fill_missing() tries them again; those being looked for,
// queued or gone do not. Repeated songs count each time here, whereas the fill report counts a
// hash once.
int GamePlaylistLibrary::missing_count(const Playlist& playlist) const
{
    int count = 0;
    for (const Song& song : playlist.songs) {
        const SongState now = state(song);
        count += now == SongState::Missing || now == SongState::Failed ? 1 : 0;
    }
    return count;
}

QCoro::Task<GamePlaylistLibrary::FillReport> GamePlaylistLibrary::fill_missing(PlaylistPtr playlist)
{
    FillReport report;
    // One search at a time: a second call returns at once with busy set and leaves the running one
    // alone.
    if (_filling) {
        report.busy = true;
        co_return report;
    }
    if (!playlist || !_services || !_services->downloads || !_services->api)
        co_return report;
    const QPointer<GamePlaylistLibrary> self(this);
    const QPointer<AppServices> services(_services);
    // A reference of its own keeps the client alive across the awaits below, even if the registry
    // goes.
    const std::shared_ptr<BeatSaverAPI> api = _services->api;
    _filling = true;

    QStringList hashes;
    QStringList ids;
    for (const Song& song : playlist->songs) {
        const SongState now = state(song);
        report.known_gone += now == SongState::Gone ? 1 : 0;
        if (now != SongState::Missing && now != SongState::Failed)
            continue;
        if (HashLookup::valid(song.hash)) {
            if (!hashes.contains(song.hash)) {
                hashes.append(song.hash);
                // Marked at once, so state() shows the search and a second entry with the same
                // hash is passed over as already being looked for.
                _looking.insert(song.hash);
            }
        } else if (!song.key.isEmpty() && !ids.contains(song.key)) {
            ids.append(song.key);
            _looking.insert(id_key(song.key));
        }
    }
    report.missing = int(hashes.size() + ids.size());
    Q_EMIT changed();

    // Capturing report by reference is sound because it lives in the coroutine's frame, as this
    // lambda does. Inserting under the same key replaces the job of an earlier failed attempt.
    const auto queue = [this, &report, services](const BSModels::MapPtr& map, const QString& key, const QString& asked) {
        if (!services || !services->downloads)
            return;
        const DownloadManager::JobPtr job = services->downloads->enqueue(map, services->default_target_id());
        _fetches.insert(key, {job, asked});
        ++report.queued;
    };

    for (const QStringList& batch : HashLookup::batches(hashes)) {
        const HashLookup::Answer answer = co_await HashLookup::by_hashes(this, api->base_url(), batch);
        if (!self)
            co_return report;
        for (const QString& hash : batch) {
            _looking.remove(hash);
            // No answer says nothing about the maps, so they are counted as failed but not put in
            // _gone. A later call can then ask for them again.
            if (!answer.ok) {
                ++report.failed;
                continue;
            }
            // A good answer without this hash means BeatSaver does not have the map. Nothing takes
            // entries out of _gone, so it is not asked for again while this object lives.
            const BSModels::MapPtr map = answer.maps.value(hash);
            if (!map) {
                _gone.insert(hash);
                ++report.gone;
                continue;
            }
            queue(map, hash, hash);
        }
        // Only the first error text is kept, while the failed count covers all batches.
        if (!answer.ok && report.error.isEmpty())
            report.error = answer.error;
        Q_EMIT changed();
    }
    for (const QStringList& batch : HashLookup::batches(ids, BeatSaverAPI::IDS_MAX)) {
        // The turn is held across the request and released as soon as the reply is in, before the
        // check of self, so it is given back even when this object is gone.
        HashLookup::Turn turn = co_await HashLookup::wait_turn();
        if (!self)
            co_return report;
        const BeatSaverAPI::MapListReply result = co_await api->maps_by_ids(batch);
        turn.release();
        if (!self)
            co_return report;
        // Indexed by id, so the order of the reply does not matter and ids absent from it show up
        // as gone.
        QHash<QString, BSModels::MapPtr> found;
        if (result.ok)
            for (const BSModels::MapPtr& map : result.data)
                found.insert(map->id, map);
        for (const QString& id : batch) {
            _looking.remove(id_key(id));
            if (!result.ok) {
                ++report.failed;
                continue;
            }
            const BSModels::MapPtr map = found.value(id);
            if (!map) {
                _gone.insert(id_key(id));
                ++report.gone;
                continue;
            }
            // The empty asked hash tells _on_job_finished() that there is no old hash to replace
            // in the files.
            queue(map, id_key(id), QString());
        }
        if (!result.ok && report.error.isEmpty())
            report.error = result.error;
        Q_EMIT changed();
    }
    _filling = false;
    // Emitted once more because filling() has just changed, after the last batch's signal.
    Q_EMIT changed();
    co_return report;
}

void GamePlaylistLibrary::_on_job_finished(const DownloadManager::JobPtr& job)
{
    if (!job)
        return;
    // Jobs are matched by pointer. One that was not queued here ends the loop without a signal.
    // The matching entry stays in _fetches, where state() reads the job's final status.
    for (auto it = _fetches.cbegin(); it != _fetches.cend(); ++it) {
        if (it->job != job)
            continue;
        const QString asked = it->asked_hash;
        const QString now = job->map ? job->map->hash().toLower() : QString();
        // Only a finished download with a valid hash other than the one asked for leads to a
        // rewrite. Downloads looked up by id have no asked hash and skip it.
        if (job->status == JobStatus::Done && !asked.isEmpty() && HashLookup::valid(now)
            && now != asked) {
            // The playlist named an older version: it now names the one installed.
            const QString real = QuestPaths::resolve(_folder);
            const QHash<QString, QString> renames{{asked, now}};
            QFuture<QStringList> future = pool_run(_pool.get(), [real, renames] { return rewrite_folder(real, renames); });
            // The watcher is a child of this object, so if the object goes first the callback does
            // not run.
            auto* watcher = new QFutureWatcher<QStringList>(this);
            connect(watcher, &QFutureWatcher<QStringList>::finished, this, [this, watcher] {
                watcher->deleteLater();
                // Reads the folder again after the rewrite, so the playlists in memory carry the
                // new hash as well.
                refresh();
            });
            watcher->setFuture(future);
        }
        // Sent without waiting for the rewrite; the refresh after it sends its own signal.
        Q_EMIT changed();
        return;
    }
}
