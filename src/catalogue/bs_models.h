#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <utility>

// Records of BeatSaver data. from_dict never fails: a missing or mistyped
// member takes the field's default. Text members take any value in its text
// form (null counts as missing); integer and real members also accept
// numeric text, through Json::integer_of and Json::number_of.
namespace BSModels {

struct Diff;
struct Version;
struct Stats;
struct Metadata;
struct Uploader;
struct User;
struct Map;
struct SearchPage;

using DiffPtr = std::shared_ptr<Diff>;
using VersionPtr = std::shared_ptr<Version>;
using StatsPtr = std::shared_ptr<Stats>;
using MetadataPtr = std::shared_ptr<Metadata>;
using UploaderPtr = std::shared_ptr<Uploader>;
using UserPtr = std::shared_ptr<User>;
using MapPtr = std::shared_ptr<Map>;
using SearchPagePtr = std::shared_ptr<SearchPage>;

// Mods a difficulty may need, in the order they are shown.
enum class Mod { Chroma, Noodle, MappingExtensions, Cinema, Vivify };

struct Diff {
    QString characteristic = QStringLiteral("Standard");
    QString difficulty;
    double njs = 0.0;
    double offset = 0.0;
    qint64 notes = 0;
    qint64 bombs = 0;
    qint64 obstacles = 0;
    double nps = 0.0;
    double length = 0.0;
    qint64 events = 0;
    bool chroma = false;
    bool me = false;
    bool ne = false;
    bool cinema = false;
    bool vivify = false;
    double seconds = 0.0;
    double stars = 0.0;     // ScoreSaber
    double bl_stars = 0.0;  // BeatLeader ("blStars")
    qint64 max_score = 0;
    QString environment;

    static DiffPtr from_dict(const QJsonObject& d);
    QJsonObject to_dict() const;
    bool needs(Mod mod) const;
    bool operator==(const Diff&) const = default;
};

struct Version {
    QString hash;
    QString key;
    QString state;
    QString created_at;
    qint64 sage_score = 0;
    QString download_url;
    QString cover_url;
    QString preview_url;
    QList<DiffPtr> diffs;

    static VersionPtr from_dict(const QJsonObject& d);
    QJsonObject to_dict() const;
    QStringList difficulty_names() const;
    // By value, the difficulties too.
    bool operator==(const Version& other) const;
};

struct Stats {
    qint64 plays = 0;
    qint64 downloads = 0;
    qint64 upvotes = 0;
    qint64 downvotes = 0;
    double score = 0.0;
    qint64 reviews = 0;
    QString sentiment;

    static StatsPtr from_dict(const QJsonObject& d);
    QJsonObject to_dict() const;
    double rating_percent() const;
    bool operator==(const Stats&) const = default;
};

struct Metadata {
    double bpm = 0.0;
    qint64 duration = 0;
    QString song_name;
    QString song_sub_name;
    QString song_author_name;
    QString level_author_name;

    static MetadataPtr from_dict(const QJsonObject& d);
    QJsonObject to_dict() const;
    QString duration_text() const;
    bool operator==(const Metadata&) const = default;
};

// The account members an uploader and a profile have alike, read alike.
struct Account {
    qint64 id = 0;
    QString name;
    QString hash;
    QString avatar;
    QString type;
    bool admin = false;
    bool curator = false;
    bool senior_curator = false;
    bool verified_mapper = false;
    QString playlist_url;

    void read_account(const QJsonObject& d);
    QJsonObject account_dict() const;
    bool operator==(const Account&) const = default;
};

struct Uploader : Account {
    static UploaderPtr from_dict(const QJsonObject& d);
};

struct User : Account {
    QString description;
    QJsonObject stats;
    QJsonObject follow_data;

    static UserPtr from_dict(const QJsonObject& d);
    qint64 total_maps() const;
    qint64 total_upvotes() const;
    qint64 total_downvotes() const;
    double avg_score() const;
    qint64 followers() const;
    bool is_verified() const;
};

struct Map {
    QString id;
    QString name;
    QString description;
    UploaderPtr uploader;
    MetadataPtr metadata;
    StatsPtr stats;
    QList<VersionPtr> versions;
    QStringList tags;
    QString uploaded;
    QString created_at;
    QString updated_at;
    QString last_published_at;
    bool automapper = false;
    bool ranked = false;
    bool qualified = false;
    bool bookmarked = false;
    bool bl_ranked = false;
    bool bl_qualified = false;
    QString declared_ai;
    QString curated_at;    // "curatedAt": set once a curator picked the map
    QString curator_name;  // "name" of the "curator" object

    static MapPtr from_dict(const QJsonObject& d);
    // The map in BeatSaver's JSON: every member from_dict() reads, so that a
    // map written out (a bookmark, an import) reads back the same. A list
    // holds thousands of maps, so the document they came from is not kept.
    QJsonObject to_dict() const;
    // By value, every part too.
    bool operator==(const Map& other) const;

    VersionPtr latest_version() const;
    QString preview_url() const;
    QString cover_url() const;
    QString download_url() const;
    QString hash() const;
    QStringList difficulty_names() const;
    QList<DiffPtr> note_diffs() const;
    qint64 note_count() const;
    QString notes_text() const;
    qint64 duration_seconds() const;
    double npm() const;
    QString npm_text() const;
    bool has_difficulty(const QString& label) const;
    qint64 votes() const;
    double rating_score() const;
    double ranked_stars() const;
    // The same rule for BeatLeader's stars.
    double bl_stars() const;
    bool is_curated() const { return !curated_at.isEmpty(); }
    // The mods any difficulty of the first version needs, in Mod order.
    QList<Mod> mods() const;
    bool needs(Mod mod) const;
    // Lowest and highest note jump speed of the playable difficulties (0, 0 without).
    std::pair<double, double> njs_range() const;
    // Most walls and most bombs of one playable difficulty.
    qint64 max_obstacles() const;
    qint64 max_bombs() const;
    QString uploaded_date() const;

    // The compact form a map is stored in when only its list-row facts are
    // needed again. Members come out sorted by name, as everywhere in JSON.
    static QJsonObject slim(const QJsonObject& raw);
    static double diff_npm(const Diff* diff);
};

struct SearchPage {
    QList<MapPtr> docs;
    qint64 total = 0;
    qint64 pages = 0;
    // A query that names a map key ("25f", "!bsr 25f", a map's address) is
    // answered with that map's id instead of a list.
    QString redirect;

    static SearchPagePtr from_dict(const QJsonObject& d);
};

}  // namespace BSModels
