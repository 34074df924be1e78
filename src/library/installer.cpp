/*
 * Unpacks a downloaded map archive into its folder and decides whether a folder already holds a
 * given map. install() checks what the archive declares, picks a folder name, unpacks into a
 * staging folder beside the final one, adds old files the archive lacks when it unpacks into the
 * same map's folder again, writes the marker and then moves the staging folder into place. No
 * existing map folder is altered before that last move, and a scope guard removes the staging
 * folder when an attempt ends early. hash_variants() serves both folder_taken(), which chooses the
 * name, and the final hash warning. The stop flag of the request is polled along the way.
 */
#include "library/installer.h"

#include "files/file_names.h"
#include "files/safe_file.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>

#include <zip.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "catalogue/bs_util.h"
#include "net/json.h"

namespace {

// Used both for an archive that does not open and for a single entry that cannot be read or
// decoded.
const QString NOT_A_ZIP = QStringLiteral("Скачанный файл не читается как zip-архив");

QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

// What went wrong, in words for the user.
QString cause_text(int error)
{
    switch (error) {
    case ENAMETOOLONG:
        return QStringLiteral("слишком длинное имя");
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return QStringLiteral("нет места на диске");
    case EACCES:
    case EPERM:
    case EROFS:
        return QStringLiteral("нет доступа на запись");
    case EINVAL:
    case EILSEQ:
        return QStringLiteral("имя не допускается файловой системой");
    case EEXIST:
    case ENOTEMPTY:
        return QStringLiteral("такое имя уже занято");
    case ENOTDIR:
        return QStringLiteral("на месте папки лежит файл");
    case EISDIR:
        return QStringLiteral("на месте файла лежит папка");
    case ELOOP:
        return QStringLiteral("на пути лежит ссылка");
    case ENOENT:
        return QStringLiteral("папка пропала во время записи");
    case EIO:
        return QStringLiteral("ошибка ввода-вывода");
    case EMFILE:
    case ENFILE:
        return QStringLiteral("слишком много открытых файлов");
    case EMLINK:
        return QStringLiteral("в папке слишком много записей");
    default:
        return QStringLiteral("системная ошибка: %1").arg(QString::fromLocal8Bit(std::strerror(error)));
    }
}

// A refusal of the system to let us write, as opposed to any other cause.
bool is_permission_error(int error)
{
    return error == EACCES || error == EPERM || error == EROFS;
}

// "Не удалось записать X": the wording for a refusal, else the cause.
QString write_failed(const QString& relative, const QString& dest_dir, int error)
{
    if (is_permission_error(error))
        return QStringLiteral("Не удалось записать %1 (нет прав на %2)").arg(relative, dest_dir);
    return QStringLiteral("Не удалось записать %1 (%2)").arg(relative, cause_text(error));
}

// Creates a folder with its parents; 0 or the errno of the step that failed.
// Iterative and bounded: it walks up to the nearest folder that exists, then
// creates the missing ones downwards. A NUL would let the system calls see a
// shorter path than the one asked for, so such a path is refused.
int make_dirs(const QString& path)
{
    if (path.isEmpty() || path.contains(QChar(0)))
        return EINVAL;
    const QString clean = QDir::cleanPath(path);
    // The limit is in bytes, not characters: a Cyrillic letter takes two in UTF-8.
    if (QFile::encodeName(clean).size() >= Installer::PATH_BYTES_MAX)
        return ENAMETOOLONG;
    QStringList missing;
    QString at = clean;
    for (int depth = 0;; ++depth) {
        if (depth > Installer::DIR_DEPTH_MAX)
            return ENAMETOOLONG;
        struct stat st {};
        // stat follows links, so a parent that is a link to a folder is accepted as it is.
        if (::stat(native(at).constData(), &st) == 0) {
            if (!S_ISDIR(st.st_mode))
                return ENOTDIR;
            break;
        }
        // Only "not there" lets the walk go on upwards. Anything else, such as a closed parent,
        // would fail for the levels above as well or hide the real cause.
        if (errno != ENOENT)
            return errno;
        // Prepended, so the outermost comes first: for /a/b/c with only /a present the list is
        // /a/b, /a/b/c, the order in which mkdir needs them.
        missing.prepend(at);
        const qsizetype slash = at.lastIndexOf(QLatin1Char('/'));
        if (slash < 0)
            break;  // a relative first component, made in the working folder
        // For "/a" the part before the slash is empty, so the root is spelled out.
        at = slash == 0 ? QStringLiteral("/") : at.left(slash);
    }
    for (const QString& dir : std::as_const(missing)) {
        if (::mkdir(native(dir).constData(), 0777) == 0)
            continue;
        // Saved before the stat below, which may overwrite errno.
        const int error = errno;
        struct stat st {};
        // Someone else may have made the folder since the walk, which is as good as making it
        // here.
        if (error == EEXIST && ::stat(native(dir).constData(), &st) == 0 && S_ISDIR(st.st_mode))
            continue;
        // The name exists but is no folder. A dangling link ends up here too: stat said ENOENT,
        // mkdir says EEXIST, and the second stat fails.
        return error == EEXIST ? ENOTDIR : error;
    }
    return 0;
}

// Writes a whole file that must not exist as a link; 0 or an errno.
int write_new_file(const QString& path, const QByteArray& data)
{
    // O_NOFOLLOW makes open fail on a link in the file's place, so nothing is written to wherever
    // it points.
    const int fd = ::open(native(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
        return errno;
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + done, size_t(data.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        // write may take fewer bytes than offered, hence the loop. A result of 0 is turned into
        // EIO, as trying again could go on forever.
        if (n <= 0) {
            const int error = n < 0 ? errno : EIO;
            ::close(fd);
            return error;
        }
        done += n;
    }
    // Some filesystems report a failed write only on close, so its result counts.
    return ::close(fd) == 0 ? 0 : errno;
}

bool stop_asked(const Installer::Request& request)
{
    // Relaxed order is enough, as the flag announces no other data. A request without a flag
    // cannot be stopped.
    return request.stop && request.stop->load(std::memory_order_relaxed);
}

bool lexists(const QString& path)
{
    // lstat looks at the name itself, so a dangling link counts as present.
    struct stat st {};
    return ::lstat(native(path).constData(), &st) == 0;
}


// A relative path inside the map folder: no root, no drive, no climbing.
bool stays_inside(const QString& relative)
{
    if (relative.startsWith(QLatin1Char('/')) || relative.startsWith(QLatin1Char('\\')))
        return false;
    // Refuses "C:x" and "C:/x", while "ab:c" passes, as its second character is not a colon.
    if (relative.size() >= 2 && relative.at(1) == QLatin1Char(':') && relative.at(0).isLetter())
        return false;
    static const QRegularExpression separators(QStringLiteral("[/\\\\]"));
    // Both slashes separate parts, and only a part that is exactly ".." is refused: "a/../b" and
    // "a\..\b" fail, "..a" and "a..b" pass.
    for (const QString& part : relative.split(separators))
        if (part == u"..")
            return false;
    return true;
}

bool is_symlink_entry(zip_t* archive, zip_uint64_t index)
{
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    // With no attributes the entry counts as a plain file. Even a link that got through would be
    // written as a file holding the target's text, since install() creates no links.
    if (zip_file_get_external_attributes(archive, index, 0, &opsys, &attributes) != 0)
        return false;
    // Archives made on Unix keep the file mode in the upper 16 bits. For 0xA1FF0000 the shift
    // gives 0xA1FF and the mask 0xA000, which is S_IFLNK. For other systems these bits mean
    // something else, so opsys is tested first.
    return opsys == ZIP_OPSYS_UNIX && ((attributes >> 16) & S_IFMT) == S_IFLNK;
}

bool is_marker_path(const QString& relative)
{
    static const QRegularExpression separators(QStringLiteral("[/\\\\]"));
    // Tested at any depth and without regard to case, because on a filesystem that ignores case
    // another spelling is the same file.
    const QString last = relative.split(separators).last();
    return last.compare(Installer::MARKER_FILE, Qt::CaseInsensitive) == 0;
}

// The file named by Info.dat inside the map folder, or empty.
QString listed_file(const QString& folder, const QString& name)
{
    // The name comes out of the map's own Info.dat, so it has to pass the same test as an archive
    // entry before it is opened.
    if (name.isEmpty() || !stays_inside(name))
        return {};
    return Installer::find_file_ci(folder, name);
}

// A missing file is left out of the digest; over_budget gives up the digest as a whole.
enum class Fed { added, missing, over_budget };

// Feeds a regular file to the hash in blocks, within the budget.
Fed feed_file(QCryptographicHash& hash, const QString& path, qint64& budget)
{
    // O_NONBLOCK keeps the open from hanging on a pipe; the fstat below then turns away whatever
    // is not a regular file.
    const int fd = ::open(native(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return Fed::missing;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return Fed::missing;
    }
    // A file that cannot fit is refused before the first read.
    if (st.st_size > budget) {
        ::close(fd);
        return Fed::over_budget;
    }
    // Between 1 byte and 1 MiB. The lower bound matters for an empty file, which still needs a
    // buffer to read end of file into.
    std::vector<char> buffer(size_t(std::min<qint64>(std::max<qint64>(st.st_size, 1), 1 << 20)));
    Fed result = Fed::added;
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        // The file may have grown since fstat, so each block is held against the budget again.
        if (n > budget) {
            result = Fed::over_budget;
            break;
        }
        budget -= n;
        hash.addData(QByteArrayView(buffer.data(), n));
    }
    ::close(fd);
    return result;
}

// Digest over Info.dat and the files it names, when at least one is there.
// A name listed several times counts each time; its bytes are read once.
QString digest_of(const QByteArray& info, const QString& folder, const QStringList& names, qint64 cap)
{
    QStringList found;
    QHash<QString, int> counts;
    for (const QString& name : names) {
        const QString path = listed_file(folder, name);
        if (!path.isEmpty()) {
            found.append(path);
            // Counted in advance, so the loop below knows which files are worth keeping in memory.
            ++counts[path];
        }
    }
    if (found.isEmpty())
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha1);
    hash.addData(info);
    // Info.dat is part of the digest and uses up the cap first.
    qint64 budget = cap - info.size();
    if (budget < 0)
        return {};
    QHash<QString, QByteArray> kept;
    for (const QString& path : std::as_const(found)) {
        auto reuse = kept.constFind(path);
        // Only a file named more than once is kept. When it could not be read this way, it goes
        // through feed_file like the others.
        if (reuse == kept.constEnd() && counts.value(path) > 1) {
            if (const auto bytes = SafeFile::read_data(path, std::min(budget, Installer::HASH_REUSE_BYTES)))
                reuse = kept.insert(path, *bytes);
        }
        if (reuse != kept.constEnd()) {
            if (reuse->size() > budget)
                return {};
            // Repeated bytes count again, which bounds the hashing work as well. With a cap of
            // 100, an Info.dat of 10 and a file of 30 named three times the budget ends at 0; a
            // fourth mention would give no digest.
            budget -= reuse->size();
            hash.addData(*reuse);
            continue;
        }
        if (feed_file(hash, path, budget) == Fed::over_budget)
            return {};
    }
    // Upper case, because the callers compare with hash.toUpper().
    return QString::fromLatin1(hash.result().toHex()).toUpper();
}

// A unique staging name of this process.
QString staging_name()
{
    static std::atomic<int> serial{0};
    // The process id comes first because is_stale_staging() reads it from there. The serial number
    // tells apart two names made within the same millisecond.
    return Installer::STAGING_PREFIX
           + QStringLiteral("%1-%2-%3").arg(::getpid()).arg(QDateTime::currentMSecsSinceEpoch()).arg(++serial);
}

// Copies a regular file without following links; 0 or an errno.
int copy_file(const QString& from, const QString& to)
{
    const int in = ::open(native(from).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (in < 0)
        return errno;
    struct stat st {};
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(in);
        return EINVAL;
    }
    // O_EXCL: a target that has appeared in the meantime gives EEXIST and is not overwritten.
    const int out = ::open(native(to).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (out < 0) {
        const int error = errno;
        ::close(in);
        return error;
    }
    std::vector<char> buffer(size_t(Installer::WRITE_BLOCK));
    int error = 0;
    for (;;) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        // A read error has to be reported, otherwise a shortened copy would pass for a whole one.
        if (n < 0) {
            error = errno;
            break;
        }
        if (n == 0)
            break;
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out, buffer.data() + done, size_t(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0) {
                error = w < 0 ? errno : EIO;
                break;
            }
            done += w;
        }
        // The break above leaves only the write loop; this one ends the copy.
        if (error)
            break;
    }
    ::close(in);
    // A failed close counts as a failed write, but does not replace an earlier, more telling
    // error.
    if (::close(out) != 0 && error == 0)
        error = errno;
    return error;
}

// Files of a folder that is unpacked into again and that the archive does
// not bring stay with the map, as unpacking over the folder would keep them.
// Links are never followed or copied. Returns 0, or the errno of the copy
// that failed with its path in *failed.
int carry_over(const QString& old_folder, const QString& staging, const Installer::Request& request, QString* failed)
{
    const QDir old(old_folder);
    // Without FollowSymlinks the iterator does not enter linked folders. Links to files are still
    // returned and are skipped below.
    QDirIterator it(old_folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        if (stop_asked(request))
            return ECANCELED;
        it.next();
        const QFileInfo file = it.fileInfo();
        if (file.isSymLink())
            continue;
        const QString relative = old.relativeFilePath(file.filePath());
        // The old marker stays behind, as install() writes a new one for this archive.
        if (relative.compare(Installer::MARKER_FILE, Qt::CaseInsensitive) == 0)
            continue;
        const QString target = QDir(staging).filePath(relative);
        // What the archive brought wins over the old file of the same path.
        if (lexists(target))
            continue;
        if (make_dirs(QFileInfo(target).absolutePath()) != 0)
            continue;  // the archive put a file where this folder was
        if (const int error = copy_file(file.filePath(), target)) {
            *failed = relative;
            return error;
        }
    }
    return 0;
}

// Swaps two folders in one step where the system can; else moves the old one
// aside first. Returns 0 or an errno.
int replace_folder(const QString& staging, const QString& final_folder, QString* old_at)
{
#ifdef SYS_renameat2
    constexpr unsigned exchange = 1U << 1;  // RENAME_EXCHANGE
    // Exchanges the two names in one step, so the final name is present throughout. It can fail
    // because the kernel or the filesystem does not know the flag; the cause is not examined, as
    // the fallback reports its own.
    if (::syscall(SYS_renameat2, AT_FDCWD, native(staging).constData(), AT_FDCWD, native(final_folder).constData(),
                  exchange)
        == 0) {
        *old_at = staging;
        return 0;
    }
#endif
    // A staging name, so that listing the root does not take the old folder for a map. It lies in
    // the same parent, since rename cannot cross filesystems.
    const QString aside = QDir(QFileInfo(final_folder).absolutePath()).filePath(staging_name());
    if (::rename(native(final_folder).constData(), native(aside).constData()) != 0)
        return errno;
    if (::rename(native(staging).constData(), native(final_folder).constData()) != 0) {
        // Saved before the old folder is moved back, which may overwrite errno.
        const int error = errno;
        ::rename(native(aside).constData(), native(final_folder).constData());
        return error;
    }
    *old_at = aside;
    return 0;
}

struct ArchiveEntry {
    QString name;
    // The size the archive declares; unpacking holds the entry to it.
    zip_uint64_t size = 0;
};

}  // namespace

// 0 stands for "no time known", which the index treats as a reason to read again. 5 s and 7 ns
// give 5000000007.
qint64 Installer::mtime_ns(const QString& path)
{
    struct stat st {};
    if (::stat(native(path).constData(), &st) != 0)
        return 0;
    return qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

bool Installer::is_stale_staging(const QString& name)
{
    if (!is_staging(name))
        return false;
    bool ok = false;
    // From the prefix followed by "4312-99-1" this takes 4312. A folder with this process's id may
    // be in use by a running install and is not stale; one whose id cannot be read is.
    const qint64 pid = name.mid(STAGING_PREFIX.size()).section(QLatin1Char('-'), 0, 0).toLongLong(&ok);
    return !ok || pid != qint64(::getpid());
}

QString Installer::sanitize(const QString& text)
{
    return FileNames::sanitize(text);
}

QString Installer::candidate_name(const QString& base, int n, int reserved)
{
    return FileNames::candidate_name(base, n, reserved);
}

QString Installer::folder_name(const BSModels::MapPtr& map)
{
    // With n = 1 this gives the first name install() tries, so that a lookup by folder name and an
    // install agree.
    const auto fit = [](const QString& name) { return candidate_name(name, 1); };
    if (!map)
        return QStringLiteral("map");
    const QString name = sanitize(map->name);
    if (FileNames::usable(name))
        return fit(name);
    // Without a usable name the order is "song - author", the song alone, the author alone, then
    // the id and at last "map". A part that is not usable after sanitizing is cleared, so it
    // cannot leave a name like "song - ".
    if (map->metadata) {
        QString song = sanitize(map->metadata->song_name);
        QString author = sanitize(map->metadata->level_author_name);
        if (!FileNames::usable(song))
            song.clear();
        if (!FileNames::usable(author))
            author.clear();
        if (!song.isEmpty() && !author.isEmpty())
            return fit(QStringLiteral("%1 - %2").arg(song, author));
        if (!song.isEmpty())
            return fit(song);
        if (!author.isEmpty())
            return fit(author);
    }
    const QString id = sanitize(map->id);
    return FileNames::usable(id) ? fit(id) : QStringLiteral("map");
}

QString Installer::find_file_ci(const QString& folder, const QString& name)
{
    if (folder.isEmpty() || name.isEmpty())
        return {};
    // The exact name is tried first, which saves listing the folder. A name with a subfolder in it
    // can match only here, as the loop below compares bare file names of the top folder.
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

QString Installer::find_any(const QString& folder, const QString& pattern)
{
    // The pattern has to match the whole name: "*.zip" finds "a.ZIP" but not "a.zip.bak".
    // Subfolders are not searched.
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

// The single top folder that holds all files, with its slash, or empty. "Map/Info.dat" and
// "Map/song.egg" give "Map/"; a further "readme.txt" or "Other/x" gives an empty result. Folder
// entries have no say. One level at most is found: "a/b/x" and "a/b/y" give "a/".
QString Installer::common_root(const QStringList& entry_names)
{
    QString root;
    bool any = false;
    for (const QString& name : entry_names) {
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

// Returns the digests a folder can be known by: Info.dat alone comes first, then, where they can
// be formed, one for each schema. A map matches when its hash is among them. An empty list means
// that Info.dat could not be read or is empty.
QStringList Installer::hash_variants(const QString& folder, const QString& info_path, qint64 hash_cap)
{
    const auto read = SafeFile::read_data(info_path, std::min(INFO_MAX_BYTES, hash_cap));
    if (!read || read->isEmpty())
        return {};
    const QByteArray info = *read;
    QStringList variants{QString::fromLatin1(QCryptographicHash::hash(info, QCryptographicHash::Sha1).toHex()).toUpper()};

    // The byte order mark is cut from a copy for the parser alone; the digests are taken over the
    // file's real bytes, mark included.
    QByteArray text = info;
    if (text.startsWith("\xEF\xBB\xBF"))
        text.remove(0, 3);
    const auto parsed = Json::parse(text);
    if (!parsed || !parsed->isObject())
        return variants;
    const QJsonObject doc = parsed->toObject();

    // The older schema: every difficulty file of every set, in document order.
    QStringList names;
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
        const QString second = digest_of(info, folder, names, hash_cap);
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
        // The order is part of the result, since SHA-1 depends on the sequence of its input.
        for (const char* key : {"beatmapDataFilename", "lightshowDataFilename"}) {
            const QString file = Json::to_text(entry.value(QLatin1String(key)));
            if (!file.isEmpty())
                v4.append(file);
        }
    }
    if (!v4.isEmpty()) {
        const QString digest = digest_of(info, folder, v4, hash_cap);
        if (!digest.isEmpty() && !variants.contains(digest))
            variants.append(digest);
    }
    return variants;
}

// False means the name may be used: nothing is there, the folder has no Info.dat, or it holds this
// same map, which is then unpacked into again. install() goes on to the next name when it gets
// true.
bool Installer::folder_taken(const QString& dest_real, const QString& name, const QString& map_id, const QString& hash,
                             qint64 hash_cap)
{
    const QString folder = QDir(dest_real).filePath(name);
    const QFileInfo info(folder);
    // exists() follows links and is false for a dangling one, so the link is asked about
    // separately.
    if (!info.exists() && !info.isSymLink())
        return false;
    // A file or a link in the folder's place is never written over.
    if (!info.isDir() || info.isSymLink())
        return true;
    const QString info_dat = find_file_ci(folder, INFO_DAT);
    if (info_dat.isEmpty())
        return false;
    if (hash.isEmpty()) {
        // Without a hash the folder's own marker is the only proof that it
        // holds this map; any other map's folder is left alone.
        return map_id.isEmpty() || read_marker_id(folder) != map_id;
    }
    // With a hash the contents decide and the marker is not consulted: a folder whose files have
    // changed counts as taken even if it carries this map's id.
    return !hash_variants(folder, info_dat, hash_cap).contains(hash.toUpper());
}

// Empty when there is no readable marker or it has no id; installed_path() treats such a folder as
// unmarked.
QString Installer::read_marker_id(const QString& folder)
{
    const auto bytes = SafeFile::read_data(QDir(folder).filePath(MARKER_FILE), MARKER_MAX_BYTES);
    if (!bytes)
        return {};
    return Json::to_text(Json::parse_object(*bytes).value(QStringLiteral("id")));
}

QByteArray Installer::marker_bytes(const QString& id, const QString& name, const QString& hash)
{
    QJsonObject marker;
    marker.insert(QStringLiteral("hash"), hash);
    marker.insert(QStringLiteral("id"), id);
    marker.insert(QStringLiteral("name"), name);
    // The time of writing in UTC, without a zone in the text.
    marker.insert(QStringLiteral("version"),
                  QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss")));
    return Json::pretty(marker);
}

bool Installer::write_marker(const QString& folder, const QString& id, const QString& name, const QString& hash)
{
    return Json::write_file_atomic(QDir(folder).filePath(MARKER_FILE), marker_bytes(id, name, hash));
}

// A null map gives empty fields and the folder name "map". The stop flag and the name of a folder
// to replace are not set here; the caller adds them.
Installer::Request Installer::request_for(const BSModels::MapPtr& map, const QString& zip_path, const QString& dest_dir,
                                          const QString& dest_real)
{
    Request request;
    request.zip_path = zip_path;
    request.dest_dir = dest_dir;
    request.dest_real = dest_real;
    request.folder_name = folder_name(map);
    request.map_id = map ? map->id : QString();
    request.map_name = map ? map->name : QString();
    request.hash = map ? map->hash() : QString();
    return request;
}

Installer::Outcome Installer::install(const Request& request)
{
    Outcome out;
    // Both helpers fill the outcome and return a copy, so install() can leave at any point and the
    // guards declared along the way do the cleaning up.
    const auto fail = [&out](const QString& error) {
        out.ok = false;
        out.error = error;
        return out;
    };
    const auto stopped = [&out] {
        out.ok = false;
        out.stopped = true;
        out.error.clear();
        return out;
    };
    if (stop_asked(request))
        return stopped();

    int zip_error = 0;
    zip_t* archive = zip_open(native(request.zip_path).constData(), ZIP_RDONLY, &zip_error);
    if (!archive)
        return fail(NOT_A_ZIP);
    // Holds a reference, not a copy, so that setting archive to null further down disarms it.
    // zip_discard closes without writing anything back.
    struct Closer {
        zip_t*& archive;
        ~Closer()
        {
            if (archive)
                zip_discard(archive);
        }
    } closer{archive};

    // What the central directory declares, checked before anything is written.
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    if (count < 0)
        return fail(NOT_A_ZIP);
    if (count > MAX_ENTRIES)
        return fail(QStringLiteral("В архиве слишком много файлов: %1 (для карты допустимо до %2)")
                        .arg(QString::number(count), QString::number(MAX_ENTRIES)));
    QList<ArchiveEntry> entries;
    QStringList names;
    quint64 declared = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        // Without a declared size neither the total nor the check during unpacking would mean
        // anything, so such an archive is refused.
        if (zip_stat_index(archive, zip_uint64_t(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE))
            return fail(NOT_A_ZIP);
        const char* raw = zip_get_name(archive, zip_uint64_t(i), ZIP_FL_ENC_GUESS);
        entries.append({raw ? QString::fromUtf8(raw) : QString(), st.size});
        names.append(entries.last().name);
        // The sum sticks at the maximum. With 10 so far and an entry of UINT64_MAX - 5, a plain
        // addition would wrap round to 4 and slip under the limit.
        declared = st.size > UINT64_MAX - declared ? UINT64_MAX : declared + st.size;
    }
    if (declared > quint64(MAX_UNPACKED_BYTES))
        return fail(QStringLiteral("Архив слишком велик для карты: %1 в распакованном виде (допустимо до %2)")
                        .arg(BSUtil::format_bytes(qint64(std::min<quint64>(declared, quint64(INT64_MAX)))),
                             BSUtil::format_bytes(MAX_UNPACKED_BYTES)));
    // Hashing never reads more than the archive itself brings.
    const qint64 hash_cap = qint64(declared);

    const QString base = request.folder_name;
    if (!FileNames::is_single_component(base))
        return fail(QStringLiteral("Имя папки карты не допускается: «%1»").arg(base));
    QString name;
    // An update names the folder to replace, so the search for a free name below is skipped, but
    // the name must still be one path component.
    if (!request.replace_name.isEmpty()) {
        if (!FileNames::is_single_component(request.replace_name))
            return fail(QStringLiteral("Имя папки карты не допускается: «%1»").arg(request.replace_name));
        name = request.replace_name;
    }
    for (int n = 1; n <= NAME_VARIANTS && name.isEmpty(); ++n) {
        if (stop_asked(request))
            return stopped();
        // The first name that is free or already holds this map wins, so installing again lands in
        // the old folder and does not make a second copy.
        const QString candidate = candidate_name(base, n);
        if (!folder_taken(request.dest_real, candidate, request.map_id, request.hash, hash_cap))
            name = candidate;
    }
    if (name.isEmpty())
        return fail(QStringLiteral("Папки «%1» и «%1 (2)»…«%1 (9)» в %2 заняты другими картами")
                        .arg(base, request.dest_dir));

    const auto folder_failed = [&](int error) {
        if (is_permission_error(error))
            return fail(QStringLiteral("Нет доступа на запись в %1").arg(request.dest_dir));
        return fail(QStringLiteral("Не удалось создать папку карты в %1: %2").arg(request.dest_dir, cause_text(error)));
    };
    if (const int error = make_dirs(request.dest_real))
        return folder_failed(error);
    // Inside the destination, because the final rename works only within one filesystem.
    const QString staging = QDir(request.dest_real).filePath(staging_name());
    if (::mkdir(native(staging).constData(), 0777) != 0) {
        const int error = errno;
        return folder_failed(error);
    }
    // Whatever fails from here on takes the staging folder with it.
    struct Cleanup {
        QString path;
        // What path names changes later: the staging folder at first, after a swap the old folder,
        // and nothing after a plain rename.
        ~Cleanup()
        {
            if (!path.isEmpty())
                QDir(path).removeRecursively();
        }
    } cleanup{staging};

    const QString root = common_root(names);
    std::vector<char> buffer(static_cast<size_t>(WRITE_BLOCK));
    // Parents already made, so that a folder with many files costs one make_dirs call.
    QSet<QString> made{staging};
    int written = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        if (stop_asked(request))
            return stopped();
        const ArchiveEntry& entry = entries.at(i);
        // Folder entries are not unpacked; folders come into being with the first file in them, so
        // empty ones are left out.
        if (entry.name.isEmpty() || entry.name.endsWith(QLatin1Char('/')))
            continue;
        const QString relative =
            !root.isEmpty() && entry.name.startsWith(root) ? entry.name.mid(root.size()) : entry.name;
        if (relative.trimmed().isEmpty())
            continue;
        // Links, paths that leave the map folder and a marker of the
        // archive's own are never written.
        if (!stays_inside(relative) || is_symlink_entry(archive, zip_uint64_t(i)) || is_marker_path(relative))
            continue;

        const QString target = QDir(staging).filePath(relative);
        const QString parent = QFileInfo(target).absolutePath();
        if (!made.contains(parent)) {
            if (const int error = make_dirs(parent))
                return fail(write_failed(relative, request.dest_dir, error));
            made.insert(parent);
        }
        zip_file_t* source = zip_fopen_index(archive, zip_uint64_t(i), 0);
        if (!source)
            return fail(NOT_A_ZIP);
        // Closes the entry at the end of each round, also when a return leaves the loop early.
        struct Source {
            zip_file_t* file;
            ~Source() { zip_fclose(file); }
        } source_guard{source};
        const int fd = ::open(native(target).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) {
            const int error = errno;
            return fail(write_failed(relative, request.dest_dir, error));
        }
        quint64 inflated = 0;
        zip_int64_t n = 0;
        int error = 0;
        bool too_long = false;
        while ((n = zip_fread(source, buffer.data(), buffer.size())) > 0) {
            inflated += quint64(n);
            // The total was checked against declared sizes, so an entry must not exceed its own.
            // Declared 100 and read in blocks of 60, it is given up at 120, before the second
            // block is written.
            if (inflated > entry.size) {
                too_long = true;
                break;
            }
            for (zip_int64_t done = 0; done < n && error == 0;) {
                const ssize_t w = ::write(fd, buffer.data() + done, size_t(n - done));
                if (w < 0 && errno == EINTR)
                    continue;
                if (w <= 0)
                    error = w < 0 ? errno : EIO;
                else
                    done += w;
            }
            // Asked after each block, so that a large file does not delay a stop.
            if (error || stop_asked(request))
                break;
        }
        if (::close(fd) != 0 && error == 0 && !too_long)
            error = errno;
        if (too_long)
            return fail(QStringLiteral("Архив повреждён: %1 распаковывается больше заявленного размера").arg(relative));
        if (error)
            return fail(write_failed(relative, request.dest_dir, error));
        if (stop_asked(request))
            return stopped();
        // zip_fread returns a negative value for damaged data and 0 at the end. A break out of the
        // loop leaves n positive, and those cases have returned above.
        if (n < 0)
            return fail(NOT_A_ZIP);
        ++written;
    }
    // Closed here because the archive file is deleted at the end; the null keeps the guard from
    // discarding it twice.
    zip_discard(archive);
    archive = nullptr;
    // Asked before old files are carried over, which would otherwise hide an archive that brought
    // nothing.
    if (written == 0)
        return fail(QStringLiteral("Архив пуст"));

    const QString final_folder = QDir(request.dest_real).filePath(name);
    const bool replacing = lexists(final_folder);
    // Old files are kept only when the archive goes into its own map's folder again. With
    // replace_name the folder is exchanged as a whole and nothing of the old version remains.
    if (replacing && request.replace_name.isEmpty()) {
        QString failed;
        const int error = carry_over(final_folder, staging, request, &failed);
        // This code comes from the stop flag, so it is not reported as a failed write.
        if (error == ECANCELED)
            return stopped();
        if (error)
            return fail(write_failed(failed, request.dest_dir, error));
    }

    QString warning;
    // Only one warning is kept. A missing Info.dat or a hash that differs replaces this one.
    if (!find_any(staging, QStringLiteral("*.zip")).isEmpty())
        warning = QStringLiteral("в папке карты лежит архив");
    const QString info_dat = find_file_ci(staging, INFO_DAT);
    if (info_dat.isEmpty())
        warning = QStringLiteral("В архиве нет Info.dat — Beat Saber такую карту не увидит");
    else if (!request.hash.isEmpty() && !hash_variants(staging, info_dat, hash_cap).contains(request.hash.toUpper()))
        warning = QStringLiteral("Хеш карты не совпал со значением BeatSaver (файлы могли измениться)");

    // The marker comes last: a folder with it is a finished one.
    if (const int error = write_new_file(QDir(staging).filePath(MARKER_FILE),
                                         marker_bytes(request.map_id, request.map_name, request.hash)))
        return fail(write_failed(MARKER_FILE, request.dest_dir, error));

    // The last moment a stop still leaves everything as it was.
    if (stop_asked(request))
        return stopped();
    const auto place_failed = [&](int error) {
        return fail(QStringLiteral("Не удалось создать папку «%1» в %2: %3")
                        .arg(name, request.dest_dir, cause_text(error)));
    };
    if (replacing) {
        QString old_at;
        if (const int error = replace_folder(staging, final_folder, &old_at))
            return place_failed(error);
        // From here on the guard deletes the old folder. Had the swap failed, it would still hold
        // the staging path.
        cleanup.path = old_at;  // the folder that was replaced
    } else {
        // If a folder with files in it has appeared under this name since the check, rename fails
        // and does not merge the two.
        if (::rename(native(staging).constData(), native(final_folder).constData()) != 0) {
            const int error = errno;
            return place_failed(error);
        }
        cleanup.path.clear();
    }

    // The map is in place by now, so a leftover archive is only a warning, and one that gives way
    // to any other.
    if (!QFile::remove(request.zip_path) && warning.isEmpty())
        warning = QStringLiteral("не удалось удалить временный архив");
    out.ok = true;
    out.warning = warning;
    out.folder = final_folder;
    // Read after the last change to the folder's entries; the index stores it, so that a later
    // pass need not open the marker again.
    out.folder_mtime = mtime_ns(final_folder);
    return out;
}
