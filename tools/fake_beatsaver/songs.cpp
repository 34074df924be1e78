/*
 * Turns pipe-separated text tables into the map entries and playlists that the fakes share. A
 * table is decoded and cut into lines, each line is cut into cells, and the cells are read by
 * position, so column order is the contract between the tables and the code. maps() and
 * playlists() each build their list on the first call, keep it until the program ends and hand out
 * a const reference to it. Nothing here checks a row: one with too few cells breaks the parser
 * rather than being skipped.
 */
#include "songs.h"

namespace Songs {

namespace {

// maps() indexes this list with the digits of a map row's last column, so the order is part of the
// table format. Inserting or moving a name changes the difficulties of existing rows.
const QStringList DIFFICULTIES = {QStringLiteral("Easy"), QStringLiteral("Normal"), QStringLiteral("Hard"),
                                  QStringLiteral("Expert"), QStringLiteral("ExpertPlus")};

// song | author | mapper | up-votes | down-votes | automapper | first and last difficulty (0 Easy … 4 Expert+)
const char* const MAP_TABLE = R"(
Группа крови|Кино|Фёдор|1840|61|0|14
Gruppa Krovi|Kino|kival|322|20|0|24
Группа крови|Кино|BeatSage|12|9|1|03
Звезда по имени Солнце|Кино|Аня_мапер|911|40|0|13
Хочу перемен|Кино|Timbo|1204|75|0|24
Хочу перемен|Кино|Мурка|388|21|0|13
Перемен|Кино|Skeelie|97|12|0|34
Кукушка|Полина Гагарина|Светлана|640|52|0|23
Выхода нет|Сплин|Дмитрий|508|17|0|14
Искала|Земфира|Волк|277|15|0|23
Искала|Земфира|BeatSage|8|11|1|02
Владивосток 2000|Мумий Тролль|Фишер|731|33|0|24
Полковнику никто не пишет|Би-2|Halcyon12|690|30|0|13
Экспонат|Шнуров и оркестр|Puds|158|40|0|23
Лесник|Король и Шут|Nixie|1022|48|0|14
Выдыхай|Noize MC|Greylost|455|19|0|24
Каждый раз|DJ Smash|Cyclone|73|14|0|12
Progulki po vode|Nautilus Pompilius|Emilia|205|8|0|13
Believer|Imagine Dragons|Joetastic|9821|310|0|14
Believer|Imagine Dragons|Nolan121405|2210|144|0|34
Believer|Imagine Dragons|BeatSage|41|30|1|03
Believe|Cher|Alice|512|40|0|23
Numb|Linkin Park|Hexagonial|7310|201|0|24
Numb Encore|Jay-Z, Linkin Park|Rustic|1204|80|0|34
Don't Stop Me Now|Queen|ETAN|5122|120|0|14
Blinding Lights|The Weeknd|Ryger|8450|260|0|04
Blinding Lights|The Weeknd|miitchel|3102|98|0|24
Blinding Lights|The Weeknd|Emilia|910|51|0|34
Blinding Lights|The Weeknd|BeatSage|60|44|1|03
Thunderstruck|AC/DC|Rustic|6230|140|0|24
Harder, Better, Faster, Stronger|Daft Punk|kival|4410|90|0|34
Lose Yourself|Boyinaband|Timbo|380|70|0|23
Take On Me|a-ha|Puds|5120|133|0|14
Levels|Avicii|Nixie|4870|121|0|24
Lone Digger|Caravan Palace|Skeelie|6001|102|0|34
Ghost|Camellia|Hexagonial|7702|180|0|44
Never Gonna Give You Up|Rick Astley|Joetastic|9120|402|0|04
Skibidi|Little Big|Мурка|2290|190|0|13
Viva la Vida|Pendulum|Cyclone|402|61|0|23
bad guy|Billie Eilish|Alice|6120|220|0|14
$100 Bills|Jaroslav Beck|Beat Games|15022|310|0|04
Country Rounds|Jaroslav Beck|Beat Games|12011|290|0|04
Escape|Jaroslav Beck, Summer Haze|Beat Games|11020|250|0|04
Bad Apple!!|Alstroemeria Records|ETAN|8812|180|0|14
hate that i made you love me|Ariana Grande|Ryger|1402|60|0|24
Man I Need|Olivia Dean|Emilia|640|22|0|13
drop dead|Olivia Rodrigo|miitchel|1980|81|0|24
Risk It All|Bruno Mars|Greylost|720|40|0|13
Babydoll|Dominic Fike|Nixie|530|31|0|23
End of Beginning|Djo|Halcyon12|2210|70|0|24
DtMF|Bad Bunny|Фишер|880|45|0|13
American Girls|Harry Styles|Alice|610|28|0|23
The Fate of Ophelia|Taylor Swift|Joetastic|3310|120|0|14
The Fate of Ophelia|Taylor Swift|Светлана|902|40|0|24
Golden|HUNTR/X|Hexagonial|5120|170|0|14
Golden|HUNTR/X|BeatSage|70|50|1|03
Manchild|Sabrina Carpenter|Puds|1430|66|0|24
Dracula|Tame Impala|kival|990|38|0|34
Midnight Sun|Zara Larsson|Skeelie|770|34|0|23
SWIM|BTS|Ryger|2050|90|0|14
Doors|Noah Kahan|Timbo|410|19|0|12
Die On This Hill|Nightcore Reality|Cyclone|120|30|0|23
Boston|Augustana|Rustic|310|22|0|12
Be Her|Lindsey Stirling|Nolan121405|240|18|0|24
White Keys|The Piano Guys|Emilia|180|12|0|13
Earrings|Shakira|Мурка|95|20|0|12
)";

// title | artists | duration in milliseconds
const char* const RUSSIAN_ROCK = R"(
Группа крови|Кино|285000
Звезда по имени Солнце|Кино|225000
Кукушка|Кино|400000
Выхода нет|Сплин|248000
Искала|Земфира|211000
Владивосток 2000|Мумий Тролль|159000
Полковнику никто не пишет|Би-2|247000
Экспонат|Ленинград|231000
Лесник|Король и Шут|194000
Что такое осень|ДДТ|298000
Беспечный ангел|Ария|262000
Выдыхай|Noize MC|244000
Каждый раз|Монеточка|194000
Хочу перемен|Кино|296000
Лирика|Сектор Газа|238000
Прогулки по воде|Nautilus Pompilius|290000
)";

// Same columns as the table above. Two titles carry a suffix (a remaster note and a radio edit)
// that the map table's titles lack, so an exact title comparison does not find their maps.
// "Uprising" and "High Hopes" have no row in the map table at all.
const char* const WORKOUT = R"(
Believer|Imagine Dragons|204000
Numb|Linkin Park|185000
Don't Stop Me Now - Remastered 2011|Queen|209000
Blinding Lights|The Weeknd|200000
Thunderstruck|AC/DC|292000
Harder, Better, Faster, Stronger|Daft Punk|224000
Lose Yourself|Eminem|326000
Take On Me|a-ha|225000
Levels - Radio Edit|Avicii|199000
Uprising|Muse|304000
Lone Digger|Caravan Palace|229000
Ghost|Camellia|272000
Never Gonna Give You Up|Rick Astley|213000
Группа крови|Кино|285000
Skibidi|Little Big|191000
Viva La Vida|Coldplay|242000
High Hopes|Panic! At The Disco|190000
bad guy|Billie Eilish|194000
)";

// Same three columns again. A comma inside the artists cell separates artists and does not split
// the row, because only the pipe does that.
const char* const CLASSICS = R"(
$100 Bills|Jaroslav Beck|215000
Country Rounds|Jaroslav Beck|210000
Escape|Jaroslav Beck, Summer Haze|226000
Believer|Imagine Dragons|204000
Numb|Linkin Park|185000
Thunderstruck|AC/DC|292000
Take On Me|a-ha|225000
Ghost|Camellia|272000
Lone Digger|Caravan Palace|229000
Bad Apple!!|Alstroemeria Records|319000
Never Gonna Give You Up|Rick Astley|213000
Uprising|Muse|304000
Lose Yourself|Eminem|326000
)";

// The raw strings begin and end with a line break, and skipping empty parts drops the blank pieces
// this leaves. Without that, the callers would index cells missing from an empty line.
QStringList lines_of(const char* table)
{
    // The tables hold Cyrillic text, so the bytes are decoded as UTF-8 before splitting.
    return QString::fromUtf8(table).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Keeps the table's row order. Each row needs at least three cells, and a duration that is not a
// number becomes 0 without any error.
QList<Track> tracks_of(const char* table)
{
    QList<Track> tracks;
    for (const QString& line : lines_of(table)) {
        const QStringList cells = line.split(QLatin1Char('|'));
        tracks.append({cells.at(0), cells.at(1), cells.at(2).toLongLong()});
    }
    return tracks;
}

}  // namespace

// The service is tested first, then the public id, so a playlist that has both a uuid and a login
// gets the uuid form. With the data below, the rock list falls through to login and number 1000,
// while the workout list uses its uuid.
QString Playlist::link() const
{
    if (service == QLatin1String("spotify"))
        return QStringLiteral("https://open.spotify.com/%1/%2").arg(spotify_kind, id);
    if (!uuid.isEmpty())
        return QStringLiteral("https://music.yandex.ru/playlists/%1").arg(uuid);
    return QStringLiteral("https://music.yandex.ru/users/%1/playlists/%2").arg(login).arg(kind);
}

// The table is parsed inside the initialiser of a local static, which C++ runs once even with
// concurrent first callers. It reads DIFFICULTIES, itself built at start-up, so do not call this
// from another file's static initialiser.
const QList<MapEntry>& maps()
{
    static const QList<MapEntry> table = [] {
        QList<MapEntry> out;
        for (const QString& line : lines_of(MAP_TABLE)) {
            const QStringList cells = line.split(QLatin1Char('|'));
            MapEntry entry;
            entry.song = cells.at(0);
            entry.author = cells.at(1);
            entry.mapper = cells.at(2);
            entry.upvotes = cells.at(3).toInt();
            entry.downvotes = cells.at(4).toInt();
            // Only the exact text "1" marks an automapper; any other cell counts as false.
            entry.automapper = cells.at(5) == QLatin1String("1");
            // The last cell is two digits, both ends included: "24" gives Hard, Expert and
            // ExpertPlus, and "44" gives ExpertPlus alone. Digits must stay within 0 to 4, and a
            // first digit above the last would leave the list empty.
            const int first = cells.at(6).at(0).digitValue();
            const int last = cells.at(6).at(1).digitValue();
            for (int d = first; d <= last; ++d)
                entry.difficulties.append(DIFFICULTIES.at(d));
            out.append(entry);
        }
        return out;
    }();
    return table;
}

// Built once like maps(), in a fixed order: rock, workout, classics.
const QList<Playlist>& playlists()
{
    static const QList<Playlist> all = [] {
        QList<Playlist> out;
        Playlist rock;
        rock.service = QStringLiteral("yandex");
        rock.login = QStringLiteral("beatsaber.fan");
        rock.uid = 1040771;
        rock.kind = 1000;
        rock.title = QStringLiteral("Русский рок для Beat Saber");
        rock.owner = QStringLiteral("Саша Битсейбер");
        rock.tracks = tracks_of(RUSSIAN_ROCK);
        out.append(rock);

        // Starts as a copy so that both lists share service, login, uid and owner. Number, title
        // and tracks must then be replaced, and the uuid set here is what switches link() to its
        // other form.
        Playlist workout = rock;
        workout.kind = 1001;
        workout.uuid = QStringLiteral("lk.5f0c2a7e-91d4-4b3e-8a6f-2c7d9e1b3a40");
        workout.title = QStringLiteral("Тренировка: бодрое");
        workout.tracks = tracks_of(WORKOUT);
        out.append(workout);

        // Starts from an empty Playlist, not a copy, so login, uid, kind and uuid keep their
        // defaults. link() needs only spotify_kind and id for this service.
        Playlist classics;
        classics.service = QStringLiteral("spotify");
        classics.spotify_kind = QStringLiteral("playlist");
        classics.id = QStringLiteral("7hBsClassics0Tundrel22");
        classics.title = QStringLiteral("Beat Saber Classics");
        classics.owner = QStringLiteral("tundrel");
        classics.tracks = tracks_of(CLASSICS);
        out.append(classics);
        return out;
    }();
    return all;
}

}  // namespace Songs
