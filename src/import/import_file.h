#pragma once

#include "import/import_track.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <optional>

// Reads the import file in pieces. The file of a long import is tens of
// megabytes, nearly all of it map objects, and a parsed document takes
// several times its text: each track is read alone, and its maps are kept as
// their compact text without ever being parsed here.
namespace ImportFile {

// The compact text of one JSON value (no blank outside strings), its syntax
// checked as a JSON parser would; nothing when it is no valid JSON value.
std::optional<QByteArray> compact(QByteArrayView text);

// The file cut apart: its members with "tracks" emptied, and the text of each
// element of "tracks". Nothing when the text is no object or ends too early;
// what the pieces hold is checked when they are read.
struct Pieces {
    QByteArray head;
    QList<QByteArrayView> tracks;
    qsizetype total = 0;  // elements in the array, also those past a limit
};
std::optional<Pieces> cut_tracks(const QByteArray& text);
// The same for the array member `key` of any document (a game playlist's
// "songs"): `head` has that member emptied, `tracks` holds its elements.
// At most `limit` elements are kept (all with a negative limit).
std::optional<Pieces> cut_array(const QByteArray& text, QByteArrayView key, qsizetype limit = -1);

// One element of "tracks" from its compact text, read as ImportTrack::from_json
// reads a parsed record. Nothing when the element is no object.
std::optional<ImportTrack> read_track(QByteArrayView compact_text, int candidate_limit);

}  // namespace ImportFile
