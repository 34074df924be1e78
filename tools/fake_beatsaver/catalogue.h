#pragma once

#include <QColor>
#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

// The generated, deterministic content of the fake BeatSaver: maps with Latin
// and Cyrillic names, their mappers, and the facts the media are made from.
// The same count and seed always give the same catalogue.
class Catalogue {
public:
    static constexpr int DEFAULT_MAPS = 300;
    static constexpr quint32 DEFAULT_SEED = 20240917;
    static constexpr int USERS = 24;
    // Every PROLIFIC_EVERY-th map (and the one after it) goes to the first
    // (and second) mapper.
    static constexpr int PROLIFIC_EVERY = 6;

    struct Map {
        int index = 0;
        QString id;
        QString hash;  // lower-case SHA-1 of the archive's map files, as BeatSaver computes it
        QString name;
        QString song;
        QString author;
        qint64 uploader_id = 0;
        QDateTime uploaded;
        qint64 plays = 0;
        double score = 0.0;
        QStringList difficulties;  // Easy … ExpertPlus, in that order
        // Facts the server's filters look at, derived from the index.
        bool automapper = false;
        bool curated = false;
        bool verified = false;  // the uploader is a verified mapper
        bool ranked = false;    // on ScoreSaber
        bool bl_ranked = false; // on BeatLeader
        int duration = 0;       // seconds
        double min_nps = 0.0;
        double max_nps = 0.0;
        QStringList mods;             // "chroma", "noodle", "me", "cinema", "vivify"
        QStringList characteristics;  // of its difficulties, each once
        QColor color;              // of the cover
        QString cover_format;      // "png", "jpg" or "webp"
        QJsonObject doc;           // the map document, URLs pointing at base
    };

    struct User {
        qint64 id = 0;
        QString name;
        QJsonObject doc;
    };

    // base: the address the documents' URLs point at ("http://127.0.0.1:PORT").
    Catalogue(const QString& base, int count = DEFAULT_MAPS, quint32 seed = DEFAULT_SEED);

    const QList<Map>& maps() const { return _maps; }
    const QList<User>& users() const { return _users; }

    const Map* by_id(const QString& id) const;
    const Map* by_hash(const QString& hash) const;
    const User* user_by_id(qint64 id) const;
    const User* user_by_name(const QString& name) const;

    // Newest first.
    QList<const Map*> latest() const;
    // Most played first.
    QList<const Map*> most_played() const;
    QList<const Map*> by_uploader(qint64 id) const;
    // Every map whose texts hold all words of the query (case-insensitive);
    // "Relevance" ranks hits in the song name first, "Latest", "Rating",
    // "Curated" and "Duration" sort by date, score, curation date and length.
    // An empty query matches every map.
    QList<const Map*> search(const QString& query, const QString& order) const;

    // The files inside a map's archive.
    QStringList difficulty_files(const Map& map) const;

private:
    void _fill_user_stats();

    QList<Map> _maps;
    QList<User> _users;
    QHash<QString, int> _by_id;
    QHash<QString, int> _by_hash;
};
