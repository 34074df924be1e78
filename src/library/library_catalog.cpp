/*
 * Keeps a list of the map folders lying under a set of root directories, with lookups by path,
 * hash and id, and stores it in a JSON file between runs. Scanning, hashing, saving and removing
 * run as tasks on a pool of one thread; each coroutine hands its task copies of what it needs and
 * changes the members after co_await. The first load() shows the saved list, then a scan reuses
 * the entries whose folder time is unchanged, and missing hashes are worked out last. Entries are
 * shared pointers, so a changed one is replaced by a copy. A generation number and two sets of
 * paths keep a slow scan from undoing newer changes.
 */
#include "library/library_catalog.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStorageInfo>
#include <QThreadPool>
#include <QTimeZone>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <numeric>
#include <optional>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "catalogue/bs_util.h"
#include "files/file_names.h"
#include "files/safe_file.h"
#include "library/download_manager.h"
#include "library/installer.h"
#include "library/quest_paths.h"
#include "net/json.h"
#include "net/pool_run.h"

namespace {

// A time this close to the save may still change within the same clock tick.
constexpr qint64 RACY_NS = qint64(2) * 1000 * 1000 * 1000;
// Deepest nesting removed inside one map folder; real maps have one or two levels.
constexpr int REMOVE_DEPTH = 32;

// The bits of the last field of a saved entry: marker, info and complete without a link give 1 + 2
// + 4 = 7. They are part of the file format, so other values need another FILE_VERSION, which
// makes parse() turn old files away.
enum Flag { MARKER = 1, INFO = 2, COMPLETE = 4, LINK = 8 };

// The system calls want bytes in the file system's encoding. The result owns them, so a
// constData() pointer lasts only as long as the array: to the end of the full expression when it
// is a temporary.
QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

// Seconds and nanoseconds in one number: 3 s and 5 ns become 3000000005. scan() compares these for
// equality, so the fraction must not be dropped.
qint64 mtime_of(const struct stat& st)
{
    return qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

// Reads and removals start ahead of the hashing steps queued on the pool.
constexpr int AHEAD = 1;

// Takes an errno value the caller has already picked up, since a later close() may overwrite
// errno. Codes without a wording here fall back to the system's own text.
QString cause_text(int error)
{
    switch (error) {
    case EACCES:
    case EPERM:
    case EROFS:
        return QStringLiteral("нет доступа на запись");
    case EBUSY:
    case ETXTBSY:
        return QStringLiteral("папка занята другим приложением");
    case ENOTDIR:
        return QStringLiteral("это не папка");
    case ENAMETOOLONG:
        return QStringLiteral("слишком длинное имя");
    case ELOOP:
        return QStringLiteral("слишком глубокая вложенность папок");
    default:
        return QString::fromLocal8Bit(std::strerror(error));
    }
}

// Sum of the space the files take on disk, never following a link; the
// folder's own top-level file names (lower case to real) for the checks.
struct Walked {
    qint64 bytes = 0;
    // On a file system that tells case apart, two names differing only in case share one key, and
    // the one read last stays.
    QHash<QString, QString> files;
};

// Takes over dir_fd: closedir() closes it at the end, and the failure path closes it by hand, so
// callers must not. Totals are added to out, which the recursive calls share.
void walk(int dir_fd, int depth, bool top, Walked& out)
{
    DIR* dir = ::fdopendir(dir_fd);
    if (!dir) {
        ::close(dir_fd);
        return;
    }
    while (const dirent* item = ::readdir(dir)) {
        const char* name = item->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        // Links are measured as themselves, not as their targets. An item that vanishes between
        // readdir() and this call is left out, and the walk goes on.
        struct stat st {};
        if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        // st_blocks counts units of 512 bytes, whatever the block size of the file system: a file
        // of 10 bytes with 8 blocks counts as 4096. Where no blocks are reported the plain length
        // is taken. Subfolders add their own size too.
        out.bytes += st.st_blocks > 0 ? qint64(st.st_blocks) * 512 : qint64(st.st_size);
        if (S_ISDIR(st.st_mode)) {
            // The map folder itself is depth 0. A folder at MAX_DEPTH is still listed, but the
            // folders in it add only their own size, not their contents.
            if (depth < LibraryCatalog::MAX_DEPTH) {
                const int child = ::openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (child >= 0)
                    walk(child, depth + 1, false, out);
            }
        } else if (top && S_ISREG(st.st_mode)) {
            const QString file = QFile::decodeName(name);
            out.files.insert(file.toLower(), file);
        }
    }
    ::closedir(dir);
}

// Trimming matters to the callers, which test for emptiness: a name of blanks only counts as not
// given.
QString text_of(const QJsonObject& object, const char* key)
{
    return Json::to_text(object.value(QLatin1String(key))).trimmed();
}

// A file Info.dat names is there (names compared without regard to case,
// only at the top of the folder or one level down).
bool present(const QString& folder, const Walked& walked, const QString& name)
{
    // An empty name asks for no file, so a field left blank does not make the map incomplete.
    if (name.isEmpty())
        return true;
    if (walked.files.contains(name.toLower()))
        return true;
    // A plain name could only have been in the top-level list, so without a slash the answer is
    // final. A name with ".." in it counts as missing, which keeps the lookup below from leaving
    // the folder.
    if (!name.contains(QLatin1Char('/')) || name.contains(QStringLiteral("..")))
        return false;
    // For "sub/Easy.dat" the search runs in folder/sub for "Easy.dat". The part before the last
    // slash is used as written.
    return !Installer::find_file_ci(QFileInfo(folder + QLatin1Char('/') + name).absolutePath(),
                                    QFileInfo(name).fileName())
                .isEmpty();
}

// "Expert" with "OneSaber" gives "Expert (OneSaber)", while "Standard" is left off. offline_map()
// takes the label apart at " (" again, so both must change together.
QString difficulty_label(const QString& difficulty, const QString& characteristic)
{
    if (characteristic.isEmpty() || characteristic == u"Standard")
        return difficulty;
    return difficulty + QStringLiteral(" (") + characteristic + QLatin1Char(')');
}

// Fills the entry from the bytes of Info.dat in either of two layouts, gathers the files it names,
// and sets complete by whether they are there. It overwrites song even with an empty text, so
// read_entry() holds on to the marker's name.
void read_info(const QString& folder, const QByteArray& bytes, const Walked& walked, LibraryCatalog::Entry& entry)
{
    QByteArray text = bytes;
    // The UTF-8 byte order mark goes first, so that the text handed to the parser starts with the
    // JSON itself.
    if (text.startsWith("\xEF\xBB\xBF"))
        text.remove(0, 3);
    const QJsonObject doc = Json::parse_object(text);
    entry.info = true;
    // Nothing usable was read: info stays true because the file is there, the map counts as
    // incomplete, and the song name from the marker is left as it was.
    if (doc.isEmpty()) {
        entry.complete = false;
        return;
    }
    QStringList needed;
    QStringList mappers;
    // Either of the two underscore keys selects the older layout; a document with neither is read
    // as version 4.
    if (doc.contains(QStringLiteral("_difficultyBeatmapSets")) || doc.contains(QStringLiteral("_songName"))) {
        entry.song = text_of(doc, "_songName");
        entry.sub = text_of(doc, "_songSubName");
        entry.artist = text_of(doc, "_songAuthorName");
        entry.mapper = text_of(doc, "_levelAuthorName");
        entry.bpm = Json::number_of(doc.value(QStringLiteral("_beatsPerMinute")));
        entry.cover = text_of(doc, "_coverImageFilename");
        needed.append(text_of(doc, "_songFilename"));
        for (const QJsonValue& set : doc.value(QStringLiteral("_difficultyBeatmapSets")).toArray()) {
            const QJsonObject set_object = set.toObject();
            const QString characteristic = text_of(set_object, "_beatmapCharacteristicName");
            for (const QJsonValue& beatmap : set_object.value(QStringLiteral("_difficultyBeatmaps")).toArray()) {
                const QJsonObject object = beatmap.toObject();
                const QString label = difficulty_label(text_of(object, "_difficulty"), characteristic);
                // The list keeps the order of the file, and a repeated label appears once.
                if (!label.isEmpty() && !entry.difficulties.contains(label))
                    entry.difficulties.append(label);
                needed.append(text_of(object, "_beatmapFilename"));
            }
        }
    } else {
        // Version 4 of Info.dat.
        const QJsonObject song = doc.value(QStringLiteral("song")).toObject();
        const QJsonObject audio = doc.value(QStringLiteral("audio")).toObject();
        entry.song = text_of(song, "title");
        entry.sub = text_of(song, "subTitle");
        entry.artist = text_of(song, "author");
        entry.bpm = Json::number_of(audio.value(QStringLiteral("bpm")));
        entry.cover = text_of(doc, "coverImageFilename");
        needed.append(text_of(audio, "songFilename"));
        needed.append(text_of(audio, "audioDataFilename"));
        for (const QJsonValue& beatmap : doc.value(QStringLiteral("difficultyBeatmaps")).toArray()) {
            const QJsonObject object = beatmap.toObject();
            const QString label = difficulty_label(text_of(object, "difficulty"), text_of(object, "characteristic"));
            if (!label.isEmpty() && !entry.difficulties.contains(label))
                entry.difficulties.append(label);
            needed.append(text_of(object, "beatmapDataFilename"));
            // Version 4 names the lights in a file of their own, so a map lacking that file is
            // incomplete even when its notes are there.
            needed.append(text_of(object, "lightshowDataFilename"));
            for (const QJsonValue& mapper :
                 object.value(QStringLiteral("beatmapAuthors")).toObject().value(QStringLiteral("mappers")).toArray()) {
                const QString name = Json::to_text(mapper).trimmed();
                if (!name.isEmpty() && !mappers.contains(name))
                    mappers.append(name);
            }
        }
        // Version 4 names mappers per difficulty. Each name was collected once, in order of first
        // appearance: "A", "B" and again "A" become "A, B".
        entry.mapper = mappers.join(QStringLiteral(", "));
    }
    // Only the presence of the files is checked, not their contents.
    entry.complete = std::all_of(needed.begin(), needed.end(),
                                 [&](const QString& name) { return present(folder, walked, name); });
    // Only a file inside the folder: no root, no climbing out.
    if (entry.cover.startsWith(QLatin1Char('/')) || entry.cover.contains(QChar(0))
        || entry.cover.split(QRegularExpression(QStringLiteral("[/\\\\]"))).contains(QStringLiteral("..")))
        entry.cover.clear();
}

// Forty lower-case hex digits; upper case fails, so read_entry() lowers the marker's text before
// asking. The expression is static and thus built once.
bool valid_hash(const QString& hash)
{
    static const QRegularExpression hex(QStringLiteral("^[0-9a-f]{40}$"));
    return hex.match(hash).hasMatch();
}

// Sets apart names made within the same millisecond. It is atomic because the functions using it
// are not tied to one thread.
std::atomic<int> aside_serial{0};

// Process number, milliseconds and a running count follow the staging prefix: process 812 at time
// 5000 with count 3 gives "812-5000-rm3" after it. Nothing else in the root should bear that name,
// as the rename in remove_folder() needs a free one.
QString aside_name()
{
    return Installer::STAGING_PREFIX
           + QStringLiteral("%1-%2-rm%3").arg(::getpid()).arg(QDateTime::currentMSecsSinceEpoch()).arg(++aside_serial);
}

// Removes a folder below dir_fd and everything in it; links are removed,
// never followed. 0 or the errno of the first failure.
int remove_tree(int dir_fd, const char* name, int depth)
{
    // The map folder is depth 0, so a folder at depth 33 is refused. Each level holds a directory
    // open during the recursion, so the limit also bounds the open descriptors.
    if (depth > REMOVE_DEPTH)
        return ELOOP;
    // O_NOFOLLOW covers a folder swapped for a link after the caller looked at it: the open fails
    // and nothing behind the link is removed.
    const int fd = ::openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return errno;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        // Picked up before close(), which may set errno itself.
        const int error = errno;
        ::close(fd);
        return error;
    }
    // The first error is remembered, but the loop goes on, so that as much as possible is removed
    // even when one file resists.
    int failure = 0;
    while (const dirent* item = ::readdir(dir)) {
        const char* child = item->d_name;
        if (std::strcmp(child, ".") == 0 || std::strcmp(child, "..") == 0)
            continue;
        struct stat st {};
        if (::fstatat(fd, child, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            failure = failure ? failure : errno;
            continue;
        }
        const int error = S_ISDIR(st.st_mode) ? remove_tree(fd, child, depth + 1)
                                              : (::unlinkat(fd, child, 0) == 0 ? 0 : errno);
        if (error && !failure)
            failure = error;
    }
    ::closedir(dir);
    // The folder must be empty by now. After a failed child this call fails too, with "not empty",
    // and the test on failure keeps the real cause from being replaced by that.
    if (::unlinkat(dir_fd, name, AT_REMOVEDIR) != 0 && !failure)
        failure = errno;
    return failure;
}

}  // namespace

// ---- entries ----------------------------------------------------------------

QString LibraryCatalog::Entry::title() const
{
    // A map without a song name goes by its folder name. Otherwise "Song" with the subtitle
    // "Remix" becomes "Song Remix".
    if (song.isEmpty())
        return name;
    return sub.isEmpty() ? song : song + QLatin1Char(' ') + sub;
}

// Brings text to one form for searching and sorting; the filter and the entries must both pass
// through it, or they would not match. " Ёлка  Live " becomes "елка live". Case folding comes
// first, so one replacement covers both Ё and ё, and simplified() trims and joins runs of blanks.
QString LibraryCatalog::fold(const QString& text)
{
    QString folded = text.toCaseFolded();
    folded.replace(QChar(0x0451), QChar(0x0435));  // ё → е
    return folded.simplified();
}

// Must run again after a change to the name, song, sub, artist or mapper. The two results are not
// saved, so parse() calls it as well. Through title() the folder name can get into sort_name, but
// it does not get into folded, which the filter searches.
void LibraryCatalog::derive(Entry& entry)
{
    entry.folded = fold(entry.song + QLatin1Char(' ') + entry.sub + QLatin1Char(' ') + entry.artist
                        + QLatin1Char(' ') + entry.mapper);
    entry.sort_name = fold(entry.title() + QLatin1Char(' ') + entry.artist);
}

QString LibraryCatalog::place_label(Place place)
{
    // The switch has no default, so a compiler that checks enum switches can point out a newly
    // added place. Inbox leaves the switch for the text at the end.
    switch (place) {
    case Place::BeatSaber:
        return QStringLiteral("Beat Saber");
    case Place::SongBeater:
        return QStringLiteral("Song Beater");
    case Place::Inbox:
        break;
    }
    return QStringLiteral("входящие");
}

// The identifier of a place as the target constants spell it, unlike place_label(), whose text is
// for reading.
QString LibraryCatalog::place_id(Place place)
{
    switch (place) {
    case Place::BeatSaber:
        return QuestPaths::TARGET_BEAT_SABER;
    case Place::SongBeater:
        return QuestPaths::TARGET_SONG_BEATER;
    case Place::Inbox:
        break;
    }
    return DownloadManager::TARGET_INBOX;
}

// Builds the list of directories to scan; whether they exist is not checked, as scan() passes over
// one it cannot open. Order counts: it sets the order of the scanned list and so which of several
// copies answers in the lookups.
QList<LibraryCatalog::Root> LibraryCatalog::known_roots(const AppSettings* settings)
{
    // The roots of the installed-map index, in its order, each with its game.
    QList<QPair<QString, Place>> candidates{
        {QuestPaths::BEAT_SABER_LEVELS, Place::BeatSaber},   {QuestPaths::BEAT_SABER_ALT_LEVELS, Place::BeatSaber},
        {QuestPaths::SONG_BEATER_DIR, Place::SongBeater},    {QuestPaths::SONG_BEATER_DIR_ALT, Place::SongBeater},
        {QuestPaths::SONG_BEATER_SHARED, Place::SongBeater}, {QuestPaths::inbox_dir(), Place::Inbox},
    };
    if (settings) {
        // Directories from the settings come last. One that equals a built-in path therefore adds
        // nothing, and the place given to the built-in one stands.
        candidates.append({settings->target_dir(QuestPaths::TARGET_BEAT_SABER), Place::BeatSaber});
        candidates.append({settings->target_dir(QuestPaths::TARGET_SONG_BEATER), Place::SongBeater});
    }
    QList<Root> roots;
    for (const auto& [candidate, place] : std::as_const(candidates)) {
        const QString trimmed = candidate.trimmed();
        if (trimmed.isEmpty())
            continue;
        // Paths are compared only after this clean-up, so "/a/b/" and "/a/b" are one root. Entries
        // and lookups build their paths from this form.
        const QString real = QDir::cleanPath(QuestPaths::resolve(trimmed));
        if (std::none_of(roots.begin(), roots.end(), [&real](const Root& root) { return root.path == real; }))
            roots.append({real, place});
    }
    return roots;
}

// Reads one folder from three sources: the marker left by the installer, a walk over the files,
// and Info.dat, whose names take the place of the marker's. It touches no member and may run on
// the pool. A missing hash is not computed here; _hash_missing() or _read_one() sees to that.
LibraryCatalog::Entry LibraryCatalog::read_entry(const Root& root, const QString& name, qint64 mtime, bool link)
{
    Entry entry;
    entry.root = root.path;
    entry.name = name;
    entry.place = root.place;
    entry.mtime = mtime;
    entry.link = link;
    const QString folder = entry.path();

    QString installed_text;
    if (const auto marker = SafeFile::read_data(folder + QLatin1Char('/') + Installer::MARKER_FILE,
                                                Installer::MARKER_MAX_BYTES)) {
        const QJsonObject object = Json::parse_object(*marker);
        entry.id = Json::to_text(object.value(QStringLiteral("id"))).trimmed();
        const QString hash = Json::to_text(object.value(QStringLiteral("hash"))).trimmed().toLower();
        // A malformed hash is dropped as if the marker had none, so it can be computed from the
        // files later.
        if (valid_hash(hash))
            entry.hash = hash;
        // Despite its key, this text is read further down as the time of the install.
        installed_text = Json::to_text(object.value(QStringLiteral("version")));
        // A marker counts only with an id; without one its hash and time are still used, but its
        // name is not.
        entry.marker = !entry.id.isEmpty();
        if (entry.marker)
            entry.song = Json::to_text(object.value(QStringLiteral("name"))).trimmed();
    }

    Walked walked;
    // Opened without O_NOFOLLOW, since a linked map folder should be read through its link. walk()
    // takes over the descriptor.
    const int fd = ::open(native(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0)
        walk(fd, 0, true, walked);
    // A linked folder's files lie elsewhere: removing the link frees nothing.
    entry.bytes = link ? 0 : walked.bytes;

    // The keys are lower case, so "Info.dat" and "info.dat" are both found, and the value gives
    // the real spelling needed to open it. Only a regular file at the top of the folder qualifies.
    const QString info_name = walked.files.value(QStringLiteral("info.dat"));
    if (!info_name.isEmpty()) {
        if (const auto info = SafeFile::read_data(folder + QLatin1Char('/') + info_name, INFO_MAX_BYTES)) {
            // read_info() may put an empty text in song; the marker's name then comes back.
            const QString marker_name = entry.song;
            read_info(folder, *info, walked, entry);
            if (entry.song.isEmpty())
                entry.song = marker_name;
        } else {
            // The file is there but gave no bytes; info records its presence, which also makes the
            // folder a candidate for hashing.
            entry.info = true;
        }
    }

    // The text carries no zone and is first taken as local time; setTimeZone() keeps the clock
    // digits and declares them UTC. "1970-01-02T00:00:00" thus gives 86400000 on a device in any
    // zone. Text in another form falls back to the folder's time.
    QDateTime installed = QDateTime::fromString(installed_text, QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    if (installed.isValid()) {
        installed.setTimeZone(QTimeZone::utc());
        entry.installed_ms = installed.toMSecsSinceEpoch();
    } else {
        // From nanoseconds to milliseconds.
        entry.installed_ms = mtime / 1000000;
    }
    // Last, because it needs the final song name.
    derive(entry);
    return entry;
}

// Returns an empty text when there is no Info.dat or no variant, which callers take as "no hash".
// Of several variants the last one counts. Lower case matches the form entry_for() looks up.
QString LibraryCatalog::compute_hash(const QString& folder)
{
    const QString info = Installer::find_file_ci(folder, Installer::INFO_DAT);
    if (info.isEmpty())
        return {};
    const QStringList variants = Installer::hash_variants(folder, info);
    return variants.isEmpty() ? QString() : variants.last().toLower();
}

// Lists the roots and reads only folders that are new or whose time or link state differs from
// known, which is keyed by full path. changed is only ever set to true, so the caller must start
// it at false. The entries of a root that cannot be opened drop out of the result.
LibraryCatalog::Entries LibraryCatalog::scan(const QList<Root>& roots, const QHash<QString, EntryPtr>& known,
                                             bool* changed)
{
    Entries out;
    int kept = 0;
    for (const Root& root : roots) {
        DIR* dir = ::opendir(native(root.path).constData());
        if (!dir)
            continue;
        const int dir_fd = ::dirfd(dir);
        // Names are collected first, so the directory is closed again before the slower reading of
        // the folders starts.
        QList<QPair<QString, QPair<qint64, bool>>> found;
        while (const dirent* item = ::readdir(dir)) {
            // Hidden folders, staging folders of installs and removals included.
            if (item->d_name[0] == '.')
                continue;
            // Some file systems do not report a type; those items pass here and are judged by the
            // stat below.
            if (item->d_type != DT_DIR && item->d_type != DT_LNK && item->d_type != DT_UNKNOWN)
                continue;
            struct stat st {};
            if (::fstatat(dir_fd, item->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            bool link = false;
            if (S_ISLNK(st.st_mode)) {
                // The second call follows the link, so its time is that of the target folder. A
                // link to a file or to nothing is left out.
                if (::fstatat(dir_fd, item->d_name, &st, 0) != 0 || !S_ISDIR(st.st_mode))
                    continue;
                link = true;
            } else if (!S_ISDIR(st.st_mode)) {
                continue;
            }
            found.append({QFile::decodeName(item->d_name), {mtime_of(st), link}});
        }
        ::closedir(dir);
        for (const auto& [name, facts] : std::as_const(found)) {
            const auto [mtime, link] = facts;
            const EntryPtr before = known.value(root.path + QLatin1Char('/') + name);
            // Time 0 is what serialize() writes for a folder to be read again, so it never
            // matches. A folder's time moves when names in it are added, removed or renamed.
            if (before && before->mtime != 0 && before->mtime == mtime && before->link == link) {
                if (before->place == root.place) {
                    out.append(before);
                } else {
                    // The same folder may now belong to another place if the settings changed. The
                    // old entry is shared with the current list, so a copy takes the new place.
                    auto moved = std::make_shared<Entry>(*before);
                    moved->place = root.place;
                    out.append(moved);
                }
                ++kept;
                continue;
            }
            out.append(std::make_shared<Entry>(read_entry(root, name, mtime, link)));
            *changed = true;
        }
    }
    // Catches folders that vanished: with 10 known, 9 kept and nothing new, only this test
    // notices.
    if (kept != known.size())
        *changed = true;
    return out;
}

// Each entry is an array of 15 fields whose order parse() repeats. Root paths are stored once and
// entries hold an index into them. The 64-bit values are written as text, because a JSON number
// held as a double is exact only to 2^53, far below a present-day time in nanoseconds.
QByteArray LibraryCatalog::serialize(const Entries& entries)
{
    // In nanoseconds, to compare with the folder times. With now at 10 s, a folder changed at 9 s
    // is saved with time 0, one changed at 7 s keeps its time.
    const qint64 now = QDateTime::currentMSecsSinceEpoch() * 1000000;
    QStringList roots;
    QJsonArray list;
    for (const EntryPtr& entry : entries) {
        qsizetype root = roots.indexOf(entry->root);
        if (root < 0) {
            roots.append(entry->root);
            root = roots.size() - 1;
        }
        const int flags = (entry->marker ? MARKER : 0) | (entry->info ? INFO : 0) | (entry->complete ? COMPLETE : 0)
                          | (entry->link ? LINK : 0);
        // A time within the last tick may still move unseen: read it again next time.
        const qint64 mtime = entry->mtime > now - RACY_NS ? 0 : entry->mtime;
        list.append(QJsonArray{qint64(root), entry->name, QString::number(mtime), entry->id, entry->hash, entry->song,
                               entry->sub, entry->artist, entry->mapper, QJsonArray::fromStringList(entry->difficulties),
                               entry->cover, entry->bpm, QString::number(entry->bytes),
                               QString::number(entry->installed_ms), flags});
    }
    return Json::compact(QJsonObject{{QStringLiteral("entries"), list},
                                     {QStringLiteral("roots"), QJsonArray::fromStringList(roots)},
                                     {QStringLiteral("version"), FILE_VERSION}});
}

// One malformed entry rejects the whole text and leaves ok false, and the scan then reads the
// folders afresh. Entries of a root that is no longer known are merely left out.
LibraryCatalog::Entries LibraryCatalog::parse(const QByteArray& text, const QList<Root>& roots, bool* ok)
{
    *ok = false;
    const QJsonObject doc = Json::parse_object(text);
    if (doc.value(QStringLiteral("version")).toInt() != FILE_VERSION || !doc.value(QStringLiteral("entries")).isArray())
        return {};
    const QJsonArray saved_roots = doc.value(QStringLiteral("roots")).toArray();
    // Runs parallel to the saved roots, with a null pointer for an unknown one, so the saved
    // indexes stay right. The pointers lead into roots, which must not change meanwhile.
    QList<const Root*> places;
    for (const QJsonValue& value : saved_roots) {
        const QString path = value.toString();
        const auto it = std::find_if(roots.begin(), roots.end(), [&path](const Root& root) { return root.path == path; });
        places.append(it == roots.end() ? nullptr : &*it);
    }
    Entries out;
    for (const QJsonValue& value : doc.value(QStringLiteral("entries")).toArray()) {
        const QJsonArray fields = value.toArray();
        // The number of fields serialize() writes; a new field changes both, and FILE_VERSION with
        // them.
        if (fields.size() != 15)
            return {};
        const int root = fields.at(0).toInt(-1);
        if (root < 0 || root >= places.size())
            return {};
        if (!places.at(root))
            continue;  // a root no longer known
        auto entry = std::make_shared<Entry>();
        entry->root = places.at(root)->path;
        entry->place = places.at(root)->place;
        entry->name = fields.at(1).toString();
        // The name is later joined to the root for reading and removing, so one with a path in it
        // must not get in.
        if (!FileNames::is_single_component(entry->name))
            return {};
        entry->mtime = fields.at(2).toString().toLongLong();
        entry->id = fields.at(3).toString();
        entry->hash = fields.at(4).toString();
        // With the hash emptied, _hash_missing() computes it again if the folder has an Info.dat
        // and is no link.
        if (!entry->hash.isEmpty() && !valid_hash(entry->hash))
            entry->hash.clear();
        entry->song = fields.at(5).toString();
        entry->sub = fields.at(6).toString();
        entry->artist = fields.at(7).toString();
        entry->mapper = fields.at(8).toString();
        for (const QJsonValue& difficulty : fields.at(9).toArray())
            entry->difficulties.append(difficulty.toString());
        entry->cover = fields.at(10).toString();
        entry->bpm = fields.at(11).toDouble();
        entry->bytes = fields.at(12).toString().toLongLong();
        entry->installed_ms = fields.at(13).toString().toLongLong();
        const int flags = fields.at(14).toInt();
        entry->marker = flags & MARKER;
        entry->info = flags & INFO;
        entry->complete = flags & COMPLETE;
        entry->link = flags & LINK;
        derive(*entry);
        out.append(entry);
    }
    *ok = true;
    return out;
}

// Removes one map folder. ok means that it no longer stands under its name; leftovers means that
// parts of it remain under the staging name. error is filled only when ok is false.
LibraryCatalog::Removal LibraryCatalog::remove_folder(const QString& root, const QString& name)
{
    Removal out;
    out.path = root + QLatin1Char('/') + name;
    // Hidden names are the ones scan() passes over, staging folders among them, so no listed map
    // is refused for this.
    if (!FileNames::is_single_component(name) || name.startsWith(QLatin1Char('.'))) {
        out.error = QStringLiteral("недопустимое имя папки");
        return out;
    }
    const int root_fd = ::open(native(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root_fd < 0) {
        out.error = cause_text(errno);
        return out;
    }
    const QByteArray own = native(name);
    struct stat st {};
    if (::fstatat(root_fd, own.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        // Saved before close(), which may change errno and with it both the test for ENOENT and
        // the text.
        const int error = errno;
        ::close(root_fd);
        out.ok = error == ENOENT;  // already gone
        if (!out.ok)
            out.error = cause_text(error);
        return out;
    }
    if (S_ISLNK(st.st_mode)) {
        // Only the link goes; what it points at is never touched.
        out.ok = ::unlinkat(root_fd, own.constData(), 0) == 0;
        if (!out.ok)
            out.error = cause_text(errno);
        ::close(root_fd);
        return out;
    }
    // A plain file under this name is not a map folder and is left alone.
    if (!S_ISDIR(st.st_mode)) {
        ::close(root_fd);
        out.error = cause_text(ENOTDIR);
        return out;
    }
    // Aside first, in one step: the game never sees half a map, and a failure
    // here leaves the folder as it was.
    const QByteArray aside = native(aside_name());
    if (::renameat(root_fd, own.constData(), root_fd, aside.constData()) != 0) {
        out.error = cause_text(errno);
        ::close(root_fd);
        return out;
    }
    out.ok = true;
    // What cannot go now carries the staging name; the next start removes it.
    out.leftovers = remove_tree(root_fd, aside.constData(), 0) != 0;
    ::close(root_fd);
    return out;
}

// Dates run newest first, sizes largest first and names upwards. reversed turns the finished list
// round, so entries that tie are reversed as well.
LibraryCatalog::Entries LibraryCatalog::sorted(Entries entries, Sort sort, bool reversed)
{
    const auto by_name = [](const EntryPtr& a, const EntryPtr& b) {
        // The path is the last tie-break, so maps with equal names keep the same order whatever
        // order the folders were read in.
        const int order = a->sort_name.compare(b->sort_name);
        return order != 0 ? order < 0 : a->path() < b->path();
    };
    switch (sort) {
    case Sort::Date:
        std::stable_sort(entries.begin(), entries.end(), [&by_name](const EntryPtr& a, const EntryPtr& b) {
            return a->installed_ms != b->installed_ms ? a->installed_ms > b->installed_ms : by_name(a, b);
        });
        break;
    case Sort::Name:
        std::stable_sort(entries.begin(), entries.end(), by_name);
        break;
    case Sort::Size:
        std::stable_sort(entries.begin(), entries.end(), [&by_name](const EntryPtr& a, const EntryPtr& b) {
            return a->bytes != b->bytes ? a->bytes > b->bytes : by_name(a, b);
        });
        break;
    }
    if (reversed)
        std::reverse(entries.begin(), entries.end());
    return entries;
}

// Each word of the filter must occur somewhere in the folded text, in any order and also inside
// longer words: "ca mi" finds "Mix Camellia". A filter of blanks only returns the list unchanged.
LibraryCatalog::Entries LibraryCatalog::filtered(const Entries& entries, const QString& filter)
{
    const QStringList words = fold(filter).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (words.isEmpty())
        return entries;
    Entries out;
    for (const EntryPtr& entry : entries) {
        if (std::all_of(words.begin(), words.end(),
                        [&entry](const QString& word) { return entry->folded.contains(word); }))
            out.append(entry);
    }
    return out;
}

// Joins entries that share an id or a hash into groups, also through a third: if A and B share an
// id, and B and C a hash, the three are one group. Each entry points at a parent, and entries with
// the same top belong together.
QList<LibraryCatalog::Group> LibraryCatalog::group_duplicates(const Entries& entries)
{
    // Copies count within one game's folders (or the inbox): the same map
    // for both games is wanted, not a duplicate.
    std::vector<int> parent(size_t(entries.size()));
    std::iota(parent.begin(), parent.end(), 0);
    // Follows the parents up to the entry that is its own parent and links each one passed
    // straight to it, which keeps later searches short.
    const std::function<int(int)> top = [&parent, &top](int i) {
        return parent[size_t(i)] == i ? i : (parent[size_t(i)] = top(parent[size_t(i)]));
    };
    QHash<QString, int> first;
    for (int i = 0; i < entries.size(); ++i) {
        const EntryPtr& entry = entries.at(i);
        const QString place = QString::number(int(entry->place));
        // The place is part of the key, so equal ids in two games give different keys. An empty id
        // or hash gives no key; otherwise maps without one would fall into a single group.
        for (const QString& key : {entry->id.isEmpty() ? QString() : place + QStringLiteral("/id/") + entry->id,
                                   entry->hash.isEmpty() ? QString() : place + QStringLiteral("/hash/") + entry->hash}) {
            if (key.isEmpty())
                continue;
            // Entry 0 has id 1, entry 1 hash y, entry 2 both. Entry 2 first goes under 0 by the
            // id; by the hash its top, 0, then goes under 1, and all three end at 1.
            const auto it = first.constFind(key);
            if (it == first.constEnd())
                first.insert(key, i);
            else
                parent[size_t(top(i))] = top(*it);
        }
    }
    QHash<int, Entries> members;
    // A QHash has no fixed order, so the groups are remembered in the order of their first
    // members.
    QList<int> order;
    for (int i = 0; i < entries.size(); ++i) {
        const int group = top(i);
        if (!members.contains(group))
            order.append(group);
        members[group].append(entries.at(i));
    }
    QList<Group> groups;
    for (int key : std::as_const(order)) {
        Entries copies = members.value(key);
        if (copies.size() < 2)
            continue;
        std::stable_sort(copies.begin(), copies.end(), [](const EntryPtr& a, const EntryPtr& b) {
            return a->installed_ms != b->installed_ms ? a->installed_ms > b->installed_ms : a->name < b->name;
        });
        Group group;
        group.entries = copies;
        const auto complete = std::find_if(copies.begin(), copies.end(), [](const EntryPtr& e) { return e->complete; });
        // The copies run newest first, so this is the newest complete one, or simply the newest if
        // none is complete. An older complete copy thus wins over a newer damaged one.
        group.keep = complete != copies.end() ? *complete : copies.first();
        for (const EntryPtr& entry : std::as_const(copies))
            if (entry != group.keep)
                group.spare_bytes += entry->bytes;
        groups.append(group);
    }
    std::stable_sort(groups.begin(), groups.end(),
                     [](const Group& a, const Group& b) { return a.keep->sort_name < b.keep->sort_name; });
    return groups;
}

// Builds the document that BSModels::Map::from_dict() reads out of what the folder itself told.
// The entry holds no duration, so 0 is given.
BSModels::MapPtr LibraryCatalog::offline_map(const Entry& entry)
{
    QJsonArray diffs;
    for (const QString& label : entry.difficulties) {
        // Undoes difficulty_label(): in "Expert (OneSaber)" the mark is at 6, left(6) gives
        // "Expert", mid(8) gives "OneSaber)" and chopped(1) drops the bracket. A label without the
        // mark means "Standard".
        const qsizetype open = label.indexOf(QStringLiteral(" ("));
        const QString difficulty = open < 0 ? label : label.left(open);
        const QString characteristic = open < 0 ? QStringLiteral("Standard") : label.mid(open + 2).chopped(1);
        diffs.append(QJsonObject{{QStringLiteral("difficulty"), difficulty},
                                 {QStringLiteral("characteristic"), characteristic}});
    }
    QJsonObject version{{QStringLiteral("hash"), entry.hash},
                        {QStringLiteral("state"), QStringLiteral("Published")},
                        {QStringLiteral("diffs"), diffs}};
    QJsonObject metadata{{QStringLiteral("songName"), entry.song},
                         {QStringLiteral("songSubName"), entry.sub},
                         {QStringLiteral("songAuthorName"), entry.artist},
                         {QStringLiteral("levelAuthorName"), entry.mapper},
                         {QStringLiteral("bpm"), entry.bpm},
                         {QStringLiteral("duration"), 0}};
    const QString name = entry.artist.isEmpty() ? entry.title() : entry.artist + QStringLiteral(" - ") + entry.title();
    QJsonObject doc{{QStringLiteral("id"), entry.id},
                    {QStringLiteral("name"), name},
                    {QStringLiteral("description"),
                     QStringLiteral("Сведения из папки карты на устройстве: %1").arg(entry.path())},
                    {QStringLiteral("metadata"), metadata},
                    {QStringLiteral("uploader"), QJsonObject{{QStringLiteral("name"), entry.mapper}}},
                    {QStringLiteral("versions"), QJsonArray{version}}};
    return BSModels::Map::from_dict(doc);
}

QString LibraryCatalog::RemoveReport::message() const
{
    if (busy)
        return QStringLiteral("Подожди: предыдущее удаление ещё идёт");
    QString text = failures.isEmpty()
                       ? QStringLiteral("Удалено карт: %1, освобождено %2").arg(removed).arg(BSUtil::format_bytes(freed))
                       : QStringLiteral("Удалено карт: %1 из %2, освобождено %3")
                             .arg(QString::number(removed), QString::number(asked), BSUtil::format_bytes(freed));
    if (!failures.isEmpty()) {
        // Three failures are spelled out and the rest counted: of five, three are shown, followed
        // by "и ещё 2".
        QStringList shown = failures.mid(0, 3);
        if (failures.size() > 3)
            shown.append(QStringLiteral("и ещё %1").arg(failures.size() - 3));
        text += QStringLiteral(". Не удалось удалить: ") + shown.join(QStringLiteral("; "));
    }
    if (leftovers > 0)
        text += QStringLiteral(". Часть файлов удалится при следующем запуске");
    return text;
}

// ---- the service ------------------------------------------------------------

LibraryCatalog::LibraryCatalog(DownloadManager* downloads, AppSettingsPtr settings, QObject* parent,
                               const QString& file_path)
    : QObject(parent), _downloads(downloads), _settings(std::move(settings)), _pool(std::make_unique<QThreadPool>())
{
    qRegisterMetaType<LibraryCatalog::EntryPtr>();
    // With a single thread, scans, saves and removals do not run at the same time; the priority
    // only orders what is waiting. The expiry of -1 keeps that thread from ending when idle.
    _pool->setMaxThreadCount(1);
    _pool->setExpiryTimeout(-1);
    _file_path = !file_path.isEmpty() ? file_path
                                      : QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
                                            + QLatin1Char('/') + FILE_NAME;
    if (_downloads) {
        connect(_downloads, &DownloadManager::job_finished, this, [this](const DownloadManager::JobPtr& job) {
            if (!job || job->status != JobStatus::Done || !job->map || !_downloads)
                return;
            // For a finished job the replaced folder goes first, then the folder the job names,
            // and only without either is the download manager asked for the installed path.
            const QString folder = !job->replace_folder.isEmpty() ? job->replace_folder
                                   : !job->folder.isEmpty()         ? job->folder
                                                                    : _downloads->installed_path(job->map);
            _on_job_finished(folder);
        });
    }
}

LibraryCatalog::~LibraryCatalog()
{
    // Waits for the queued tasks too, so a save already requested still gets written. A coroutine
    // that was waiting finds its self pointer empty and stops.
    _pool->waitForDone();
}

void LibraryCatalog::_sync_roots()
{
    // The settings are read afresh each time, so a changed target directory takes effect with the
    // next refresh().
    _roots = known_roots(_settings.get());
}

void LibraryCatalog::load()
{
    // Only the first call does anything; later ones must go through refresh() to look at the
    // folders again.
    if (_load_started)
        return;
    _load_started = true;
    _sync_roots();
    _load_saved(++_generation);
}

void LibraryCatalog::refresh()
{
    if (!_load_started) {
        load();
        return;
    }
    _sync_roots();
    // _scan_pending also covers the reading of the saved list. However many calls arrive
    // meanwhile, they lead to one further scan after the current one.
    if (_scan_pending) {
        _rescan_wanted = true;
        return;
    }
    _scan(++_generation);
}

void LibraryCatalog::settle()
{
    QElapsedTimer clock;
    clock.start();
    // Bounded: a test that misses its mark fails instead of hanging.
    while ((_scan_pending || _hash_pending > 0 || _removing) && clock.elapsed() < 120000) {
        // Results come back through the event loop, so waiting for the pool alone would not bring
        // the counters down.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        _pool->waitForDone(5);
    }
    // Saves are not counted by the condition above, so the pool gets time to finish them.
    _pool->waitForDone(2000);
    QCoreApplication::processEvents();
}

QCoro::Task<> LibraryCatalog::_load_saved(int generation)
{
    // The object may be destroyed while the coroutine waits; after each co_await this pointer must
    // be tested before a member is touched.
    const QPointer<LibraryCatalog> self(this);
    _scan_pending = true;
    const QString file = _file_path;
    const QList<Root> roots = _roots;
    QFuture<Loaded> future = pool_run(_pool.get(), [file, roots] {
        Loaded loaded;
        loaded.from_file = true;
        if (const auto bytes = SafeFile::read_data(file, FILE_MAX_BYTES)) {
            bool ok = false;
            loaded.entries = parse(*bytes, roots, &ok);
            // Here changed says that the file was readable and valid, even if its list is empty.
            loaded.changed = ok;
        }
        return loaded;
    }, AHEAD);
    const Loaded loaded = co_await future;
    if (!self || generation != _generation)
        co_return;
    // The saved list is shown at once, before the folders are looked at, and gives the following
    // scan the entries to compare with.
    if (loaded.changed) {
        _apply(loaded.entries);
        _loaded = true;
        Q_EMIT changed();
    }
    co_await _scan(generation);
}

QCoro::Task<> LibraryCatalog::_scan(int generation)
{
    const QPointer<LibraryCatalog> self(this);
    _scan_pending = true;
    // The sets hold what happens to single folders while this scan runs; older notes are already
    // part of _by_path, copied just below.
    _removed_meanwhile.clear();
    _read_meanwhile.clear();
    const QList<Root> roots = _roots;
    const QHash<QString, EntryPtr> known = _by_path;
    QFuture<Loaded> future = pool_run(_pool.get(), [roots, known] {
        Loaded loaded;
        loaded.entries = scan(roots, known, &loaded.changed);
        return loaded;
    }, AHEAD);
    const Loaded loaded = co_await future;
    if (!self)
        co_return;
    // A newer load or scan has taken over and looks after _scan_pending itself, so nothing is
    // touched here.
    if (generation != _generation) {
        co_return;
    }
    _scan_pending = false;
    // The first result is applied and saved even when it equals the empty starting list; otherwise
    // an empty library would leave no file.
    const bool first = !_loaded;
    _loaded = true;
    if (loaded.changed || first) {
        _apply(loaded.entries);
        _save();
    }
    Q_EMIT changed();
    _hash_missing();
    // Comes last, because the new scan sets _scan_pending again and empties both sets.
    if (_rescan_wanted) {
        _rescan_wanted = false;
        _scan(++_generation);
    }
}

void LibraryCatalog::_apply(Entries entries)
{
    // A scan that was under way while a folder was removed or read again
    // does not bring back what it saw before.
    Entries kept;
    kept.reserve(entries.size());
    QSet<QString> seen;
    for (EntryPtr& entry : entries) {
        const QString path = entry->path();
        if (seen.contains(path) || _removed_meanwhile.contains(path))
            continue;
        seen.insert(path);
        // An entry read singly during the scan is newer than what the scan saw and takes its
        // place.
        const EntryPtr newer = _read_meanwhile.value(path);
        kept.append(newer ? newer : std::move(entry));
    }
    // Folders installed after the scan had passed their root are missing from its result and are
    // added here.
    for (auto it = _read_meanwhile.cbegin(); it != _read_meanwhile.cend(); ++it)
        if (!seen.contains(it.key()))
            kept.append(it.value());
    _entries = kept;
    _reindex();
}

// Rebuilds the lookups and the used space from _entries. It must follow a change to that list,
// unless the caller mends the lookups itself as _hash_chunk() does.
void LibraryCatalog::_reindex()
{
    _by_path.clear();
    _hashes.clear();
    _ids.clear();
    _used = 0;
    _by_path.reserve(_entries.size());
    for (const EntryPtr& entry : std::as_const(_entries)) {
        _by_path.insert(entry->path(), entry);
        // The first of several copies answers.
        if (!entry->hash.isEmpty() && !_hashes.contains(entry->hash))
            _hashes.insert(entry->hash, entry);
        if (!entry->id.isEmpty() && !_ids.contains(entry->id))
            _ids.insert(entry->id, entry);
        _used += entry->bytes;
    }
}

// The hash decides first and the id is tried only if it finds nothing. The hash is lowered to
// match the stored form; the id must match exactly. The result is null when neither is known.
LibraryCatalog::EntryPtr LibraryCatalog::entry_for(const QString& hash, const QString& id) const
{
    if (!hash.isEmpty()) {
        if (const EntryPtr entry = _hashes.value(hash.toLower()))
            return entry;
    }
    return id.isEmpty() ? EntryPtr() : _ids.value(id);
}

void LibraryCatalog::_replace(const EntryPtr& entry)
{
    const QString path = entry->path();
    // An entry already listed is exchanged in its position; a new folder goes to the end.
    const auto it = std::find_if(_entries.begin(), _entries.end(),
                                 [&path](const EntryPtr& e) { return e->path() == path; });
    if (it != _entries.end())
        *it = entry;
    else
        _entries.append(entry);
    _reindex();
}

// Leaves the lookups and the used space as they were; the caller must run _reindex() afterwards,
// which lets remove() do so once per chunk.
void LibraryCatalog::_drop(const QString& path)
{
    _entries.removeIf([&path](const EntryPtr& e) { return e->path() == path; });
}

LibraryCatalog::Volume LibraryCatalog::volume() const
{
    for (const Root& root : _roots) {
        const QStorageInfo storage(root.path);
        if (storage.isValid() && storage.isReady() && QFileInfo(root.path).isDir())
            return {storage.bytesAvailable(), storage.bytesTotal()};
    }
    // No root exists yet: the volume its first folder will be made on.
    if (!_roots.isEmpty()) {
        QString path = _roots.first().path;
        // Climbs to the nearest folder that exists: from "/a/b/c" with only "/a" present it goes
        // by "/a/b" to "/a". The last test ends the loop at the root, which is its own parent.
        while (!path.isEmpty() && !QFileInfo(path).isDir() && path != QFileInfo(path).absolutePath())
            path = QFileInfo(path).absolutePath();
        const QStorageInfo storage(path);
        if (storage.isValid() && storage.isReady())
            return {storage.bytesAvailable(), storage.bytesTotal()};
    }
    return {};
}

LibraryCatalog::Entries LibraryCatalog::view(Sort sort, bool reversed, const QString& filter) const
{
    return sorted(filtered(_entries, filter), sort, reversed);
}

QList<LibraryCatalog::Group> LibraryCatalog::duplicates() const
{
    return group_duplicates(_entries);
}

// Queues hashing for entries that have an Info.dat but no hash; links are left out. _hashing holds
// the paths under way, so a second scan does not queue them twice.
void LibraryCatalog::_hash_missing()
{
    QList<QPair<QString, qint64>> wanted;
    for (const EntryPtr& entry : std::as_const(_entries)) {
        if (entry->hash.isEmpty() && entry->info && !entry->link && !_hashing.contains(entry->path()))
            wanted.append({entry->path(), entry->mtime});
    }
    // Small tasks let reads and removals, which have a higher priority, go in between. If
    // HASH_CHUNK were 10, 25 folders would make tasks of 10, 10 and 5.
    for (qsizetype i = 0; i < wanted.size(); i += HASH_CHUNK) {
        QStringList paths;
        for (const auto& [path, mtime] : wanted.mid(i, HASH_CHUNK)) {
            paths.append(path);
            _hashing.insert(path);
        }
        ++_hash_pending;
        _hash_chunk(paths, _generation);
    }
}

QCoro::Task<> LibraryCatalog::_hash_chunk(QStringList paths, int generation)
{
    const QPointer<LibraryCatalog> self(this);
    QFuture<QList<QPair<QString, QString>>> future = pool_run(_pool.get(), [paths] {
        QList<QPair<QString, QString>> out;
        for (const QString& path : paths)
            out.append({path, compute_hash(path)});
        return out;
    });
    const QList<QPair<QString, QString>> hashed = co_await future;
    if (!self)
        co_return;
    --_hash_pending;
    bool any = false;
    for (const auto& [path, hash] : hashed) {
        _hashing.remove(path);
        // The folder may have been removed, or read again with a hash, while the task ran, so the
        // present entry decides and not the one queued.
        const EntryPtr entry = _by_path.value(path);
        if (!entry || !entry->hash.isEmpty() || hash.isEmpty())
            continue;
        // The old entry may be in use by a scan or save on the pool thread, so the hash goes into
        // a copy.
        auto copy = std::make_shared<Entry>(*entry);
        copy->hash = hash;
        const QString key = copy->path();
        const auto it = std::find_if(_entries.begin(), _entries.end(),
                                     [&key](const EntryPtr& e) { return e->path() == key; });
        if (it != _entries.end())
            *it = copy;
        // Path, id and size are the same, so mending these two lookups is enough and a full
        // _reindex() for each folder is spared.
        _by_path.insert(key, copy);
        if (!_hashes.contains(hash))
            _hashes.insert(hash, copy);
        any = true;
    }
    Q_UNUSED(generation);
    if (any)
        Q_EMIT changed();
    // Saved once, after the last chunk, rather than after each.
    if (_hash_pending == 0)
        _save();
}

void LibraryCatalog::note_folder(const QString& path)
{
    // Without a first list there is nothing to update, so the call has no effect.
    if (!_loaded || path.isEmpty())
        return;
    _read_one(QDir::cleanPath(path), _generation);
}

void LibraryCatalog::_on_job_finished(const QString& folder)
{
    note_folder(folder);
}

// Reads a single folder anew, hash included, and puts it in the list, or takes it out if it is
// gone or no longer a folder. Only a folder directly below a known root is accepted.
QCoro::Task<> LibraryCatalog::_read_one(QString path, int generation)
{
    Q_UNUSED(generation);
    const QPointer<LibraryCatalog> self(this);
    const QString parent = QFileInfo(path).absolutePath();
    const auto root = std::find_if(_roots.begin(), _roots.end(), [&parent](const Root& r) { return r.path == parent; });
    if (root == _roots.end())
        co_return;  // outside every known root
    // A copy, because the iterator points into _roots, which a refresh() may replace while the
    // task runs.
    const Root where = *root;
    const QString name = QFileInfo(path).fileName();
    QFuture<std::optional<Entry>> future = pool_run(_pool.get(), [where, name]() -> std::optional<Entry> {
        struct stat st {};
        const QByteArray full = native(where.path + QLatin1Char('/') + name);
        if (::lstat(full.constData(), &st) != 0)
            return std::nullopt;
        bool link = false;
        if (S_ISLNK(st.st_mode)) {
            if (::stat(full.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
                return std::nullopt;
            link = true;
        } else if (!S_ISDIR(st.st_mode)) {
            return std::nullopt;
        }
        Entry entry = read_entry(where, name, mtime_of(st), link);
        if (entry.hash.isEmpty() && entry.info && !link)
            entry.hash = compute_hash(entry.path());
        return entry;
    }, AHEAD);
    const std::optional<Entry> read = co_await future;
    if (!self)
        co_return;
    // Besides the list, one of the two sets is told, so that a scan still running does not bring
    // back the older state. A path must be in only one of them, hence the removal from the other.
    if (read) {
        const EntryPtr entry = std::make_shared<Entry>(*read);
        _replace(entry);
        _removed_meanwhile.remove(path);
        _read_meanwhile.insert(path, entry);
    } else {
        _drop(path);
        _reindex();
        _read_meanwhile.remove(path);
        _removed_meanwhile.insert(path);
    }
    _save();
    Q_EMIT changed();
}

// Hands a snapshot to the pool and does not wait. With one thread and equal priority, saves are
// written in the order they were asked for, so the latest list is the one that stays.
void LibraryCatalog::_save()
{
    if (_file_path.isEmpty())
        return;
    const Entries entries = _entries;
    const QString path = _file_path;
    pool_run(
        _pool.get(), [entries, path] { return Json::write_file_atomic(path, serialize(entries)); }, AHEAD);
}

QCoro::Task<LibraryCatalog::RemoveReport> LibraryCatalog::remove(Entries entries)
{
    RemoveReport report;
    // One removal at a time: a second call returns at once with busy set and removes nothing.
    if (_removing) {
        report.busy = true;
        co_return report;
    }
    const QPointer<LibraryCatalog> self(this);
    _removing = true;
    report.asked = int(entries.size());
    int done = 0;
    // Between the chunks the list, the lookups and the progress are brought up to date, so the
    // folders vanish from view step by step.
    for (qsizetype start = 0; start < entries.size(); start += REMOVE_CHUNK) {
        const Entries chunk = entries.mid(start, REMOVE_CHUNK);
        QList<QPair<QString, QString>> folders;
        for (const EntryPtr& entry : chunk)
            folders.append({entry->root, entry->name});
        QFuture<QList<Removal>> future = pool_run(_pool.get(), [folders] {
            QList<Removal> out;
            for (const auto& [root, name] : folders)
                out.append(remove_folder(root, name));
            return out;
        }, AHEAD);
        const QList<Removal> results = co_await future;
        if (!self)
            co_return report;
        QStringList gone;
        for (qsizetype i = 0; i < results.size(); ++i) {
            const Removal& removal = results.at(i);
            // Relies on the task returning one result for each folder, in the order of the chunk.
            const EntryPtr& entry = chunk.at(i);
            if (removal.ok) {
                ++report.removed;
                // Counts the size noted when the folder was read, which is 0 for a link.
                report.freed += entry->bytes;
                report.leftovers += removal.leftovers ? 1 : 0;
                gone.append(removal.path);
                _drop(removal.path);
                // A scan running now may have seen the folder before it went; the two sets keep
                // _apply() from listing it again.
                _read_meanwhile.remove(removal.path);
                _removed_meanwhile.insert(removal.path);
            } else {
                report.failures.append(
                    QStringLiteral("«%1» (%2): %3").arg(entry->title(), entry->name, removal.error));
            }
        }
        done += int(results.size());
        _reindex();
        if (_downloads && !gone.isEmpty())
            _downloads->forget_installed(gone);
        Q_EMIT changed();
        Q_EMIT remove_progress(done, report.asked);
    }
    _removing = false;
    _save();
    co_return report;
}

// Removes the other copies of a group through remove() and so may come back busy as well.
// group.keep must be one of the pointers in group.entries, as group_duplicates() sets it: the
// comparison is by pointer, not by path.
QCoro::Task<LibraryCatalog::RemoveReport> LibraryCatalog::keep_one(Group group)
{
    Entries others;
    for (const EntryPtr& entry : std::as_const(group.entries))
        if (entry != group.keep)
            others.append(entry);
    RemoveReport report = co_await remove(others);
    co_return report;
}
