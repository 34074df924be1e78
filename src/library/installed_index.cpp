/*
 * Keeps a table of map folders per root, answers lookups from two hashes built out of it, and
 * saves a JSON copy. start() hands load() copies of the table on the pool; load() takes the saved
 * or the known table, scan() compares it with the disk, and _apply() puts the result in place,
 * rebuilds the hashes and saves if something changed. record() and forget_many() edit the same
 * table directly, and first wait for a load when none has landed yet, because its result replaces
 * the whole table. A generation number ties a pending result to the latest start() or rebuild(),
 * so an outdated one is dropped.
 */
#include "library/installed_index.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QThread>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "files/file_names.h"
#include "files/safe_file.h"
#include "net/json.h"
#include "library/installer.h"
#include "net/pool_run.h"

namespace {

// stat follows links, so a link to a folder counts as one. A failure for whatever reason reads as
// false, and the find functions then drop the entry.
bool is_dir(const QString& path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Whether the path is a folder, and its modification time in nanoseconds.
bool stat_dir(const QString& path, qint64* mtime)
{
    struct stat st {};
    // On failure *mtime stays as it was. check_folders relies on that: its value starts at 0,
    // which scan() reads as "not a folder".
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    *mtime = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return true;
}

// _forget_one compares these paths as plain strings, so a caller has to name a folder in the same
// spelling, with the root's real path and no trailing slash.
QString join(const QString& folder, const QString& name)
{
    return folder + QLatin1Char('/') + name;
}

// Id and hash of a folder's marker, empty when it has none it can read.
InstalledIndex::Folder read_folder(const QString& root, const QString& name, qint64 mtime)
{
    // The inode stays 0 here; scan() fills it in from the listing.
    InstalledIndex::Folder folder{name, {}, {}, mtime, 0, false};
    const QString path = join(root, name);
    if (const auto bytes = SafeFile::read_data(join(path, Installer::MARKER_FILE), Installer::MARKER_MAX_BYTES)) {
        const QJsonObject marker = Json::parse_object(*bytes);
        folder.id = Json::to_text(marker.value(QStringLiteral("id")));
        folder.hash = Json::to_text(marker.value(QStringLiteral("hash")));
    }
    // Looking for Info.dat may mean listing the folder, so it is done only without an id;
    // _reindex() does not look at info when there is one.
    if (folder.id.isEmpty())
        folder.info = !Installer::find_file_ci(path, Installer::INFO_DAT).isEmpty();
    return folder;
}

// A name to check, taken from the directory or from the remembered table. Inode 0 (not known, as
// after record()) merely sorts first.
struct Listed {
    QString name;
    quint64 inode = 0;
};

// Subfolder candidates of a root in listing order, with their inode numbers;
// stale staging folders of an install that never ended are removed on the
// way. Entries that turn out not to be folders are dropped when checked.
QList<Listed> list_root(const QString& root)
{
    QList<Listed> out;
    DIR* dir = ::opendir(QFile::encodeName(root).constData());
    // A root that cannot be opened gives no names, so scan() keeps it with an empty folder list.
    if (!dir)
        return out;
    while (const dirent* entry = ::readdir(dir)) {
        // Links may point to folders, and some filesystems report no type at all, so both pass
        // here and stat_dir decides later.
        if (entry->d_type != DT_DIR && entry->d_type != DT_LNK && entry->d_type != DT_UNKNOWN)
            continue;
        const QString name = QFile::decodeName(entry->d_name);
        if (name == u"." || name == u"..")
            continue;
        // A staging folder must not be listed as a map: it may be half unpacked. A link of such a
        // name is skipped but not removed, since removeRecursively would empty the folder it
        // points to.
        if (Installer::is_staging(name)) {
            const QString path = QDir(root).filePath(name);
            if (Installer::is_stale_staging(name) && !QFileInfo(path).isSymLink())
                QDir(path).removeRecursively();
            continue;
        }
        out.append({name, quint64(entry->d_ino)});
    }
    ::closedir(dir);
    return out;
}

// What one folder's check found: its time (0: not a folder) and, when that
// moved, what its marker says.
struct Checked {
    qint64 mtime = 0;
    // True when the marker was read anew and not copied from the table; scan() counts that as a
    // change worth saving.
    bool reread = false;
    InstalledIndex::Folder folder;
};

// Checks the folders of one root, in inode order and on a few threads: on a
// cold disk the folders' inodes are what costs, and reading them in order and
// in parallel lets the device serve them together.
std::vector<Checked> check_folders(const QString& root, const QList<Listed>& listed,
                                   const QHash<QString, const InstalledIndex::Folder*>& previous)
{
    // One slot per listed name. The threads write to different slots, so they need no lock.
    std::vector<Checked> out(size_t(listed.size()));
    // Sorted indexes, not sorted names: results stay in listing order, which decides between two
    // folders with the same id in _reindex().
    std::vector<qsizetype> order(size_t(listed.size()));
    for (qsizetype i = 0; i < listed.size(); ++i)
        order[size_t(i)] = i;
    std::sort(order.begin(), order.end(), [&listed](qsizetype a, qsizetype b) {
        return listed.at(a).inode < listed.at(b).inode;
    });
    const auto work = [&](size_t from, size_t to) {
        for (size_t k = from; k < to; ++k) {
            const qsizetype i = order[k];
            const QString& name = listed.at(i).name;
            Checked& checked = out[size_t(i)];
            if (!stat_dir(join(root, name), &checked.mtime))
                continue;
            const InstalledIndex::Folder* before = previous.value(name);
            // A folder's time moves when an entry in it is created, removed or renamed, so an
            // equal time lets the old answer stand without opening the marker. A marker has to be
            // replaced by such a step to be noticed. Time 0 was stored as not trusted and forces a
            // read.
            if (before && before->mtime != 0 && before->mtime == checked.mtime) {
                checked.folder = *before;
            } else {
                checked.folder = read_folder(root, name, checked.mtime);
                checked.reread = true;
            }
        }
    };
    const size_t count = order.size();
    // Below 512 folders one thread does it all. Above that up to four share the work;
    // hardware_concurrency may return 0, hence the lower bound of 1. With 1001 folders and 4
    // threads the ranges are 0-250, 250-500, 500-750 and 750-1001: each begins where the one
    // before ends, so the rounding loses none.
    const size_t threads = count < 512 ? 1 : std::min<size_t>(4, std::max(1u, std::thread::hardware_concurrency()));
    std::vector<std::thread> helpers;
    for (size_t t = 1; t < threads; ++t)
        helpers.emplace_back(work, count * t / threads, count * (t + 1) / threads);
    work(0, count / threads);
    // The helpers hold references to this function's locals and must end before it returns.
    for (std::thread& helper : helpers)
        helper.join();
    return out;
}

}  // namespace

InstalledIndex::InstalledIndex(QThreadPool* pool, QString file_path, QObject* parent)
    : QObject(parent), _pool(pool), _file_path(std::move(file_path))
{
    connect(&_watcher, &QFutureWatcher<Loaded>::finished, this, [this] {
        // settle() may have applied this result already and reset _pending_generation, or
        // rebuild() may have outdated it; the signal then has nothing to do. Asking isFinished()
        // first keeps result() from blocking the UI thread.
        if (_pending_generation == _generation && _pending.isValid() && _pending.isFinished())
            _apply(_pending.result());
    });
}

InstalledIndex::~InstalledIndex() = default;

void InstalledIndex::start(const QStringList& roots)
{
    _wanted = roots;
    ++_generation;
    const QString file = _file_path;
    // The first load reads the file; later ones start from memory.
    const bool use_file = !_loaded;
    // The pass works on this copy and its result replaces _roots, so a folder recorded while it
    // runs could be lost. That is why an install calls settle() before it begins.
    const Roots known = _roots;
    _pending = pool_run(_pool, [file, roots, known, use_file] { return load(file, roots, known, use_file); });
    _pending_generation = _generation;
    _watcher.setFuture(_pending);
}

void InstalledIndex::settle()
{
    if (_pending_generation != _generation || !_pending.isValid())
        return;
    // Blocks the calling thread until the pass is done. The finished signal that still arrives
    // later finds the generation reset.
    _pending.waitForFinished();
    _apply(_pending.result());
}

bool InstalledIndex::settle_within(int ms)
{
    if (_pending_generation != _generation || !_pending.isValid())
        return true;
    QElapsedTimer clock;
    clock.start();
    // QFuture has no wait with a time limit, so it is polled every 2 ms. With ms = 0 this is a
    // plain test that applies a finished result and otherwise returns false at once.
    while (!_pending.isFinished()) {
        if (clock.elapsed() >= ms)
            return false;
        QThread::msleep(2);
    }
    _apply(_pending.result());
    return true;
}

void InstalledIndex::_apply(const Loaded& loaded)
{
    if (_pending_generation != _generation)
        return;
    // Marked as used before changed() goes out, so a slot that calls settle() does not apply the
    // same result again.
    _pending_generation = -1;
    _roots = loaded.roots;
    _loaded = true;
    _reindex();
    if (loaded.changed)
        _save();
    Q_EMIT changed();
}

QString InstalledIndex::find(const QString& id)
{
    if (!_loaded || id.isEmpty())
        return {};
    const auto found = _by_id.constFind(id);
    if (found == _by_id.constEnd())
        return {};
    // A copy, because forget() changes the hash that found points into.
    const QString folder = found.value();
    if (is_dir(folder))
        return folder;
    // Forgetting lets a copy of the map in another root take over the id, so the question is asked
    // again. Each round takes one folder out, so the recursion ends.
    forget(folder);
    return find(id);
}

void InstalledIndex::rebuild(const QStringList& roots)
{
    // A pass still in flight is outdated by this, and its result will not be applied over the
    // fresh table.
    ++_generation;
    _pending_generation = -1;
    _wanted = roots;
    bool changed = false;
    // With nothing known, every root is listed and every marker read, whatever the times say.
    _roots = scan(roots, {}, &changed);
    _loaded = true;
    _reindex();
    _save();
    // The local flag hides the signal of the same name, hence this->.
    Q_EMIT this->changed();
}

void InstalledIndex::record(const QString& folder, const QString& id, const QString& hash, qint64 mtime)
{
    // The first load replaces _roots as a whole, so it has to land before the record is added.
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
        // Kept because the folder may have held another map. Without the _reindex_id(old_id)
        // below, that id would go on pointing at a folder that now belongs to this one.
        const QString old_id = it != root.folders.end() ? it->id : QString();
        if (it != root.folders.end())
            *it = Folder{name, id, hash, mtime, it->inode, false};
        else
            root.folders.append(Folder{name, id, hash, mtime, 0, false});
        placed = true;
        if (!old_id.isEmpty() && old_id != id)
            _reindex_id(old_id);
        break;
    }
    if (placed) {
        _reindex_id(id);
        // The folder may have been listed as unmarked until now; a later root's unmarked folder of
        // that name may take its place.
        _reindex_unmarked(name);
    } else if (!id.isEmpty()) {
        _by_id.insert(id, folder);  // outside every root: known for this run only
    }
    _save();
}

void InstalledIndex::forget(const QString& folder)
{
    forget_many({folder});
}

// Removes all of them from memory first, so that a long list costs a single write of the file.
void InstalledIndex::forget_many(const QStringList& folders)
{
    if (!_loaded)
        settle();
    for (const QString& folder : folders)
        _forget_one(folder);
    _save();
}

void InstalledIndex::_forget_one(const QString& folder)
{
    const QFileInfo info(folder);
    const QString parent = info.absolutePath();
    const QString name = info.fileName();
    QStringList ids;
    for (Root& root : _roots) {
        if (root.path != parent)
            continue;
        root.mtime = 0;
        // Backwards, since removeAt shifts the entries behind the removed one.
        for (qsizetype i = root.folders.size() - 1; i >= 0; --i) {
            if (root.folders.at(i).name == name) {
                ids.append(root.folders.at(i).id);
                root.folders.removeAt(i);
            }
        }
    }
    // Searched by path, as record() can add a folder outside every root, which exists in this hash
    // alone.
    for (auto it = _by_id.begin(); it != _by_id.end();) {
        if (it.value() == folder) {
            ids.append(it.key());
            it = _by_id.erase(it);
        } else {
            ++it;
        }
    }
    // Only after the folder has left the table, otherwise _reindex_id() would pick it again.
    for (const QString& id : std::as_const(ids))
        if (!id.isEmpty())
            _reindex_id(id);
    _reindex_unmarked(name);
}

QString InstalledIndex::find_unmarked(const QString& name)
{
    if (!_loaded)
        return {};
    const auto found = _unmarked.constFind(name);
    if (found == _unmarked.constEnd())
        return {};
    const QString folder = found.value();
    if (is_dir(folder))
        return folder;
    forget(folder);
    return find_unmarked(name);
}

void InstalledIndex::_reindex()
{
    _by_id.clear();
    _unmarked.clear();
    // A later folder or root with the same id replaces the earlier one; of
    // unmarked folders of one name, the first root's counts.
    for (const Root& root : std::as_const(_roots)) {
        for (const Folder& folder : root.folders) {
            if (!folder.id.isEmpty())
                _by_id.insert(folder.id, join(root.path, folder.name));
            else if (folder.info && !_unmarked.contains(folder.name))
                _unmarked.insert(folder.name, join(root.path, folder.name));
        }
    }
}

// The rule of _reindex() for a single name: the first match counts, so the search stops there.
// Removing first covers the case where no such folder is left.
void InstalledIndex::_reindex_unmarked(const QString& name)
{
    _unmarked.remove(name);
    for (const Root& root : std::as_const(_roots)) {
        for (const Folder& folder : root.folders) {
            if (folder.name == name && folder.id.isEmpty() && folder.info) {
                _unmarked.insert(name, join(root.path, name));
                return;
            }
        }
    }
}

// The rule of _reindex() for a single id: the search runs through all roots because the last match
// wins. With copies in the first and third root, the third root's is reported.
void InstalledIndex::_reindex_id(const QString& id)
{
    QString winner;
    for (const Root& root : std::as_const(_roots))
        for (const Folder& folder : root.folders)
            if (folder.id == id)
                winner = join(root.path, folder.name);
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
    // When the file is not asked for there is nothing to fail, and only the scan decides whether
    // to save.
    bool file_ok = !use_file;
    if (use_file && !file_path.isEmpty()) {
        // A file that is damaged, too big or of another layout is rebuilt.
        if (const auto bytes = SafeFile::read_data(file_path, FILE_MAX_BYTES))
            base = parse(*bytes, &file_ok);
        if (!file_ok)
            base.clear();
    }
    bool changed = false;
    out.roots = scan(roots, base, &changed);
    // An unusable or absent file counts as a change, so that _apply() writes a new one even if the
    // scan found nothing to report.
    out.changed = changed || !file_ok;
    return out;
}

// All or nothing: *ok stays false on each early return, and load() then starts from an empty
// table.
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
        // Times travel as text because a JSON number is a double, exact only up to about 9e15,
        // while nanoseconds since the epoch are past 1e18. Text that is no number gives 0, "not
        // trusted".
        root.mtime = object.value(QStringLiteral("mtime")).toString().toLongLong();
        if (root.path.isEmpty() || root.path.contains(QChar(0)) || !object.value(QStringLiteral("folders")).isArray())
            return {};
        for (const QJsonValue& entry : object.value(QStringLiteral("folders")).toArray()) {
            const QJsonArray fields = entry.toArray();
            // A name that is not one plain path component would lead
            // outside its root: the whole table is rebuilt instead.
            if (fields.size() != 6 || !fields.at(0).isString()
                || !FileNames::is_single_component(fields.at(0).toString()))
                return {};
            // The positions must match the array written by serialize(); a different layout needs
            // a new FILE_VERSION.
            root.folders.append(Folder{fields.at(0).toString(), fields.at(1).toString(), fields.at(2).toString(),
                                       fields.at(3).toString().toLongLong(), fields.at(4).toString().toULongLong(),
                                       fields.at(5).toBool()});
        }
        roots.append(root);
    }
    *ok = true;
    return roots;
}

QByteArray InstalledIndex::serialize(const Roots& roots, qint64 now_ns)
{
    const auto stamp = [now_ns](qint64 mtime) {
        // With now at 10 s and a margin of 2 s, a time of 8.5 s is saved as 0 and one of 7 s as it
        // is. The 0 makes the next start read that folder again and save its then settled time.
        return QString::number(mtime > now_ns - RACY_NS ? 0 : mtime);
    };
    QJsonArray list;
    for (const Root& root : roots) {
        QJsonArray folders;
        for (const Folder& folder : root.folders)
            folders.append(QJsonArray{folder.name, folder.id, folder.hash, stamp(folder.mtime),
                                      QString::number(folder.inode), folder.info});
        list.append(QJsonObject{{QStringLiteral("folders"), folders},
                                {QStringLiteral("mtime"), stamp(root.mtime)},
                                {QStringLiteral("path"), root.path}});
    }
    return Json::compact(QJsonObject{{QStringLiteral("roots"), list}, {QStringLiteral("version"), FILE_VERSION}});
}

InstalledIndex::Roots InstalledIndex::scan(const QStringList& roots, const Roots& known, bool* changed)
{
    Roots out;
    for (const QString& path : roots) {
        Root root;
        root.path = path;
        // Taken before the listing: if an entry appears while the root is being read, the stored
        // time is the older one and the next pass lists the root again.
        root.mtime = is_dir(path) ? Installer::mtime_ns(path) : 0;
        const auto old = std::find_if(known.begin(), known.end(), [&path](const Root& r) { return r.path == path; });
        // The pointers lead into known, which must stay unchanged until the checks are done.
        QHash<QString, const Folder*> previous;
        if (old != known.end())
            for (const Folder& folder : old->folders)
                previous.insert(folder.name, &folder);
        if (root.mtime == 0) {
            // A missing root stays in the result with no folders. It counts as a change when it is
            // new or had folders before, so a root that is absent at every start does not cause a
            // save each time.
            if (old == known.end() || !old->folders.isEmpty())
                *changed = true;
            out.append(root);
            continue;
        }
        QList<Listed> listed;
        if (old != known.end() && old->mtime != 0 && old->mtime == root.mtime) {
            // The same entries as last time: only their own times are checked.
            for (const Folder& folder : old->folders)
                listed.append({folder.name, folder.inode});
        } else {
            listed = list_root(path);
            *changed = true;
        }
        const std::vector<Checked> checked = check_folders(path, listed, previous);
        for (qsizetype i = 0; i < listed.size(); ++i) {
            const Checked& one = checked[size_t(i)];
            // The name is no folder, or no longer one, so it leaves the table.
            if (one.mtime == 0) {
                *changed = true;
                continue;
            }
            *changed = *changed || one.reread || one.folder.inode != listed.at(i).inode;
            root.folders.append(one.folder);
            // A copied entry carries the old inode and a re-read one 0; the next check sorts by
            // the listed number.
            root.folders.last().inode = listed.at(i).inode;
        }
        out.append(root);
    }
    return out;
}
