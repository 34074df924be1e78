// Unpacking a map archive into a folder of its own, the map hash, and the
// index of installed maps over every folder the application knows.

#include "storage/download_manager.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>

#include <zip.h>

#include <sys/stat.h>

#include "api/json.h"
#include "storage/quest_paths.h"

namespace {

const QString INFO_DAT = QStringLiteral("Info.dat");

// A name made of dots and blanks alone would address the folder itself or
// its parent.
bool usable_name(const QString& name)
{
    // A single other character is enough, so "..a" is usable; empty text is not.
    for (const QChar c : name)
        if (c != QLatin1Char('.') && !c.isSpace())
            return true;
    return false;
}

// isSpace alone would miss control characters such as NUL.
bool is_trimmable(QChar c)
{
    return c.isSpace() || c.category() == QChar::Other_Control;
}

QString trim_controls(const QString& text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && is_trimmable(text.at(start)))
        ++start;
    while (end > start && is_trimmable(text.at(end - 1)))
        --end;
    return text.mid(start, end - start);
}

// A relative path inside the map folder: no root, no drive, no climbing.
bool stays_inside(const QString& relative)
{
    // Backslashes count as separators as well, here and in the split below, so "..\x" is refused
    // just like "../x".
    if (relative.startsWith(QLatin1Char('/')) || relative.startsWith(QLatin1Char('\\')))
        return false;
    if (relative.size() >= 2 && relative.at(1) == QLatin1Char(':') && relative.at(0).isLetter())
        return false;
    static const QRegularExpression separators(QStringLiteral("[/\\\\]"));
    // Whole parts are compared: "song..egg" passes, while "a/../b" is refused even though it would
    // end up inside.
    for (const QString& part : relative.split(separators))
        if (part == u"..")
            return false;
    return true;
}

// Whether a path, through every link on its existing part, stays under the
// (canonical) folder.
bool resolves_inside(const QString& canonical_folder, const QString& path)
{
    // A path that does not exist yet has no canonical form, so the nearest existing ancestor is
    // judged instead; the missing rest cannot contain links.
    QString existing = path;
    while (!QFileInfo::exists(existing)) {
        const QString up = QFileInfo(existing).absolutePath();
        // The root is its own parent; without this check the loop would never end.
        if (up == existing)
            return false;
        existing = up;
    }
    // The added slash keeps a sibling out: "/maps/ab" begins with "/maps/a" but does not lie
    // inside it.
    const QString real = QFileInfo(existing).canonicalFilePath();
    return real == canonical_folder || real.startsWith(canonical_folder + QLatin1Char('/'));
}

bool is_symlink_entry(zip_t* archive, zip_uint64_t index)
{
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &opsys, &attributes) != 0)
        return false;
    // For entries made on Unix the upper 16 bits of the attributes hold the file mode, and its
    // type bits tell a link from a regular file.
    return opsys == ZIP_OPSYS_UNIX && ((attributes >> 16) & S_IFMT) == S_IFLNK;
}

std::optional<QByteArray> read_entry(zip_t* archive, zip_uint64_t index)
{
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive, index, 0, &st) != 0)
        return std::nullopt;
    zip_file_t* file = zip_fopen_index(archive, index, 0);
    if (!file)
        return std::nullopt;
    QByteArray data;
    // The size is only a hint to save reallocations; the loop below reads to the end whether or
    // not it is known.
    if (st.valid & ZIP_STAT_SIZE)
        data.reserve(qsizetype(st.size));
    char buffer[65536];
    zip_int64_t n = 0;
    while ((n = zip_fread(file, buffer, sizeof buffer)) > 0)
        data.append(buffer, qsizetype(n));
    // zip_fread gives 0 at the end and a negative number on an error. A partly read entry is
    // dropped, never returned as if it were whole.
    const bool failed = n < 0;
    zip_fclose(file);
    if (failed)
        return std::nullopt;
    return data;
}

// The file named by Info.dat inside the map folder, or empty.
QString listed_file(const QString& folder, const QString& name)
{
    // The name comes from the map's own Info.dat, so it passes the same path check as an archive
    // entry before it is looked up on disk.
    if (name.isEmpty() || !stays_inside(name))
        return {};
    return DownloadManager::_find_file_ci(folder, name);
}

QString sha1_over(const QByteArray& info, const QStringList& paths)
{
    // The bytes run on without separators, Info.dat first and then the files in the given order;
    // another order gives another digest.
    QCryptographicHash hash(QCryptographicHash::Sha1);
    hash.addData(info);
    for (const QString& path : paths) {
        if (const auto bytes = Json::read_file(path))
            hash.addData(*bytes);
    }
    return QString::fromLatin1(hash.result().toHex()).toUpper();
}

// Digest over Info.dat and the files it names, when at least one is there.
QString digest_of(const QByteArray& info, const QString& folder, const QStringList& names)
{
    QStringList found;
    for (const QString& name : names) {
        const QString path = listed_file(folder, name);
        if (!path.isEmpty())
            found.append(path);
    }
    // With no named file found the digest would merely repeat the one over Info.dat alone, so none
    // is given.
    return found.isEmpty() ? QString() : sha1_over(info, found);
}

}  // namespace

QString DownloadManager::_sanitize(const QString& text)
{
    QString out = trim_controls(text);
    static const QString forbidden = QStringLiteral("/\\:*?\"<>|\n\r\t");
    // Forbidden characters turn into blanks instead of vanishing, so "A/B" becomes "A B" and the
    // words stay apart.
    for (QChar& c : out)
        if (forbidden.contains(c))
            c = QLatin1Char(' ');
    // One pass may leave pairs behind: four blanks become two, and only the next pass makes them
    // one.
    while (out.contains(QStringLiteral("  ")))
        out.replace(QStringLiteral("  "), QStringLiteral(" "));
    // The limit counts code points, not UTF-16 units, so the cut cannot split a surrogate pair. It
    // may fall right after a blank, hence the second trim.
    const QList<uint> points = out.toUcs4();
    if (points.size() > FOLDER_NAME_LIMIT)
        out = QString::fromUcs4(reinterpret_cast<const char32_t*>(points.constData()), FOLDER_NAME_LIMIT).trimmed();
    return out;
}

QString DownloadManager::_folder_name(const BSModels::MapPtr& map)
{
    if (!map)
        return QStringLiteral("map");
    const QString name = _sanitize(map->name);
    if (usable_name(name))
        return name;
    if (map->metadata) {
        QString song = _sanitize(map->metadata->song_name);
        QString author = _sanitize(map->metadata->level_author_name);
        if (!usable_name(song))
            song.clear();
        if (!usable_name(author))
            author.clear();
        if (!song.isEmpty() && !author.isEmpty())
            return QStringLiteral("%1 - %2").arg(song, author);
        if (!song.isEmpty())
            return song;
        if (!author.isEmpty())
            return author;
    }
    const QString id = _sanitize(map->id);
    return usable_name(id) ? id : QStringLiteral("map");
}

QString DownloadManager::_archive_name(const BSModels::MapPtr& map)
{
    // The hash comes from the server and becomes a file name: only letters,
    // digits, '-' and '_' are kept.
    static const QRegularExpression unsafe(QStringLiteral("[^A-Za-z0-9_-]"));
    // The hash names the file when anything of it survives the filter. Otherwise the id does, with
    // a prefix that sets it apart from a hash: id "1a2b" gives "id-1a2b.zip".
    QString stem = map ? map->hash() : QString();
    stem.remove(unsafe);
    if (stem.isEmpty() && map) {
        stem = map->id;
        stem.remove(unsafe);
        if (!stem.isEmpty())
            stem.prepend(QStringLiteral("id-"));
    }
    if (stem.isEmpty())
        stem = QStringLiteral("map");
    return stem + QStringLiteral(".zip");
}

QString DownloadManager::_find_file_ci(const QString& folder, const QString& name)
{
    if (folder.isEmpty() || name.isEmpty())
        return {};
    // The exact name is tried first: it saves listing the folder, and it wins when two files
    // differ only in case. It is also the only way a name with a subfolder is found, since the
    // listing below yields bare file names of this folder alone.
    const QString direct = QDir(folder).filePath(name);
    if (QFileInfo(direct).isFile())
        return direct;
    const QString wanted = name.toLower();
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System);
    while (it.hasNext()) {
        it.next();
        if (it.fileName().toLower() == wanted)
            return it.filePath();
    }
    return {};
}

QString DownloadManager::_find_any(const QString& folder, const QString& pattern)
{
    // The converted pattern is anchored to the whole name: "*.zip" matches "Song.ZIP" but not
    // "song.zip.txt".
    const QRegularExpression re(QRegularExpression::wildcardToRegularExpression(pattern),
                                QRegularExpression::CaseInsensitiveOption);
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System);
    while (it.hasNext()) {
        it.next();
        if (re.match(it.fileName()).hasMatch())
            return it.filePath();
    }
    return {};
}

// Finds the single top folder that wraps all files, with its slash. "Song/Info.dat" and
// "Song/a.egg" give "Song/"; a further "b.txt" at the top or "Other/c.dat" makes the result empty,
// and nothing is stripped.
QString DownloadManager::_common_root(const QStringList& entry_names)
{
    QString root;
    bool any = false;
    for (const QString& name : entry_names) {
        // Folder entries don't count; only files decide whether there is a common root.
        if (name.endsWith(QLatin1Char('/')))
            continue;
        const qsizetype slash = name.indexOf(QLatin1Char('/'));
        if (slash < 0)
            return {};
        const QString head = name.left(slash + 1);
        if (!any) {
            root = head;
            any = true;
        } else if (head != root) {
            return {};
        }
    }
    return root;
}

// Returns each digest that may stand for this map, in upper-case hex, and callers accept a match
// with any of them. The first covers Info.dat alone; the others add the files it names under the
// older and the version 4 schema. An unreadable or empty Info.dat gives an empty list, which
// matches no hash.
QStringList DownloadManager::_level_hash_variants(const QString& folder, const QString& info_path)
{
    const auto read = Json::read_file(info_path);
    if (!read || read->isEmpty())
        return {};
    const QByteArray info = *read;
    QStringList variants{QString::fromLatin1(QCryptographicHash::hash(info, QCryptographicHash::Sha1).toHex()).toUpper()};

    // The byte order mark is removed from a copy for parsing only; the digests run over the file's
    // bytes as they are.
    QByteArray text = info;
    if (text.startsWith("\xEF\xBB\xBF"))
        text.remove(0, 3);
    const auto parsed = Json::parse(text);
    if (!parsed || !parsed->isObject())
        return variants;
    const QJsonObject doc = parsed->toObject();

    // The older schema: every difficulty file of every set, in document order.
    QStringList names;
    // A missing key reads as an empty array, so the loop for a schema the file doesn't use adds
    // nothing.
    for (const QJsonValue& set : doc.value(QStringLiteral("_difficultyBeatmapSets")).toArray()) {
        if (!set.isObject())
            continue;
        for (const QJsonValue& beatmap : set.toObject().value(QStringLiteral("_difficultyBeatmaps")).toArray()) {
            if (!beatmap.isObject())
                continue;
            const QString file = Json::to_text(beatmap.toObject().value(QStringLiteral("_beatmapFilename")));
            if (!file.isEmpty())
                names.append(file);
        }
    }
    if (!names.isEmpty()) {
        const QString second = digest_of(info, folder, names);
        if (!second.isEmpty() && second != variants.first())
            variants.append(second);
    }

    // Version 4: the audio data file, then each difficulty's beatmap and
    // lightshow files; a lightshow shared by several counts each time.
    QStringList v4;
    const QJsonValue audio = doc.value(QStringLiteral("audio"));
    if (audio.isObject()) {
        const QString file = Json::to_text(audio.toObject().value(QStringLiteral("audioDataFilename")));
        if (!file.isEmpty())
            v4.append(file);
    }
    for (const QJsonValue& beatmap : doc.value(QStringLiteral("difficultyBeatmaps")).toArray()) {
        if (!beatmap.isObject())
            continue;
        const QJsonObject entry = beatmap.toObject();
        for (const char* key : {"beatmapDataFilename", "lightshowDataFilename"}) {
            const QString file = Json::to_text(entry.value(QLatin1String(key)));
            if (!file.isEmpty())
                v4.append(file);
        }
    }
    if (!v4.isEmpty()) {
        const QString digest = digest_of(info, folder, v4);
        if (!digest.isEmpty() && !variants.contains(digest))
            variants.append(digest);
    }
    return variants;
}

// True means the name can't be used for this map. It is free when nothing is there, when the
// folder has no Info.dat, or when the folder already holds this very map, so installing again
// updates it in place.
bool DownloadManager::_folder_taken(const QString& dest_dir, const QString& name, const BSModels::MapPtr& map) const
{
    const QString folder = QDir(QuestPaths::resolve(dest_dir)).filePath(name);
    const QFileInfo info(folder);
    // exists() follows links and reports false for a dangling one, so the link itself has to be
    // asked about separately.
    if (!info.exists() && !info.isSymLink())
        return false;
    // A file or a link in the folder's place is never written over.
    if (!info.isDir() || info.isSymLink())
        return true;
    const QString info_dat = _find_file_ci(folder, INFO_DAT);
    if (info_dat.isEmpty())
        return false;
    const QString hash = map ? map->hash() : QString();
    if (hash.isEmpty()) {
        // Without a hash the folder's own marker is the only proof that it
        // holds this map; any other map's folder is left alone.
        const QString id = map ? map->id : QString();
        // A map with neither hash nor id can't be proved to be the one in the folder, so the name
        // counts as taken.
        return id.isEmpty() || _read_marker_id(folder) != id;
    }
    // The variants are upper case, so the wanted hash is raised to match. A folder whose files
    // have changed since no longer matches, and the map moves on to the next name.
    return !_level_hash_variants(folder, info_dat).contains(hash.toUpper());
}

// Empty when the marker can't be read; callers take that for a folder without a marker.
QString DownloadManager::_read_marker_id(const QString& folder)
{
    const auto bytes = Json::read_file(QDir(folder).filePath(MARKER_FILE));
    if (!bytes)
        return {};
    return Json::to_text(Json::parse_object(*bytes).value(QStringLiteral("id")));
}

bool DownloadManager::_write_marker(const QString& folder, const BSModels::MapPtr& map)
{
    QJsonObject marker;
    marker.insert(QStringLiteral("hash"), map ? map->hash() : QString());
    marker.insert(QStringLiteral("id"), map ? map->id : QString());
    marker.insert(QStringLiteral("name"), map ? map->name : QString());
    // The version is the moment of writing in UTC, without a zone suffix.
    marker.insert(QStringLiteral("version"),
                  QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss")));
    return Json::write_file_atomic(QDir(folder).filePath(MARKER_FILE), Json::pretty(marker));
}

// Picks a folder, unpacks the archive into it, checks the result and rebuilds the index. Errors
// end the job and leave the downloaded archive in place; doubts about the finished map, such as a
// hash that differs, only set a warning and still count as success.
DownloadManager::InstallOutcome DownloadManager::_install_zip(const JobPtr& job)
{
    InstallOutcome out;
    const auto fail = [&out](const QString& error) {
        out.ok = false;
        out.error = error;
        return out;
    };

    int zip_error = 0;
    // The archive is only read, so the ways out below release it with zip_discard, which writes
    // nothing back.
    zip_t* archive = zip_open(QFile::encodeName(job->zip_path).constData(), ZIP_RDONLY, &zip_error);
    if (!archive)
        return fail(QStringLiteral("Скачанный файл не читается как zip-архив"));

    const QString base = _folder_name(job->map);
    QString name;
    // The first attempt is the plain name, the next ones are "Name (2)", "Name (3)" and so on, up
    // to the first that _folder_taken lets through.
    for (int n = 1; n <= NAME_VARIANTS && name.isEmpty(); ++n) {
        const QString candidate = n == 1 ? base : QStringLiteral("%1 (%2)").arg(base).arg(n);
        if (!_folder_taken(job->dest_dir, candidate, job->map))
            name = candidate;
    }
    if (name.isEmpty()) {
        zip_discard(archive);
        return fail(QStringLiteral("Папки «%1» и «%1 (2)»…«%1 (9)» в %2 заняты другими картами")
                        .arg(base, job->dest_dir));
    }

    const QString folder = QDir(QuestPaths::resolve(job->dest_dir)).filePath(name);
    // Has to be asked before mkpath creates the folder: the cleanup after a bad entry may remove
    // only a folder this run made, not an earlier installation.
    const bool created = !QFileInfo::exists(folder);
    if (!QDir().mkpath(folder) && !QFileInfo(folder).isDir()) {
        zip_discard(archive);
        return fail(QStringLiteral("Нет доступа на запись в %1").arg(job->dest_dir));
    }
    // Taken after mkpath because a path that doesn't exist has an empty canonical form.
    // resolves_inside measures each write against it.
    const QString canonical_folder = QFileInfo(folder).canonicalFilePath();

    const zip_int64_t count = zip_get_num_entries(archive, 0);
    QStringList names;
    for (zip_int64_t i = 0; i < count; ++i) {
        // An entry without a readable name still gets an empty place in the list, so names.at(i)
        // stays in step with entry i.
        const char* raw = zip_get_name(archive, zip_uint64_t(i), ZIP_FL_ENC_GUESS);
        names.append(raw ? QString::fromUtf8(raw) : QString());
    }
    // The names are gathered in a pass of their own because the root is known only once they have
    // all been seen.
    const QString root = _common_root(names);

    int written = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        const QString entry = names.at(i);
        if (entry.isEmpty() || entry.endsWith(QLatin1Char('/')))
            continue;
        // The entry is read whole before its target is opened, so a damaged one can't truncate a
        // file that is already there.
        const auto bytes = read_entry(archive, zip_uint64_t(i));
        if (!bytes) {
            zip_discard(archive);
            // Half a map with its Info.dat would pass for an installed one.
            if (created)
                QDir(folder).removeRecursively();
            return fail(QStringLiteral("Скачанный файл не читается как zip-архив"));
        }
        // With the root "Song/", "Song/Info.dat" is written as "Info.dat". Otherwise it would land
        // a level too deep for _find_file_ci, which doesn't descend.
        const QString relative = !root.isEmpty() && entry.startsWith(root) ? entry.mid(root.size()) : entry;
        if (relative.trimmed().isEmpty())
            continue;
        // Links and paths that leave the map folder are never written.
        if (!stays_inside(relative) || is_symlink_entry(archive, zip_uint64_t(i)))
            continue;

        const QString target = QDir(folder).filePath(relative);
        const QString parent = QFileInfo(target).absolutePath();
        // A link already in the folder must not lead a write elsewhere.
        if (!resolves_inside(canonical_folder, parent))
            continue;
        // Comes after the link check, since mkpath through a link would already create folders
        // elsewhere.
        QDir().mkpath(parent);
        // Opening a link for writing would change the file it points to, so the link is removed
        // and a regular file takes its place.
        if (QFileInfo(target).isSymLink())
            QFile::remove(target);
        QFile file(target);
        // A short write, as on a full disk, fails just like a file that can't be opened.
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(*bytes) != bytes->size()) {
            file.close();
            zip_discard(archive);
            return fail(QStringLiteral("Не удалось записать %1 (нет прав на %2)").arg(relative, job->dest_dir));
        }
        file.close();
        ++written;
    }
    zip_discard(archive);
    // Also reached when the archive holds nothing but folders or entries that were skipped above.
    if (written == 0)
        return fail(QStringLiteral("Архив пуст"));

    QString warning;
    // The weakest finding comes first: a missing Info.dat or a differing hash below replaces it.
    if (!_find_any(folder, QStringLiteral("*.zip")).isEmpty())
        warning = QStringLiteral("в папке карты лежит архив");
    const QString info_dat = _find_file_ci(folder, INFO_DAT);
    const QString hash = job->hash();
    if (info_dat.isEmpty())
        warning = QStringLiteral("В архиве нет Info.dat — Beat Saber такую карту не увидит");
    else if (!hash.isEmpty() && !_level_hash_variants(folder, info_dat).contains(hash.toUpper()))
        warning = QStringLiteral("Хеш карты не совпал со значением BeatSaver (файлы могли измениться)");

    // The archive goes only after everything is unpacked and its handle released. Failing to
    // delete it is mentioned only if nothing else was worth a warning.
    if (!QFile::remove(job->zip_path) && warning.isEmpty())
        warning = QStringLiteral("не удалось удалить временный архив");
    // The marker must be on disk before the refresh, because the index takes the map's id from it.
    _write_marker(folder, job->map);
    refresh_installed();

    out.ok = true;
    out.warning = warning;
    return out;
}

QStringList DownloadManager::_installed_roots() const
{
    // The well-known folders are searched whatever the settings say, so maps stay visible after
    // the user picks another target.
    QStringList candidates{QuestPaths::BEAT_SABER_LEVELS,   QuestPaths::BEAT_SABER_ALT_LEVELS,
                           QuestPaths::SONG_BEATER_DIR,     QuestPaths::SONG_BEATER_DIR_ALT,
                           QuestPaths::SONG_BEATER_SHARED,  QuestPaths::inbox_dir()};
    if (_settings) {
        candidates.append(_settings->target_dir(QuestPaths::TARGET_BEAT_SABER));
        candidates.append(_settings->target_dir(QuestPaths::TARGET_SONG_BEATER));
    }
    QStringList roots;
    for (const QString& candidate : std::as_const(candidates)) {
        // Duplicates are found by their text, typically a configured target that equals one of the
        // fixed folders.
        const QString root = candidate.trimmed();
        if (!root.isEmpty() && !roots.contains(root))
            roots.append(root);
    }
    return roots;
}

void DownloadManager::_ensure_installed()
{
    if (_installed_built)
        return;
    _installed.clear();
    _unmarked.clear();
    for (const QString& root : _installed_roots()) {
        const QString real = QuestPaths::resolve(root);
        if (!QFileInfo(real).isDir())
            continue;
        // Only the folders directly under a root are visited; each is taken for one map.
        QDirIterator it(real, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
        while (it.hasNext()) {
            it.next();
            // Marked folders are indexed by id, the rest by folder name if they hold an Info.dat.
            // Among unmarked folders of the same name the first root wins.
            const QString id = _read_marker_id(it.filePath());
            if (!id.isEmpty())
                _installed.insert(id, it.filePath());
            else if (!_unmarked.contains(it.fileName()) && !_find_file_ci(it.filePath(), INFO_DAT).isEmpty())
                _unmarked.insert(it.fileName(), it.filePath());
        }
    }
    _installed_built = true;
}

// The index is otherwise built once and kept, so this must run after map folders change. It
// rebuilds at once instead of waiting for the next question.
void DownloadManager::refresh_installed()
{
    _installed_built = false;
    _ensure_installed();
}

QString DownloadManager::installed_path(const BSModels::MapPtr& map)
{
    if (!map)
        return {};
    _ensure_installed();
    // A hit by id is answered from the index alone, without a look at the disk.
    if (!map->id.isEmpty()) {
        const auto found = _installed.constFind(map->id);
        if (found != _installed.constEnd())
            return found.value();
    }
    // A folder of the map's name without a marker, put there by another tool
    // or by hand. The index knows them too, so only a map that may be
    // installed costs a look at the disk.
    const auto unmarked = _unmarked.constFind(_folder_name(map));
    // The index may be older than the disk, so the folder is checked again before its path is
    // handed out.
    if (unmarked == _unmarked.constEnd() || !QFileInfo(unmarked.value()).isDir())
        return {};
    // It may have been marked for another map since.
    const QString id = _read_marker_id(unmarked.value());
    // The folder counts if it is still unmarked or its marker names this very map; a marker with
    // another id means a different map of the same name.
    return id.isEmpty() || id == map->id ? unmarked.value() : QString();
}

bool DownloadManager::is_installed(const BSModels::MapPtr& map)
{
    return !installed_path(map).isEmpty();
}
