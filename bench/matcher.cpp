// Times the track matcher on realistic search answers:
//  (a) score() of Latin and Cyrillic tracks against 10-map answers;
//  (b) the edit ratio on the same string pairs, beside python3-levenshtein's
//      Levenshtein.ratio when that module is installed (speed only: its ratio
//      is InDel-based and gives other values).
// Usage: bench_matcher [path/to/levenshtein_reference.py]

#include "import/bs_matcher.h"
#include "catalogue/bs_models.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <QTextStream>

#include <cstdio>

namespace {

// One song in two spellings: title and artists become the track that is searched for, the mapped
// pair goes into the maps of its answer. The strings are UTF-8 and must be read with fromUtf8().
struct Song {
    const char* title;
    const char* artists;
    // What mappers typically type for the same song.
    const char* mapped_title;
    const char* mapped_author;
};

// The rows range from equal spellings, through differences in case, punctuation or a remaster
// suffix, to Cyrillic titles whose maps are written in Latin letters. Some Cyrillic rows keep one
// or both mapped fields in Cyrillic, so both ways of comparing get work.
const Song SONGS[] = {
    {"Believer", "Imagine Dragons", "Believer", "Imagine Dragons"},
    {"Numb (Remastered 2017)", "Linkin Park", "Numb", "Linkin Park"},
    {"Don't Stop Me Now - Remastered 2011", "Queen", "Don't Stop Me Now", "Queen"},
    {"Bad Guy", "Billie Eilish", "bad guy", "Billie Eilish"},
    {"Thunderstruck", "AC/DC", "Thunderstruck", "AC DC"},
    {"Smells Like Teen Spirit", "Nirvana", "Smells Like Teen Spirit", "Nirvana"},
    {"Rasputin", "Boney M.", "Rasputin", "Boney M"},
    {"The Nights", "Avicii", "The Nights", "Avicii"},
    {"Shape of You", "Ed Sheeran", "Shape Of You", "Ed Sheeran"},
    {"Blinding Lights", "The Weeknd", "Blinding Lights", "The Weeknd"},
    {"Bohemian Rhapsody", "Queen", "Bohemian Rhapsody", "Queen"},
    {"Crab Rave", "Noisestorm", "Crab Rave", "Noisestorm"},
    {"Группа крови", "Кино", "Gruppa Krovi", "Kino"},
    {"Звезда по имени Солнце", "Кино", "Zvezda po imeni Solntse", "Kino"},
    {"Кукла колдуна", "Король и Шут", "Kukla Kolduna", "Korol i Shut"},
    {"Прыгну со скалы", "Король и Шут", "Prygnu so skaly", "Король и Шут"},
    {"Ничего на свете лучше нету", "Олег Анофриев, Эльмира Жерздева",
     "Nichego na svete luchshe netu", "Oleg Anofriev"},
    {"Я свободен", "Кипелов", "Ya svoboden", "Kipelov"},
    {"Нас не догонят", "t.A.T.u.", "Nas Ne Dogonyat", "t.A.T.u."},
    {"Батарейка", "Жуки", "Batareyka", "Zhuki"},
    {"Комета", "JONY", "Комета", "JONY"},
    {"Районы-кварталы", "Звери", "Rayony-kvartaly", "Zveri"},
    {"Моя оборона", "Гражданская оборона", "Moya oborona", "Grazhdanskaya Oborona"},
    {"Солнце Монако", "Люся Чеботина", "Solntse Monako", "Lyusya Chebotina"},
};
constexpr int SONG_COUNT = int(sizeof(SONGS) / sizeof(SONGS[0]));

// Counts up over all the maps made, so that each gets an id of its own; the 24 answers of ten maps
// use 1 to f0 in hexadecimal.
int map_serial = 0;

BSModels::MapPtr make_map(const QString& song, const QString& author, qint64 votes,
                          bool automapper)
{
    // The map is built as JSON and read by from_dict(), so the benchmark need not fill the model's
    // fields by hand. Downvotes are a whole-number seventh of the upvotes: 120 gives 17, and 3
    // gives 0. The score is 0.8 for every map, so votes, names and the automapper flag are what
    // tells them apart.
    const QJsonObject raw{
        {"id", QString::number(++map_serial, 16)},
        {"automapper", automapper},
        {"metadata", QJsonObject{{"songName", song}, {"songAuthorName", author}}},
        {"stats", QJsonObject{{"upvotes", votes}, {"downvotes", votes / 7}, {"score", 0.8}}},
        {"versions", QJsonArray{QJsonObject{
                         {"diffs", QJsonArray{QJsonObject{{"difficulty", "Expert"}},
                                              QJsonObject{{"difficulty", "ExpertPlus"}}}}}}},
    };
    return BSModels::Map::from_dict(raw);
}

// Ten maps as a BeatSaver search for the song tends to return them: the song
// itself several times, edits and covers, then other songs.
QList<BSModels::MapPtr> answer_for(int index)
{
    const Song& s = SONGS[index];
    const QString title = QString::fromUtf8(s.mapped_title);
    const QString author = QString::fromUtf8(s.mapped_author);
    // With 24 songs, steps of 5 and 11 never lead back to the song itself or to the same neighbour
    // twice. Song 20 gets songs 1 and 7.
    const Song& other1 = SONGS[(index + 5) % SONG_COUNT];
    const Song& other2 = SONGS[(index + 11) % SONG_COUNT];
    // The list holds hard cases on purpose: the automapped copy has the most votes, one map has
    // the title with its last letter replaced by s, and one has another song's title under the
    // right author. The timing loops index it with i % 10, so it must keep ten entries.
    return {
        make_map(title, author, 120, false),
        make_map(title + " (Nightcore)", author, 35, false),
        make_map(title + " [Sped Up]", author + " ft. Someone", 12, false),
        make_map(title, author, 400, true),
        make_map(QString::fromUtf8(s.title), QString::fromUtf8(s.artists), 60, false),
        make_map(title + " - Metal Cover", "Leo Moracchioli", 80, false),
        make_map(title.left(title.size() - 1) + "s", author, 3, false),
        make_map(QString::fromUtf8(other1.mapped_title), author, 200, false),
        make_map(QString::fromUtf8(other1.title), QString::fromUtf8(other1.artists), 9, false),
        make_map(QString::fromUtf8(other2.mapped_title) + " (Remix)",
                 QString::fromUtf8(other2.mapped_author), 44, false),
    };
}

QString reference_script(int argc, char** argv)
{
    // A path on the command line wins. Otherwise the path the compiler was given for this file is
    // used, which works only while the source tree is still there.
    if (argc > 1)
        return QString::fromLocal8Bit(argv[1]);
    // The script sits beside this source file.
    return QFileInfo(QStringLiteral(__FILE__)).dir().filePath("levenshtein_reference.py");
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // The stream buffers its text and writes the rest when it is destroyed, so the figures may
    // appear only as main() ends.
    QTextStream out(stdout);

    // The two lists run in step: answers[i] belongs to tracks[i], and the loops below use one
    // index for both.
    QList<BSMatcher::Track> tracks;
    QList<QList<BSModels::MapPtr>> answers;
    for (int i = 0; i < SONG_COUNT; ++i) {
        tracks.append(BSMatcher::Track(QString::fromUtf8(SONGS[i].title),
                                       QString::fromUtf8(SONGS[i].artists)));
        answers.append(answer_for(i));
    }

    // (a) score(): 10 000 calls, each a track against one map of its answer.
    constexpr int SCORINGS = 10000;
    // Every timed loop adds its results to this sum, and it is printed at the end, so the compiler
    // cannot drop the calls as unused.
    double checksum = 0.0;
    // A thousand calls outside the timer, so that first-use costs such as cold caches do not fall
    // into the first round.
    for (int i = 0; i < 1000; ++i)
        checksum += BSMatcher::score(tracks[i % SONG_COUNT], answers[i % SONG_COUNT][i % 10]).score;
    QElapsedTimer timer;
    double best_score_ns = 0.0;
    // The fastest of five rounds is kept, being the one least disturbed by other work on the
    // machine. The first round sets the value, since the minimum with the initial 0.0 would stay
    // 0.
    for (int round = 0; round < 5; ++round) {
        timer.start();
        for (int i = 0; i < SCORINGS; ++i) {
            // Ten calls in a row stay with one song and go through its ten maps: call 237 is song
            // 23 with map 7. The 10000 calls make 41 full passes over the 240 pairs, and a last
            // one that ends with song 15.
            const int song = (i / 10) % SONG_COUNT;
            checksum += BSMatcher::score(tracks[song], answers[song][i % 10]).score;
        }
        const double ns = double(timer.nsecsElapsed()) / SCORINGS;
        best_score_ns = round == 0 ? ns : std::min(best_score_ns, ns);
    }
    out << QString::asprintf("score(): %d scorings of %d tracks (Latin and Cyrillic) against "
                             "10-map answers: %.2f us per scoring (best of 5 rounds)\n",
                             SCORINGS, SONG_COUNT, best_score_ns / 1000.0);

    // Where a scoring's time goes: four normalisations and four similarities.
    QStringList texts;
    // Collects the song and author names of all the maps, 480 texts. The tracks' own titles are
    // not among them.
    for (int i = 0; i < SONG_COUNT; ++i) {
        for (const auto& map : answers[i])
            texts << map->metadata->song_name << map->metadata->song_author_name;
    }
    double best_normalize_ns = 0.0;
    for (int round = 0; round < 5; ++round) {
        timer.start();
        for (int r = 0; r < 20; ++r) {
            for (const QString& text : texts)
                checksum += BSMatcher::normalize(text).size();
        }
        // Each round normalises every text 20 times, 9600 calls in all, which keeps the timer's
        // own cost small beside the work.
        const double ns = double(timer.nsecsElapsed()) / (20.0 * texts.size());
        best_normalize_ns = round == 0 ? ns : std::min(best_normalize_ns, ns);
    }
    out << QString::asprintf("normalize(): %.0f ns per text\n", best_normalize_ns);

    constexpr int ANSWERS = 1000;
    double best_answer_ns = 0.0;
    for (int round = 0; round < 5; ++round) {
        timer.start();
        for (int i = 0; i < ANSWERS; ++i) {
            // One call handles a whole answer of ten maps, so this figure is per answer and not
            // per map. The returned list is built and freed inside the timed loop, and both are
            // part of the cost.
            const auto list =
                BSMatcher::candidates(tracks[i % SONG_COUNT], answers[i % SONG_COUNT]);
            // first() must not be called on an empty list, which is what is left when no map
            // qualifies.
            checksum += list.isEmpty() ? 0.0 : list.first().score;
        }
        const double ns = double(timer.nsecsElapsed()) / ANSWERS;
        best_answer_ns = round == 0 ? ns : std::min(best_answer_ns, ns);
    }
    out << QString::asprintf("candidates(): %.2f us per 10-map answer\n",
                             best_answer_ns / 1000.0);

    // (b) The edit ratio over the pairs that score() compares.
    QList<QPair<QString, QString>> pairs;
    // The pairs are prepared outside the timer, so the loop below measures edit_ratio() alone and
    // not normalising or transliterating.
    for (int i = 0; i < SONG_COUNT; ++i) {
        const QString t = BSMatcher::normalize(tracks[i].title);
        const QString a = BSMatcher::normalize(tracks[i].artists);
        for (const auto& map : answers[i]) {
            const QString s = BSMatcher::normalize(map->metadata->song_name);
            const QString w = BSMatcher::normalize(map->metadata->song_author_name);
            // Each map gives up to four pairs: title and artists, each as normalised and again
            // transliterated. Over 240 maps that is at most 960.
            const QPair<QString, QString> candidates[] = {
                {t, s}, {BSMatcher::translit(t), BSMatcher::translit(s)},
                {a, w}, {BSMatcher::translit(a), BSMatcher::translit(w)}};
            for (const auto& pair : candidates) {
                // A text that normalises to nothing, on either side, adds no pair, so the C++ loop
                // and the Python script get the same non-empty strings.
                if (!pair.first.isEmpty() && !pair.second.isEmpty())
                    pairs.append(pair);
            }
        }
    }
    constexpr int RATIO_ROUNDS = 200;
    double best_ratio_ns = 0.0;
    for (int round = 0; round < 5; ++round) {
        timer.start();
        for (int r = 0; r < RATIO_ROUNDS; ++r) {
            for (const auto& pair : pairs)
                checksum += BSMatcher::edit_ratio(pair.first, pair.second);
        }
        // The product is taken in double, and the size is the count after the empty pairs were
        // left out.
        const double ns = double(timer.nsecsElapsed()) / (double(RATIO_ROUNDS) * pairs.size());
        best_ratio_ns = round == 0 ? ns : std::min(best_ratio_ns, ns);
    }
    out << QString::asprintf("edit ratio (C++, code points, one-row table): %lld pairs, "
                             "%.1f ns per pair\n",
                             qint64(pairs.size()), best_ratio_ns);

    // The file is removed when the object goes out of scope, at the end of main(), so it is still
    // there while the script runs. It holds an array of two-string arrays.
    QTemporaryFile file(QDir::tempPath() + "/bench_matcher_pairs_XXXXXX.json");
    QJsonArray list;
    for (const auto& pair : pairs)
        list.append(QJsonArray{pair.first, pair.second});
    const QString script = reference_script(argc, argv);
    // python3-levenshtein installs for Debian's interpreter, which may not be
    // the first python3 on the PATH.
    QStringList pythons;
    if (QFileInfo::exists(QStringLiteral("/usr/bin/python3")))
        pythons << QStringLiteral("/usr/bin/python3");
    const QString on_path = QStandardPaths::findExecutable(QStringLiteral("python3"));
    if (!on_path.isEmpty() && !pythons.contains(on_path))
        pythons << on_path;
    // From here on nothing fails the benchmark: each obstacle prints a note, and the C++ figures
    // above stand without the comparison.
    if (pythons.isEmpty() || !QFileInfo::exists(script)) {
        out << "note: python3 or " << script
            << " not found; python3-levenshtein comparison skipped\n";
    } else if (!file.open() || file.write(QJsonDocument(list).toJson(QJsonDocument::Compact)) < 0
               || !file.flush()) {
        out << "note: could not write the pair file; python3-levenshtein comparison skipped\n";
    } else {
        QString text;
        QString errors;
        QString used;
        // Stays true only if every interpreter tried ended with exit code 3, which is taken to
        // mean that it lacks the module.
        bool missing = true;
        for (const QString& python : pythons) {
            QProcess process;
            process.start(python, {script, file.fileName()});
            // Up to two minutes for each interpreter. A script still running then is killed as the
            // process object goes, and if it has printed no figure it is reported below as failed.
            process.waitForFinished(120000);
            if (process.exitStatus() == QProcess::NormalExit && process.exitCode() == 3)
                continue;
            // Any other ending, a crash included, stops the search: the module was not reported
            // missing, so the next interpreter is not tried and this one's output is kept.
            missing = false;
            used = python;
            text = QString::fromUtf8(process.readAllStandardOutput());
            errors = QString::fromUtf8(process.readAllStandardError());
            break;
        }
        double ref_ns = -1.0;
        double base_ns = -1.0;
        // Expects lines of a name and a number, such as "ns_per_pair 85.2", in any order; other
        // lines are passed over. Without an ns_per_pair line ref_ns stays at -1, which marks the
        // run as failed.
        for (const QString& line : text.split(u'\n', Qt::SkipEmptyParts)) {
            const QStringList parts = line.split(u' ');
            if (parts.size() == 2 && parts[0] == "ns_per_pair")
                ref_ns = parts[1].toDouble();
            else if (parts.size() == 2 && parts[0] == "baseline_ns")
                base_ns = parts[1].toDouble();
        }
        if (missing) {
            out << "note: python3-levenshtein is not installed for " << pythons.join(", ")
                << " (apt-get install python3-levenshtein); reference comparison skipped\n";
        } else if (ref_ns < 0) {
            out << "note: reference run with " << used << " failed; comparison skipped\n"
                << errors;
        } else {
            out << QString::asprintf(
                "Levenshtein.ratio (python3-levenshtein via %s, InDel ratio, same pairs): "
                "%.1f ns per call from Python, of which ~%.1f ns is the interpreter's call loop\n",
                qPrintable(used), ref_ns, base_ns);
            // Takes the cost of Python's call loop off the reference. With 100 ns per call, 40 ns
            // of loop and 30 ns for the C++ code, the two ratios are 0.30 and 0.50; below 1 the
            // C++ code is faster. The second is printed only when the rest is positive, as
            // dividing by zero or less would mean nothing.
            const double net = ref_ns - base_ns;
            out << QString::asprintf("C++ / Python per call: %.2f", best_ratio_ns / ref_ns);
            if (net > 0)
                out << QString::asprintf("; against the C part alone (~%.1f ns): %.2f", net,
                                         best_ratio_ns / net);
            out << "\n";
        }
    }
    // Printing the sum is what makes the timed results count as used. It is no measurement.
    out << QString::asprintf("(checksum %.3f)\n", checksum);
    return 0;
}
