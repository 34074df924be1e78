#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

// Real ZIP archives of Beat Saber maps for tests, written with libzip.
namespace MapArchive {

struct Entry {
    QString name;  // path inside the archive; a trailing "/" makes a folder entry
    QByteArray data;
    bool symlink = false;  // stored as a Unix link whose target is data
};

// A small map in the older Info.dat schema: Info.dat naming one difficulty
// file per name given (in that order) and those files. Difficulty file names
// are written into Info.dat as given, the files themselves under file_names
// when given (to test case differences).
QList<Entry> synthetic_map(const QString& song, const QStringList& difficulties = {QStringLiteral("Expert.dat")},
                           const QStringList& file_names = {});

// Every file of a map folder, read in binary, sorted by name.
QList<Entry> read_folder(const QString& folder);

// The map hash as BeatSaver computes it (SHA-1 of Info.dat and the files it
// names, older schema), in lower case like the API gives it. Files Info.dat
// names but the entries lack are left out.
QString beatsaver_hash(const QList<Entry>& files);

// Puts every entry under one top folder ("Top/...") when top is not empty.
QList<Entry> under(const QString& top, const QList<Entry>& entries);

// A stored (uncompressed) archive written by hand, whose central directory
// may declare sizes other than the real ones: declared maps an entry name to
// the uncompressed size its headers claim (ZIP64 fields when it needs them).
QByteArray zip_with_declared_sizes(const QList<Entry>& entries, const QHash<QString, quint64>& declared);

// The archive bytes; empty on failure.
QByteArray zip_bytes(const QList<Entry>& entries);
bool write_zip(const QString& path, const QList<Entry>& entries);

}  // namespace MapArchive
