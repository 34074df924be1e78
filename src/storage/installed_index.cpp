/*
 * Keeps a map from id to installed folder, built from the marker files in the subfolders of some
 * root directories and cached in a JSON file. start() loads and scans on the worker pool; _apply()
 * takes the result over, called by the watcher or, for a caller that can't wait, by settle().
 * Lookups and edits then use two members that must agree: _roots, the listing that gets saved, and
 * _by_id, the map rebuilt from it. A modification time of 0 means "not known, look again".
 * _generation ties a load to the newest start() or rebuild(), so older results are dropped.
 */
#include "storage/installed_index.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <sys/stat.h>

#include "api/json.h"
#include "storage/installer.h"
#include "storage/pool_run.h"

namespace {

// stat follows symbolic links, so a link to a directory counts as one. A path that is missing or
// can't be examined gives false.
bool is_dir(const QString& path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Id and hash of a folder's marker, empty when it has none it can read.
InstalledIndex::Folder read_folder(const QString& root, const QString& name, qint64 mtime)
{
    // A folder without a usable marker is still listed, with empty id and hash. Its time is then
    // known, so scan() need not look for the marker again until the folder changes.
    InstalledIndex::Folder folder{name, {}, {}, mtime};
    const QString path = QDir(root).filePath(name);
    if (const auto bytes = Installer::read_small_file(QDir(path).filePath(Installer::MARKER_FILE),
                                                      Installer::MARKER_MAX_BYTES)) {
        const QJsonObject marker = Json::parse_object(*bytes);
        folder.id = Json::to_text(marker.value(QStringLiteral("id")));
        folder.hash = Json::to_text(marker.value(QStringLiteral("hash")));
    }
    return folder;
}

// Subfolder names of a root in listing order; stale staging folders of an
// install that never ended are removed on the way.
QStringList list_root(const QString& root)
{
    QStringList names;
    // The iterator does not sort, so which of two folders with the same id comes last, and thereby
    // wins in _reindex(), follows the file system's order.
    QDirIterator it(root, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    while (it.hasNext()) {
        it.next();
        const QString name = it.fileName();
        if (Installer::is_staging(name)) {
            // A symbolic link is left alone, because a recursive removal through it would empty
            // the directory it points to. A staging folder that is not yet stale is just left out
            // of the list.
            if (Installer::is_stale_staging(name) && !it.fileInfo().isSymLink())
                QDir(it.filePath()).removeRecursively();
            continue;
        }
        names.append(name);
    }
    return names;
}

}  // namespace

InstalledIndex::InstalledIndex(QThreadPool* pool, QString file_path, QObject* parent)
    : QObject(parent), _pool(pool), _file_path(std::move(file_path))
{
    // By the time this signal arrives, settle() may have applied the load, or a newer start() or
    // rebuild() may have outdated it. The generation check catches both.
    connect(&_watcher, &QFutureWatcher<Loaded>::finished, this, [this] {
        if (_pending_generation == _generation && _pending.isValid() && _pending.isFinished())
            _apply(_pending.result());
    });
}

InstalledIndex::~InstalledIndex() = default;

void InstalledIndex::start(const QStringList& roots)
{
    _wanted = roots;
    // From here on the result of a load that is still running counts as outdated.
    ++_generation;
    const QString file = _file_path;
    // The first load reads the file; later ones start from memory.
    const bool use_file = !_loaded;
    // The job works on copies, since record() and forget() may change the members on this thread
    // while it runs.
    const Roots known = _roots;
    _pending = pool_run(_pool, [file, roots, known, use_file] { return load(file, roots, known, use_file); });
    _pending_generation = _generation;
    _watcher.setFuture(_pending);
}

// Blocks the calling thread until the current load is done and applies it without the event loop.
// With no current load pending it does nothing, so _loaded may still be false afterwards.
void InstalledIndex::settle()
{
    if (_pending_generation != _generation || !_pending.isValid())
        return;
    _pending.waitForFinished();
    _apply(_pending.result());
}

void InstalledIndex::_apply(const Loaded& loaded)
{
    if (_pending_generation != _generation)
        return;
    // Marks the load as consumed; otherwise the finished signal that follows a settle() would
    // apply the same result again and undo edits made in between.
    _pending_generation = -1;
    _roots = loaded.roots;
    _loaded = true;
    _reindex();
    if (loaded.changed)
        _save();
}

// The folder is checked on disk before it is returned. Example: roots R1 and R2 both hold id "a"
// and R2's folder wins; if that one was deleted by hand, forget() drops it, R1's folder becomes
// the winner, and the second lookup returns it.
QString InstalledIndex::find(const QString& id)
{
    if (!_loaded)
        settle();
    if (id.isEmpty())
        return {};
    const auto found = _by_id.constFind(id);
    if (found == _by_id.constEnd())
        return {};
    const QString folder = found.value();
    if (is_dir(folder))
        return folder;
    forget(folder);
    return find(id);
}

// Scans on the calling thread with nothing known, so markers are read anew whatever their times
// say. Raising the generation discards a load still in flight.
void InstalledIndex::rebuild(const QStringList& roots)
{
    ++_generation;
    _pending_generation = -1;
    _wanted = roots;
    bool changed = false;
    _roots = scan(roots, {}, &changed);
    _loaded = true;
    _reindex();
    _save();
}

void InstalledIndex::record(const QString& folder, const QString& id, const QString& hash, qint64 mtime)
{
    // A first load applied later would replace _roots and lose this record, so it is taken in
    // before the edit.
    if (!_loaded)
        settle();
    const QFileInfo info(folder);
    const QString parent = info.absolutePath();
    const QString name = info.fileName();
    bool placed = false;
    for (Root& root : _roots) {
        if (root.path != parent)
            continue;
        // The root changed under this record; the next start lists it again.
        root.mtime = 0;
        auto it = std::find_if(root.folders.begin(), root.folders.end(),
                               [&name](const Folder& f) { return f.name == name; });
        // Copied before the entry is overwritten: the old id must afterwards pass to another
        // folder that carries it, or leave the map.
        const QString old_id = it != root.folders.end() ? it->id : QString();
        if (it != root.folders.end())
            *it = Folder{name, id, hash, mtime};
        else
            root.folders.append(Folder{name, id, hash, mtime});
        placed = true;
        if (!old_id.isEmpty() && old_id != id)
            _reindex_id(old_id);
        break;
    }
    if (placed)
        _reindex_id(id);
    else if (!id.isEmpty())
        _by_id.insert(id, folder);  // outside every root: known for this run only
    _save();
}

void InstalledIndex::forget(const QString& folder)
{
    const QFileInfo info(folder);
    const QString parent = info.absolutePath();
    const QString name = info.fileName();
    QStringList ids;
    for (Root& root : _roots) {
        if (root.path != parent)
            continue;
        root.mtime = 0;
        // Runs backwards so that removeAt() does not shift the entries still to be visited.
        for (qsizetype i = root.folders.size() - 1; i >= 0; --i) {
            if (root.folders.at(i).name == name) {
                ids.append(root.folders.at(i).id);
                root.folders.removeAt(i);
            }
        }
    }
    // The map is searched as well, because a folder recorded outside the roots exists only there.
    // The ids are looked up again after both removals, so another folder with the same id can take
    // over.
    for (auto it = _by_id.begin(); it != _by_id.end();) {
        if (it.value() == folder) {
            ids.append(it.key());
            it = _by_id.erase(it);
        } else {
            ++it;
        }
    }
    for (const QString& id : std::as_const(ids))
        if (!id.isEmpty())
            _reindex_id(id);
    _save();
}

void InstalledIndex::_reindex()
{
    // Clearing also drops the folders that record() added from outside the roots.
    _by_id.clear();
    // A later folder or root with the same id replaces the earlier one.
    for (const Root& root : std::as_const(_roots))
        for (const Folder& folder : root.folders)
            if (!folder.id.isEmpty())
                _by_id.insert(folder.id, QDir(root.path).filePath(folder.name));
}

// Goes on past the first match on purpose: the last folder wins, the same rule as in _reindex().
void InstalledIndex::_reindex_id(const QString& id)
{
    QString winner;
    for (const Root& root : std::as_const(_roots))
        for (const Folder& folder : root.folders)
            if (folder.id == id)
                winner = QDir(root.path).filePath(folder.name);
    if (winner.isEmpty())
        _by_id.remove(id);
    else
        _by_id.insert(id, winner);
}

void InstalledIndex::_save()
{
    if (_file_path.isEmpty())
        return;
    // Written on the worker from a copy; saves run in order there.
    const Roots roots = _roots;
    const QString path = _file_path;
    pool_run(_pool, [roots, path] {
        return Json::write_file_atomic(path, serialize(roots, QDateTime::currentMSecsSinceEpoch() * 1000000));
    });
}

InstalledIndex::Loaded InstalledIndex::load(const QString& file_path, const QStringList& roots, const Roots& known,
                                            bool use_file)
{
    Loaded out;
    Roots base = known;
    // Starts true when no file is to be read. A file that was wanted but is unusable leaves it
    // false, which forces a save even if the scan itself finds no change.
    bool file_ok = !use_file;
    if (use_file && !file_path.isEmpty()) {
        // A file that is damaged, too big or of another layout is rebuilt.
        if (const auto bytes = Installer::read_small_file(file_path, FILE_MAX_BYTES))
            base = parse(*bytes, &file_ok);
        if (!file_ok)
            base.clear();
    }
    bool changed = false;
    out.roots = scan(roots, base, &changed);
    out.changed = changed || !file_ok;
    return out;
}

// One malformed root or folder entry rejects the whole file, and *ok stays false so that load()
// scans from nothing.
InstalledIndex::Roots InstalledIndex::parse(const QByteArray& text, bool* ok)
{
    *ok = false;
    const auto parsed = Json::parse(text);
    if (!parsed || !parsed->isObject())
        return {};
    const QJsonObject doc = parsed->toObject();
    if (doc.value(QStringLiteral("version")).toInt() != FILE_VERSION || !doc.value(QStringLiteral("roots")).isArray())
        return {};
    Roots roots;
    for (const QJsonValue& value : doc.value(QStringLiteral("roots")).toArray()) {
        const QJsonObject object = value.toObject();
        Root root;
        root.path = object.value(QStringLiteral("path")).toString();
        // Text that is not a number gives 0, which simply makes the scan list the root again.
        root.mtime = object.value(QStringLiteral("mtime")).toString().toLongLong();
        if (root.path.isEmpty() || !object.value(QStringLiteral("folders")).isArray())
            return {};
        for (const QJsonValue& entry : object.value(QStringLiteral("folders")).toArray()) {
            const QJsonArray fields = entry.toArray();
            if (fields.size() != 4 || !fields.at(0).isString() || fields.at(0).toString().isEmpty())
                return {};
            root.folders.append(Folder{fields.at(0).toString(), fields.at(1).toString(), fields.at(2).toString(),
                                       fields.at(3).toString().toLongLong()});
        }
        roots.append(root);
    }
    *ok = true;
    return roots;
}

// Times too close to the moment of saving are stored as 0, since a further change could leave the
// same time stamp and go unnoticed. With now_ns 10000 and a margin of 2000, a time of 8500 is
// stored as 0 and one of 7000 as it is.
QByteArray InstalledIndex::serialize(const Roots& roots, qint64 now_ns)
{
    const auto stamp = [now_ns](qint64 mtime) {
        // Stored as text because a JSON number read as a double is exact only up to 2^53, about
        // 9e15, while present-day nanosecond times are above 1e18.
        return QString::number(mtime > now_ns - RACY_NS ? 0 : mtime);
    };
    QJsonArray list;
    for (const Root& root : roots) {
        QJsonArray folders;
        for (const Folder& folder : root.folders)
            folders.append(QJsonArray{folder.name, folder.id, folder.hash, stamp(folder.mtime)});
        list.append(QJsonObject{{QStringLiteral("folders"), folders},
                                {QStringLiteral("mtime"), stamp(root.mtime)},
                                {QStringLiteral("path"), root.path}});
    }
    return Json::compact(QJsonObject{{QStringLiteral("roots"), list}, {QStringLiteral("version"), FILE_VERSION}});
}

// Compares times level by level: an unchanged root reuses its list of names, and an unchanged
// folder reuses its id and hash. *changed is only ever set to true here, so the caller must
// initialise it.
InstalledIndex::Roots InstalledIndex::scan(const QStringList& roots, const Roots& known, bool* changed)
{
    Roots out;
    for (const QString& path : roots) {
        Root root;
        root.path = path;
        root.mtime = is_dir(path) ? Installer::mtime_ns(path) : 0;
        const auto old = std::find_if(known.begin(), known.end(), [&path](const Root& r) { return r.path == path; });
        // Holds pointers into known, which therefore must stay unmodified during the scan.
        QHash<QString, const Folder*> previous;
        if (old != known.end())
            for (const Folder& folder : old->folders)
                previous.insert(folder.name, &folder);
        if (root.mtime == 0) {
            // A root that was already known as empty and is still unreachable is no news, so it
            // does not cause a save at each start.
            if (old == known.end() || !old->folders.isEmpty())
                *changed = true;
            out.append(root);
            continue;
        }
        QStringList names;
        // A directory's time changes when entries are added, removed or renamed in it, but not
        // when something changes inside a subfolder. That is why the folders' own times are still
        // compared below.
        if (old != known.end() && old->mtime != 0 && old->mtime == root.mtime) {
            // The same entries as last time: only their own times are checked.
            for (const Folder& folder : old->folders)
                names.append(folder.name);
        } else {
            names = list_root(path);
            *changed = true;
        }
        for (const QString& name : std::as_const(names)) {
            const qint64 mtime = Installer::mtime_ns(QDir(path).filePath(name));
            if (mtime == 0) {
                *changed = true;
                continue;
            }
            const Folder* before = previous.value(name);
            // Example: a folder known with time 100 and still at 100 is copied over; one known
            // with 100 and now at 150 has its marker read again.
            if (before && before->mtime != 0 && before->mtime == mtime) {
                root.folders.append(*before);
            } else {
                root.folders.append(read_folder(path, name, mtime));
                *changed = true;
            }
        }
        out.append(root);
    }
    return out;
}
