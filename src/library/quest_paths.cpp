/*
 * Answers questions about the games' map folders by touching the disk at the moment of asking.
 * Callers pass paths in the headset's form, and the functions that reach the disk translate them
 * through resolve() just before use, so constants, targets and returned paths stay untranslated.
 * Detection builds a fresh Target from an ordered candidate list, probes it for writing and adds a
 * note that status_text() puts before its own wording. The probes can create folders and a
 * short-lived file, so detecting is not a read-only step.
 */
#include "library/quest_paths.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include "platform/device_info.h"

namespace QuestPaths {

namespace {

// No trailing slash, so resolve() can also match the bare root; ANDROID_DATA below ends in one
// because package names are appended to it directly.
const QString STORAGE_ROOT = QStringLiteral("/sdcard");
const QString ANDROID_DATA = QStringLiteral("/sdcard/Android/data/");

}  // namespace

QString Target::status_text() const
{
    // The order matters: a note is more specific than the flags, and a missing folder has to be
    // reported before its write flags mean anything.
    if (!note.isEmpty())
        return note;
    if (!exists)
        return QStringLiteral("папка не найдена");
    if (writable)
        return QStringLiteral("папка найдена, запись разрешена");
    if (direct_write_blocked)
        return QStringLiteral("папка найдена, прямая запись запрещена системой");
    return QStringLiteral("папка найдена, нет доступа на запись");
}

bool is_android()
{
    // Follows the device facts, while resolve() follows the build, so this can be true while paths
    // still go to the fake storage.
    return DeviceInfo::current().is_android();
}

QString resolve(const QString& path)
{
    // Decided by the build, not by the device facts: a desktop build that is
    // told it runs on a headset (tests do) still never touches the real /sdcard.
#ifdef Q_OS_ANDROID
    return path;
#endif
    // "/sdcard" alone or followed by a separator; "/sdcardfoo" is some other path.
    if (path == STORAGE_ROOT || path.startsWith(STORAGE_ROOT + QLatin1Char('/'))) {
        // Only the root is cut off, its slash stays: "/sdcard/ModData" becomes base +
        // "/fake_storage" + "/ModData".
        const QString base = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        return base + QStringLiteral("/fake_storage") + path.mid(STORAGE_ROOT.size());
    }
    return path;
}

QString shown_path(const QString& path)
{
    return resolve(path);
}

QString app_external_dir()
{
    return QStringLiteral("/sdcard/Android/data/%1/files").arg(APP_PACKAGE);
}

QString inbox_dir()
{
    return app_external_dir() + QStringLiteral("/Tundrel/inbox");
}

QString cache_dir()
{
    return app_external_dir() + QStringLiteral("/Tundrel/cache");
}

QString beatsaver_temp_dir()
{
    return cache_dir() + QStringLiteral("/tmp");
}

QString relative_to_storage(const QString& path)
{
    // With the slash in the prefix, "/sdcard/SongBeater/CustomSongs" gives
    // "SongBeater/CustomSongs"; the bare root and paths outside the storage give an empty string.
    const QString prefix = STORAGE_ROOT + QLatin1Char('/');
    return path.startsWith(prefix) ? path.mid(prefix.size()) : QString();
}

QString inbox_dir_rel()
{
    return relative_to_storage(inbox_dir());
}

bool dir_exists(const QString& path)
{
    return !path.isEmpty() && QFileInfo(resolve(path)).isDir();
}

bool ensure_dir(const QString& path)
{
    if (path.isEmpty())
        return false;
    const QString real = resolve(path);
    if (QFileInfo(real).isDir())
        return true;
    // mkpath also creates missing parents; the second look at the disk makes true mean that a
    // directory is really there.
    return QDir().mkpath(real) && QFileInfo(real).isDir();
}

bool is_writable(const QString& path)
{
    if (path.isEmpty())
        return false;
    const QString real = resolve(path);
    if (!QFileInfo(real).isDir())
        return false;
    // Access is found out by actually opening a file for writing, not by reading permission bits.
    // The probe is removed afterwards, so its name must stay one that no real file in these
    // folders uses.
    QFile probe(QDir(real).filePath(WRITE_TEST_FILE));
    if (!probe.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    probe.write("ok");
    probe.close();
    probe.remove();
    return true;
}

bool can_write_or_create(const QString& path)
{
    if (path.isEmpty())
        return false;
    // A missing folder is created along with its parents and remains, even if the write probe then
    // fails.
    if (!dir_exists(path) && !ensure_dir(path))
        return false;
    return is_writable(path);
}

QStringList list_subdirs(const QString& path, int limit)
{
    QStringList names;
    // The limit is tested only after a name is appended, so zero or less has to be turned away
    // here or one name would slip through.
    if (path.isEmpty() || limit <= 0)
        return names;
    const QString real = resolve(path);
    if (!QFileInfo(real).isDir())
        return names;
    // The iterator does not sort, so when the limit cuts the list short, which names are returned
    // depends on the file system.
    QDirIterator it(real, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    while (it.hasNext()) {
        it.next();
        const QString name = it.fileName();
        // Skipped before the append, so dot folders do not use up the limit.
        if (name.startsWith(QLatin1Char('.')))
            continue;
        names.append(name);
        if (names.size() >= limit)
            break;
    }
    return names;
}

QStringList inbox_maps(int limit)
{
    return list_subdirs(inbox_dir(), limit);
}

bool has_all_files_access()
{
    // Off Android there is no such permission to hold, so callers can go ahead without a special
    // case.
    if (!is_android())
        return true;
    return DeviceInfo::current().granted_permissions().contains(ALL_FILES_PERMISSION);
}

void request_all_files_access()
{
    if (!is_android())
        return;
    // Nothing is returned about the outcome; has_all_files_access() has to be asked again later.
    DeviceInfo::current().request_permission(ALL_FILES_PERMISSION);
}

QString permission_text()
{
    if (!is_android())
        return QStringLiteral("Не Android: проверка прав не требуется");
    if (has_all_files_access())
        return QStringLiteral("Доступ ко всем файлам: разрешён");
    return QStringLiteral("Доступ ко всем файлам: нет — карты в Beat Saber записать не получится");
}

// The first candidate folder that exists becomes the target's path.
static void take_first_existing(Target& t)
{
    // List order is preference order. If no candidate exists, path stays empty and exists false,
    // and the caller fills in a default path.
    for (const QString& candidate : std::as_const(t.candidates)) {
        if (dir_exists(candidate)) {
            t.path = candidate;
            t.exists = true;
            return;
        }
    }
}

TargetPtr detect_beat_saber()
{
    auto t = std::make_shared<Target>();
    t->id = TARGET_BEAT_SABER;
    t->label = QStringLiteral("Beat Saber");
    t->candidates = {BEAT_SABER_LEVELS, BEAT_SABER_LEVELS_LEGACY, BEAT_SABER_ALT_LEVELS};
    take_first_existing(*t);
    if (!t->exists) {
        t->path = BEAT_SABER_LEVELS;
        if (dir_exists(MOD_DATA_ROOT))
            t->note = QStringLiteral("Beat Saber модифицирован, но папка SongCore ещё не создана");
        else if (dir_exists(ANDROID_DATA + BEAT_SABER_PACKAGE))
            t->note = QStringLiteral(
                "Beat Saber установлен, но модов (SongCore/MBF) нет — кастомные уровни игра не увидит");
        else
            t->note = QStringLiteral("Beat Saber не найден на устройстве");
        // Has to come after the notes are chosen: creating the levels folder also creates
        // MOD_DATA_ROOT above it, which would make the first check true on a device without mods.
        t->writable = can_write_or_create(t->path);
        return t;
    }
    t->writable = is_writable(t->path) || can_write_or_create(t->path);
    if (!t->writable)
        t->note = QStringLiteral("нет доступа на запись (нужно право «Доступ ко всем файлам»)");
    return t;
}

TargetPtr detect_song_beater()
{
    auto t = std::make_shared<Target>();
    t->id = TARGET_SONG_BEATER;
    t->label = QStringLiteral("Song Beater");
    t->candidates = {SONG_BEATER_DIR, SONG_BEATER_DIR_ALT, SONG_BEATER_SHARED};
    take_first_existing(*t);
    if (!t->exists) {
        t->path = SONG_BEATER_DIR;
        // If the package folder is missing too, the note stays empty and status_text() falls back
        // to its "not found" wording.
        if (dir_exists(ANDROID_DATA + SONG_BEATER_PACKAGE))
            t->note = QStringLiteral("Song Beater установлен, папка CustomSongs пока не создана игрой");
    }
    // Unlike the Beat Saber detection, this one never creates the folder; a missing one is simply
    // not writable.
    t->writable = t->exists && is_writable(t->path);
    t->direct_write_blocked = t->exists && !t->writable;
    if (t->direct_write_blocked)
        t->note = QStringLiteral("Android запрещает сторонним приложениям писать в Android/data другой игры");
    return t;
}

QList<TargetPtr> detect_all()
{
    return {detect_beat_saber(), detect_song_beater()};
}

TargetPtr target_for(const QString& id)
{
    // Each call runs the whole detection again, write probe included, and returns a new Target.
    if (id == TARGET_BEAT_SABER)
        return detect_beat_saber();
    if (id == TARGET_SONG_BEATER)
        return detect_song_beater();
    return nullptr;
}

QString song_beater_adb_command()
{
    // Paths stay in the headset's form because the command runs in the device's shell. The "/."
    // copies what the inbox contains, not the inbox folder itself.
    return QStringLiteral("adb shell cp -r %1/. %2/").arg(inbox_dir(), SONG_BEATER_DIR);
}

QString file_manager_hint()
{
    return QStringLiteral("1) «Открыть папку с картами» → выдели папки карт → «Копировать». "
                          "2) «Открыть папку Song Beater» → «Вставить». Song Beater увидит карты сразу.");
}

}  // namespace QuestPaths
