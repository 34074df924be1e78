#pragma once

#include <QElapsedTimer>
#include <QFuture>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <memory>

#include "catalogue/bs_models.h"

template <typename T>
class QPromise;

// Maps looked up on BeatSaver by their hashes, up to 50 in one request
// (/maps/hash/a,b,…), as the installed-map updates and the game playlists
// need them. Requests of the whole application to this path go one at a
// time and at most one each REQUEST_GAP, and a server that tells that its
// allowance is used up (Rate-Limit-Remaining: 0) holds every request to it
// until its Rate-Limit-Reset.
namespace HashLookup {

inline constexpr int BATCH = 50;
inline constexpr double REQUEST_GAP = 0.5;
// Largest answer body read: 50 full map documents stay far below it.
inline constexpr qint64 ANSWER_MAX_BYTES = 8LL * 1024 * 1024;
inline constexpr double TIMEOUT = 20.0;
inline constexpr int RETRIES = 2;

struct Timing {
    double request_gap = REQUEST_GAP;
    double timeout = TIMEOUT;
    int retries = RETRIES;
};
// The one pacing of the application; tests shrink it.
Timing& timing();

// 40 hexadecimal digits; only such a text ever goes into the request path.
bool valid(const QString& hash);

struct Answer {
    bool ok = false;
    QString error;  // Russian, when not ok
    // Lower-case hash asked for → the map that has a version with it; a hash
    // BeatSaver does not know has no entry.
    QHash<QString, BSModels::MapPtr> maps;
    qint64 body_bytes = 0;
};

// The items in order, cut into lists of at most `size` (one request each).
QList<QStringList> batches(const QStringList& items, int size = BATCH);

// Looks up at most BATCH valid hashes (others are left out). Waits its turn
// first. The host ends the request when it goes.
QCoro::Task<Answer> by_hashes(QObject* host, QString api_base, QStringList hashes);

// The turn of one request; the next one may start once this is released
// (it is, at the latest, when it goes out of scope).
class Turn {
public:
    Turn() = default;
    explicit Turn(std::shared_ptr<QPromise<void>> done);
    Turn(Turn&&) noexcept = default;
    Turn& operator=(Turn&& other) noexcept;
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    ~Turn();
    void release();

private:
    std::shared_ptr<QPromise<void>> _done;
};

// Waits until the previous request has ended and the gap since its start has passed.
QCoro::Task<Turn> wait_turn();
// Requests started and the least time seen between two starts (ms), for
// benchmarks and tests.
int started();
qint64 least_gap_ms();
void reset_counters();

}  // namespace HashLookup
