#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <memory>

class CredentialStore;

// The user's persisted settings, an INI-style "settings.cfg" in the app data
// folder. The session cookie lives in the credential store, never in the file.
class AppSettings {
public:
    static constexpr int DEFAULT_CONCURRENCY = 2;
    // The interface size the user chose, in percent of the window's own.
    static constexpr int UI_SCALE_MIN = 80;
    static constexpr int UI_SCALE_MAX = 150;
    static QString PATH();  // settings.cfg in the app data folder

    // Without a store the cookie is kept in memory only.
    explicit AppSettings(std::shared_ptr<CredentialStore> credentials = {}, QString path = {});

    QString beat_saber_dir;
    QString song_beater_dir;
    bool auto_detect_dirs = true;
    bool extract_zip = true;
    bool overwrite_existing = false;
    int download_concurrency = DEFAULT_CONCURRENCY;
    bool dirs_autodetected = false;
    double preview_volume_db = 0.0;
    QString last_search_query;
    QString layout_mode = QStringLiteral("auto");
    bool follow_device = true;
    QStringList difficulty_filter;
    // The search tab's sort order of a text search, its server-side filters
    // (read and written by the catalogue) and whether their panel is open.
    QString search_order = QStringLiteral("Relevance");
    QJsonObject search_filters;
    bool search_filters_open = false;
    int ui_scale_percent = 100;
    int import_match_percent = 85;
    QString session_cookie;

    void load_from_disk();
    // True on success; a failed write leaves the file and the fields as they were.
    bool save_to_disk();

    bool has_target(const QString& target) const;
    QString target_dir(const QString& target) const;
    void set_target_dir(const QString& target, const QString& path);
    static QString target_label(const QString& target);

    // The cookie as it may be stored and sent: control characters (CR, LF,
    // NUL, the rest of C0, DEL) removed and surrounding blanks trimmed, so a
    // pasted value can never add a header line.
    static QString clean_cookie(const QString& cookie);

    QString path() const { return _path; }
    // Whether the stored cookie outlives this run (false when no protected
    // storage answers and it is kept in memory only).
    bool keeps_cookie_across_runs() const;
    // The file of its own that holds the cookie when no protected storage
    // answers (empty while it is in protected storage or in memory).
    QString cookie_file() const;
    // A settings file bigger than this is taken for damaged.
    static constexpr qint64 MAX_FILE_BYTES = 1 << 20;

private:
    QString _path;
    std::shared_ptr<CredentialStore> _credentials;
    bool _legacy_cookie = false;  // an "auth" section was read and awaits its move
    QString _stored_cookie;       // what the credential store holds, to skip redundant writes
    bool _damaged = false;        // the file could not be read: kept aside before the first save
};
using AppSettingsPtr = std::shared_ptr<AppSettings>;
