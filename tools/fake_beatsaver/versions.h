#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include "catalogue.h"

// Earlier versions of some maps of the catalogue, as BeatSaver keeps them:
// every EVERY-th map (from OFFSET on) had a version before the published
// one. Looking an earlier version's hash up gives the map as it is now (its
// published version first), and the earlier archive is still served, so an
// installed old version can be found out and updated.
class Versions {
public:
    static constexpr int EVERY = 10;
    static constexpr int OFFSET = 2;

    struct Old {
        QString hash;      // lower case
        int map = -1;      // index into the catalogue's maps
        QString song;      // the song name the old Info.dat carries
        QStringList files; // its difficulty files
        QJsonObject doc;   // the map as it was while this version was published
    };

    Versions(const Catalogue& catalogue, const QString& base);

    const Old* by_hash(const QString& hash) const;
    QList<const Old*> of_map(const QString& id) const;
    const QList<Old>& all() const { return _old; }
    QByteArray archive(const Old& old) const;

    // The answer of /maps/hash/{hash} or /maps/hash/{a,b,…}: one hash gives
    // the map (404 when unknown); several give an object keyed by each hash
    // asked (lower case), null for one BeatSaver does not know. At most
    // `limit` hashes are read.
    QByteArray hash_answer(const QString& segment, int* status, int limit = 50) const;

private:
    const Catalogue& _catalogue;
    QList<Old> _old;
    QHash<QString, int> _by_hash;
};
