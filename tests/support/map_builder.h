#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

// Builders of BeatSaver JSON documents for tests. Every builder starts from a
// realistic document (the shape the API sends) and each setter changes one
// fact, so a test states only what it is about:
//
//   const QJsonObject doc = MapBuilder::MapDoc("1a2b3")
//       .song("Ringed Genesis", "Edelritter")
//       .diffs({MapBuilder::DiffDoc("Expert").notes(747),
//               MapBuilder::DiffDoc("ExpertPlus", "Lawless")})
//       .json();
//
// set()/remove() reach any member with any shape, for hostile input.
namespace MapBuilder {

// One difficulty of a version. Default notes grow with the difficulty name
// (Easy 200 … ExpertPlus 900) over a 120-second song at 120 BPM.
class DiffDoc {
public:
    explicit DiffDoc(const QString& difficulty = QStringLiteral("Expert"),
                     const QString& characteristic = QStringLiteral("Standard"));

    DiffDoc& difficulty(const QString& value);
    DiffDoc& characteristic(const QString& value);
    DiffDoc& notes(qint64 value);
    DiffDoc& nps(double value);
    DiffDoc& seconds(double value);
    DiffDoc& length(double value);
    DiffDoc& njs(double value);
    DiffDoc& stars(double value);  // 0 removes the member, as the server does
    DiffDoc& set(const QString& key, const QJsonValue& value);
    DiffDoc& remove(const QString& key);

    QJsonObject json() const { return m_doc; }
    operator QJsonObject() const { return m_doc; }

private:
    QJsonObject m_doc;
};

// One map with one published version. The version hash is derived from the
// id (so distinct ids give distinct hashes) and the URLs follow the hash.
class MapDoc {
public:
    explicit MapDoc(const QString& id = QStringLiteral("3a7f1"));

    MapDoc& id(const QString& value);
    MapDoc& name(const QString& value);
    MapDoc& description(const QString& value);
    MapDoc& song(const QString& song_name, const QString& song_author = {});
    MapDoc& sub_name(const QString& value);
    MapDoc& level_author(const QString& value);
    MapDoc& bpm(double value);
    MapDoc& duration(qint64 seconds);
    MapDoc& uploader(qint64 id, const QString& name);
    MapDoc& stats(qint64 plays, qint64 downloads, qint64 upvotes, qint64 downvotes, double score);
    MapDoc& uploaded(const QString& value);  // also the version's and the other dates
    MapDoc& ranked(bool value = true);
    MapDoc& qualified(bool value = true);
    MapDoc& automapper(bool value = true);
    MapDoc& tags(const QStringList& value);
    MapDoc& hash(const QString& value);  // URLs follow unless set_version() changed them
    MapDoc& diffs(const QList<DiffDoc>& value);  // replaces the default difficulties
    MapDoc& add_diff(const DiffDoc& value);
    MapDoc& no_versions();  // "versions": []
    MapDoc& extra_version(const QJsonObject& version);  // appended after the first

    // Raw overrides, applied last: any member, any JSON shape.
    MapDoc& set(const QString& key, const QJsonValue& value);
    MapDoc& remove(const QString& key);
    MapDoc& set_metadata(const QString& key, const QJsonValue& value);
    MapDoc& set_stats(const QString& key, const QJsonValue& value);
    MapDoc& set_uploader(const QString& key, const QJsonValue& value);
    MapDoc& set_version(const QString& key, const QJsonValue& value);

    QJsonObject json() const;
    operator QJsonObject() const { return json(); }

private:
    QJsonObject m_map;
    QJsonObject m_metadata;
    QJsonObject m_stats;
    QJsonObject m_uploader;
    QJsonObject m_version;  // without hash, URLs and diffs
    QString m_hash;
    QList<QJsonObject> m_diffs;
    QList<QJsonObject> m_extra_versions;
    bool m_has_version = true;
    QJsonObject m_overrides;
    QStringList m_removed;
};

// A mapper's profile as /users/id/{id} answers it.
class UserDoc {
public:
    explicit UserDoc(qint64 id = 4284, const QString& name = QStringLiteral("kival_mapper"));

    UserDoc& name(const QString& value);
    UserDoc& description(const QString& value);
    UserDoc& totals(qint64 maps, qint64 upvotes, qint64 downvotes, double avg_score);
    UserDoc& followers(qint64 value);
    UserDoc& verified(bool value = true);
    UserDoc& set(const QString& key, const QJsonValue& value);
    UserDoc& set_stats(const QString& key, const QJsonValue& value);
    UserDoc& set_follow(const QString& key, const QJsonValue& value);

    QJsonObject json() const;
    operator QJsonObject() const { return json(); }

private:
    QJsonObject m_user;
    QJsonObject m_stats;
    QJsonObject m_follow;
};

// The BeatSaver map key of the n-th test map (hexadecimal, like real keys).
QString map_id(int n);

// Maps with ids map_id(first) … map_id(first + count - 1) and song names
// "Song <n>" by "Artist <n>".
QList<QJsonObject> maps(int count, int first = 0);

// A search answer {docs, info{total, pages}}. A negative total means the number
// of docs; negative pages mean total split into pages of 20.
QJsonObject search_page(const QList<QJsonObject>& docs, qint64 total = -1, qint64 pages = -1);

}  // namespace MapBuilder
