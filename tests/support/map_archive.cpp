/*
 * Builds maps as lists of in-memory entries and packs them into ZIP archives in two ways.
 * write_zip() and zip_bytes() go through libzip and give consistent archives, while
 * zip_with_declared_sizes() writes the records itself so that its headers can claim a size the
 * data does not have. synthetic_map() and read_folder() produce entry lists, under() renames them
 * and beatsaver_hash() digests them. The hash reads the same Info.dat keys that synthetic_map()
 * writes, so the two have to change together.
 */
#include "support/map_archive.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>

#include <zip.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "net/json.h"

namespace MapArchive {

namespace {

// Returns a pointer into the given list, valid only while that list lives unchanged, or null. The
// first match wins when two names differ only in case.
const Entry* find_ci(const QList<Entry>& files, const QString& name)
{
    for (const Entry& e : files)
        if (e.name.compare(name, Qt::CaseInsensitive) == 0)
            return &e;
    return nullptr;
}

// The CRC-32 of the ZIP format, one bit at a time. 0u - (crc & 1u) is all ones or zero, so the
// polynomial is applied only when the lowest bit is set. The cast to quint8 keeps bytes above 0x7F
// from being sign-extended. Empty data gives 0.
quint32 crc32_of(const QByteArray& data)
{
    quint32 crc = 0xFFFFFFFFu;
    for (const char byte : data) {
        crc ^= quint8(byte);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Low byte first, as ZIP wants its numbers. put32() and put64() build on this order: 0x04034b50
// comes out as 50 4b 03 04.
void put16(QByteArray& out, quint32 value)
{
    out.append(char(value & 0xFF));
    out.append(char((value >> 8) & 0xFF));
}

void put32(QByteArray& out, quint32 value)
{
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

void put64(QByteArray& out, quint64 value)
{
    put32(out, quint32(value & 0xFFFFFFFFu));
    put32(out, quint32(value >> 32));
}

}  // namespace

// Local headers and data go straight to out while the matching central entries gather in a second
// buffer, which is appended behind them before the end record. Offsets are 32 bits and the entry
// count 16 bits there, so the real content has to stay within those ranges; just the claimed sizes
// may go beyond.
QByteArray zip_with_declared_sizes(const QList<Entry>& entries, const QHash<QString, quint64>& declared)
{
    QByteArray out;
    QByteArray central;
    for (const Entry& e : entries) {
        const QByteArray name = e.name.toUtf8();
        const quint64 size = declared.value(e.name, quint64(e.data.size()));
        // 0xFFFFFFFF itself marks a size as moved to the ZIP64 field, hence >=. An entry of 10
        // bytes declared as 5368709120 gets that marker in both 32-bit size fields, and the extra
        // field carries 5368709120 and then 10.
        const bool zip64 = size >= 0xFFFFFFFFu;
        QByteArray extra;
        if (zip64) {
            put16(extra, 0x0001);
            // Length of the two 64-bit values that follow, without this 4-byte prefix. The
            // uncompressed size has to come before the compressed one.
            put16(extra, 16);
            put64(extra, size);
            put64(extra, quint64(e.data.size()));
        }
        // Taken before the local header is appended, since the central entry must point at the
        // start of that header.
        const quint32 offset = quint32(out.size());
        const quint32 crc = crc32_of(e.data);
        // Local header.
        put32(out, 0x04034b50);
        put16(out, zip64 ? 45 : 20);
        put16(out, 0x0800);  // UTF-8 names
        put16(out, 0);       // stored
        put16(out, 0);
        put16(out, 0x21);
        put32(out, crc);
        // The compressed size stays the real one even when the claim differs, so a reader still
        // finds the next record. The claim goes only into the uncompressed size.
        put32(out, zip64 ? 0xFFFFFFFFu : quint32(e.data.size()));
        put32(out, zip64 ? 0xFFFFFFFFu : quint32(size));
        put16(out, quint32(name.size()));
        put16(out, quint32(extra.size()));
        out += name + extra + e.data;
        // Central directory entry.
        put32(central, 0x02014b50);
        put16(central, 0x031e);
        put16(central, zip64 ? 45 : 20);
        put16(central, 0x0800);
        put16(central, 0);
        put16(central, 0);
        put16(central, 0x21);
        put32(central, crc);
        put32(central, zip64 ? 0xFFFFFFFFu : quint32(e.data.size()));
        put32(central, zip64 ? 0xFFFFFFFFu : quint32(size));
        put16(central, quint32(name.size()));
        put16(central, quint32(extra.size()));
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        // The Unix mode belongs in the upper 16 bits, the same place write_zip() uses for links.
        put32(central, 0100644u << 16);
        put32(central, offset);
        central += name + extra;
    }
    const quint32 central_at = quint32(out.size());
    out += central;
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, quint32(entries.size()));
    put16(out, quint32(entries.size()));
    put32(out, quint32(central.size()));
    put32(out, central_at);
    put16(out, 0);
    return out;
}

QList<Entry> synthetic_map(const QString& song, const QStringList& difficulties, const QStringList& file_names)
{
    QJsonArray beatmaps;
    QList<Entry> files;
    for (qsizetype i = 0; i < difficulties.size(); ++i) {
        const QString listed = difficulties.at(i);
        // The name shown is the file name up to its first dot, "Expert" for "Expert.dat", and the
        // ranks run 1, 3, 5 in list order.
        beatmaps.append(QJsonObject{{QStringLiteral("_difficulty"), QFileInfo(listed).baseName()},
                                    {QStringLiteral("_difficultyRank"), int(i) * 2 + 1},
                                    {QStringLiteral("_beatmapFilename"), listed},
                                    {QStringLiteral("_noteJumpMovementSpeed"), 16}});
        // A file_names list shorter than difficulties is fine: the remaining files keep the name
        // listed in Info.dat.
        const QString stored = i < file_names.size() ? file_names.at(i) : listed;
        const QJsonObject notes{{QStringLiteral("_version"), QStringLiteral("2.0.0")},
                                {QStringLiteral("_notes"), QJsonArray{QJsonObject{{QStringLiteral("_time"), int(i) + 1},
                                                                                  {QStringLiteral("_lineIndex"), 1},
                                                                                  {QStringLiteral("_type"), 0}}}}};
        files.append({stored, Json::pretty(notes)});
    }
    const QJsonObject info{
        {QStringLiteral("_version"), QStringLiteral("2.0.0")},
        {QStringLiteral("_songName"), song},
        {QStringLiteral("_songAuthorName"), QStringLiteral("Tester")},
        {QStringLiteral("_beatsPerMinute"), 120},
        {QStringLiteral("_songFilename"), QStringLiteral("song.egg")},
        {QStringLiteral("_difficultyBeatmapSets"),
         QJsonArray{QJsonObject{{QStringLiteral("_beatmapCharacteristicName"), QStringLiteral("Standard")},
                                {QStringLiteral("_difficultyBeatmaps"), beatmaps}}}}};
    files.prepend({QStringLiteral("Info.dat"), Json::pretty(info)});
    files.append({QStringLiteral("song.egg"), QByteArray("OggS fake audio of ") + song.toUtf8()});
    return files;
}

QList<Entry> read_folder(const QString& folder)
{
    QList<Entry> files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    QStringList paths;
    while (it.hasNext())
        paths.append(it.next());
    // The iterator promises no order, so sorting keeps the entry list the same from run to run.
    // Files that can not be opened are skipped without notice below.
    paths.sort();
    const QDir base(folder);
    for (const QString& path : paths) {
        QFile f(path);
        if (f.open(QIODevice::ReadOnly))
            files.append({base.relativeFilePath(path), f.readAll()});
    }
    return files;
}

// Digests the raw bytes of Info.dat, so mere reformatting changes the result, then the difficulty
// files in the order Info.dat lists them; a file listed twice counts twice. Names are compared
// whole, so entries that went through under() with a top folder have no "Info.dat" and give an
// empty string.
QString beatsaver_hash(const QList<Entry>& files)
{
    const Entry* info = find_ci(files, QStringLiteral("Info.dat"));
    if (!info)
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha1);
    hash.addData(info->data);
    const QJsonObject doc = Json::parse_object(info->data);
    for (const QJsonValue& set : doc.value(QStringLiteral("_difficultyBeatmapSets")).toArray())
        for (const QJsonValue& beatmap : set.toObject().value(QStringLiteral("_difficultyBeatmaps")).toArray())
            if (const Entry* file = find_ci(files, beatmap.toObject().value(QStringLiteral("_beatmapFilename")).toString()))
                hash.addData(file->data);
    return QString::fromLatin1(hash.result().toHex());
}

QList<Entry> under(const QString& top, const QList<Entry>& entries)
{
    if (top.isEmpty())
        return entries;
    QList<Entry> out;
    for (Entry e : entries) {
        e.name = top + QLatin1Char('/') + e.name;
        out.append(e);
    }
    return out;
}

// Replaces a file already at that path. Each early failure discards the archive, so none of the
// entries added so far is written.
bool write_zip(const QString& path, const QList<Entry>& entries)
{
    int error = 0;
    zip_t* archive = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive)
        return false;
    for (const Entry& e : entries) {
        const QByteArray name = e.name.toUtf8();
        if (e.name.endsWith(QLatin1Char('/'))) {
            if (zip_dir_add(archive, name.constData(), ZIP_FL_ENC_UTF_8) < 0) {
                zip_discard(archive);
                return false;
            }
            continue;
        }
        // libzip copies the data only when the archive is closed, so hand it
        // a buffer of its own to free.
        void* copy = malloc(size_t(std::max<qsizetype>(e.data.size(), 1)));
        memcpy(copy, e.data.constData(), size_t(e.data.size()));
        // The final 1 passes ownership of the buffer to the source, so it is freed by hand only
        // when no source came back.
        zip_source_t* source = zip_source_buffer(archive, copy, zip_uint64_t(e.data.size()), 1);
        if (!source) {
            free(copy);
            zip_discard(archive);
            return false;
        }
        // On success the archive owns the source. On failure the source is still ours, and freeing
        // it frees the buffer as well. The overwrite flag lets a repeated name replace the earlier
        // entry instead of failing.
        const zip_int64_t index = zip_file_add(archive, name.constData(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
        if (index < 0) {
            zip_source_free(source);
            zip_discard(archive);
            return false;
        }
        if (e.symlink)
            zip_file_set_external_attributes(archive, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX,
                                             zip_uint32_t(S_IFLNK | 0777) << 16);
    }
    // libzip writes the file here, so a full disk or an unwritable folder shows up in this result
    // and not in the calls above.
    return zip_close(archive) == 0;
}

// Goes through a temporary file. The bytes are read before dir is destroyed, which deletes the
// folder with the archive.
QByteArray zip_bytes(const QList<Entry>& entries)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("map.zip"));
    if (!write_zip(path, entries))
        return {};
    return Json::read_file(path).value_or(QByteArray());
}

}  // namespace MapArchive
