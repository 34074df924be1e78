/*
 * Asks BeatSaver for maps by their hashes and spaces these requests out over the whole process.
 * by_hashes filters the hashes, waits for its turn, sends one request and turns the reply into
 * maps. The turns form a chain: a call to wait_turn leaves its own future as the tail and waits
 * for the one it found there, so requests go out in the order of the calls. The chain and its
 * clock are shared without a lock, so the calls have to come from one thread.
 */
#include "app/hash_lookup.h"

#include <QDateTime>
#include <QJsonObject>
#include <QPromise>
#include <QRegularExpression>
#include <QTimer>
#include <QUrl>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotimer.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "catalogue/beatsaver_api.h"
#include "net/http.h"
#include "net/json.h"

namespace HashLookup {

namespace {

// Once a turn is queued, tail is the future of the newest one, which the next caller waits for.
// least_gap stays -1 until a second start has been measured.
struct Pace {
    QFuture<void> tail;  // the turn before the newest one
    bool has_tail = false;
    QElapsedTimer last_start;
    int started = 0;
    qint64 least_gap = -1;
};

Pace& pace()
{
    static Pace state;
    return state;
}

}  // namespace

Timing& timing()
{
    static Timing value;
    return value;
}

bool valid(const QString& hash)
{
    static const QRegularExpression hex(QStringLiteral("^[0-9a-fA-F]{40}$"));
    return hex.match(hash).hasMatch();
}

Turn::Turn(std::shared_ptr<QPromise<void>> done) : _done(std::move(done)) {}

// Ends the turn held so far before taking over the other, so the request queued behind it can go
// on. Without the self check, assigning a turn to itself would end it.
Turn& Turn::operator=(Turn&& other) noexcept
{
    if (this != &other) {
        release();
        _done = std::move(other._done);
    }
    return *this;
}

Turn::~Turn()
{
    release();
}

// May be called again: by_hashes releases early, and the destructor then finds _done empty, as it
// does in a moved-from Turn.
void Turn::release()
{
    if (_done) {
        _done->finish();
        _done.reset();
    }
}

QCoro::Task<Turn> wait_turn()
{
    Pace& state = pace();
    auto done = std::make_shared<QPromise<void>>();
    done->start();
    // The old tail is taken and the new one put in place with no co_await between, so two callers
    // cannot wait for the same turn: with A, B and C, B waits for A and C for B.
    const QFuture<void> before = state.tail;
    const bool wait_before = state.has_tail;
    state.tail = done->future();
    state.has_tail = true;
    Turn turn(done);
    if (wait_before && !before.isFinished()) {
        QFuture<void> previous = before;
        co_await previous;
    }
    if (state.last_start.isValid()) {
        // The gap runs from start to start. With 0.5 s, a last start 180 ms ago leaves 320 ms to
        // wait; one 700 ms ago leaves -200, and the request goes at once.
        const qint64 gap = qint64(std::lround(timing().request_gap * 1000.0));
        const qint64 left = gap - state.last_start.elapsed();
        if (left > 0) {
            QTimer wait;
            wait.setSingleShot(true);
            wait.setTimerType(Qt::PreciseTimer);
            wait.start(std::chrono::milliseconds(left));
            co_await wait;
        }
        const qint64 since = state.last_start.elapsed();
        state.least_gap = state.least_gap < 0 ? since : std::min(state.least_gap, since);
    }
    state.last_start.start();
    ++state.started;
    co_return turn;
}

int started()
{
    return pace().started;
}

qint64 least_gap_ms()
{
    return pace().least_gap;
}

// The chain and the clock stay, so pacing goes on and the next start is still measured from the
// last one before the reset.
void reset_counters()
{
    pace().started = 0;
    pace().least_gap = -1;
}

QList<QStringList> batches(const QStringList& items, int size)
{
    QList<QStringList> out;
    // A size below 1 is taken as 1, which keeps the loop moving. 120 items by 50 reserve (120 +
    // 49) / 50 = 3 lists: 50, 50 and 20.
    const qsizetype step = std::max(size, 1);
    out.reserve((items.size() + step - 1) / step);
    for (qsizetype i = 0; i < items.size(); i += step)
        out.append(items.mid(i, step));
    return out;
}

QCoro::Task<Answer> by_hashes(QObject* host, QString api_base, QStringList hashes)
{
    Answer answer;
    QStringList asked;
    for (const QString& hash : std::as_const(hashes)) {
        const QString lower = hash.toLower();
        if (valid(lower) && !asked.contains(lower))
            asked.append(lower);
        if (asked.size() == BATCH)
            break;
    }
    if (asked.isEmpty()) {
        answer.ok = true;
        co_return answer;
    }
    const QPointer<QObject> keeper(host);
    Turn turn = co_await wait_turn();
    // The host may have been destroyed while the turn was awaited; a null host ends here as well,
    // before a request is made.
    if (!keeper) {
        answer.error = Http::_result_message(Http::Outcome::RequestFailed);
        co_return answer;
    }
    QString base = api_base;
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    const QString url = base + QStringLiteral("/maps/hash/") + asked.join(QLatin1Char(','));
    const Timing pacing = timing();
    const QString method = QStringLiteral("GET");
    const QStringList headers{QStringLiteral("Accept: application/json")};
    // The task is made in a statement of its own: g++ 12 mishandles
    // temporaries inside a co_await expression.
    QCoro::Task<Http::ResponsePtr> sent =
        Http::request(host, url, method, headers, QByteArray(), Net::Seconds(pacing.timeout), pacing.retries,
                      ANSWER_MAX_BYTES);
    Http::ResponsePtr response = co_await std::move(sent);
    // Released as soon as the reply is in, so that the next request does not wait for the parsing.
    turn.release();
    answer.body_bytes = response->body.size();
    if (response->code == 404 && asked.size() == 1) {
        answer.ok = true;  // the one map asked for is not there
        co_return answer;
    }
    if (!response->ok()) {
        if (response->code == 429)
            answer.error = QStringLiteral("Слишком много запросов к BeatSaver (429), подожди немного");
        else
            answer.error = response->describe();
        co_return answer;
    }
    const std::optional<QJsonValue> parsed = Json::parse(response->body);
    response.reset();  // the text goes before the records are made
    if (!parsed || !parsed->isObject()) {
        answer.error = QStringLiteral("BeatSaver ответил не JSON-объектом");
        co_return answer;
    }
    const QJsonObject object = parsed->toObject();
    // The shape of the reply depends on the number of hashes: one gives the map object itself,
    // several give an object keyed by hash.
    if (asked.size() == 1) {
        // One hash: the answer is the map itself.
        if (object.contains(QStringLiteral("id")))
            answer.maps.insert(asked.first(), BSModels::Map::from_dict(object));
        answer.ok = true;
        co_return answer;
    }
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        const QString key = it.key().toLower();
        if (!asked.contains(key) || !it.value().isObject())
            continue;  // null: a hash BeatSaver does not know
        answer.maps.insert(key, BSModels::Map::from_dict(it.value().toObject()));
    }
    answer.ok = true;
    co_return answer;
}

}  // namespace HashLookup
