#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

// Where the two games look for custom maps on the headset, where the
// application keeps its own folders, and how the storage permission stands.
// Nothing is cached: every question goes to the disk again. Paths are kept in
// the headset's form ("/sdcard/..."); off Android resolve() maps them into
// "fake_storage" inside the app data folder.
namespace QuestPaths {

inline const QString BEAT_SABER_PACKAGE = QStringLiteral("com.beatgames.beatsaber");
inline const QString SONG_BEATER_PACKAGE = QStringLiteral("com.Playito.SongBeater");
inline const QString MOD_DATA_ROOT = QStringLiteral("/sdcard/ModData/") + BEAT_SABER_PACKAGE;
inline const QString BEAT_SABER_LEVELS = MOD_DATA_ROOT + QStringLiteral("/Mods/SongCore/CustomLevels");
inline const QString BEAT_SABER_LEVELS_LEGACY = MOD_DATA_ROOT + QStringLiteral("/Mods/SongLoader/CustomLevels");
inline const QString BEAT_SABER_ALT_LEVELS =
    QStringLiteral("/sdcard/Android/data/") + BEAT_SABER_PACKAGE + QStringLiteral("/files/Mods/SongCore/CustomLevels");
inline const QString SONG_BEATER_DIR =
    QStringLiteral("/sdcard/Android/data/") + SONG_BEATER_PACKAGE + QStringLiteral("/CustomSongs");
inline const QString SONG_BEATER_DIR_ALT =
    QStringLiteral("/sdcard/Android/data/") + SONG_BEATER_PACKAGE + QStringLiteral("/files/CustomSongs");
inline const QString SONG_BEATER_SHARED = QStringLiteral("/sdcard/SongBeater/CustomSongs");
inline const QString ALL_FILES_PERMISSION = QStringLiteral("android.permission.MANAGE_EXTERNAL_STORAGE");
inline const QString WRITE_TEST_FILE = QStringLiteral(".tundrel_write_test");
inline const QString APP_PACKAGE = QStringLiteral("com.morvane.tundrel");
inline const QString TARGET_BEAT_SABER = QStringLiteral("beat_saber");
inline const QString TARGET_SONG_BEATER = QStringLiteral("song_beater");

// The outcome of one detection of a game's folder.
struct Target {
    QString id;
    QString label;
    QString path;
    QStringList candidates;
    bool exists = false;
    bool writable = false;
    bool direct_write_blocked = false;
    QString note;

    bool is_usable() const { return exists && writable; }
    QString status_text() const;
};
using TargetPtr = std::shared_ptr<Target>;

bool is_android();
QString resolve(const QString& path);
// A folder as the user should read it: the headset's own form on the
// headset, the real folder anywhere else (never a "/sdcard" that does not
// exist there).
QString shown_path(const QString& path);

QString app_external_dir();
QString inbox_dir();
QString cache_dir();
QString beatsaver_temp_dir();
QString inbox_dir_rel();
QString relative_to_storage(const QString& path);

bool dir_exists(const QString& path);
bool ensure_dir(const QString& path);
bool is_writable(const QString& path);
bool can_write_or_create(const QString& path);
QStringList list_subdirs(const QString& path, int limit = 20);
QStringList inbox_maps(int limit = 500);

bool has_all_files_access();
void request_all_files_access();
QString permission_text();

TargetPtr detect_beat_saber();
TargetPtr detect_song_beater();
QList<TargetPtr> detect_all();
// Null for any id but the two games ("inbox" included).
TargetPtr target_for(const QString& id);

QString song_beater_adb_command();
QString file_manager_hint();

}  // namespace QuestPaths
