#pragma once

#include <QLoggingCategory>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include "net/seconds.h"

class QTimer;

namespace TransferDetail {
class RequestWatch;
}
namespace Http {
enum class Outcome;
}

// Transfers that fail, one warning each: the address without its query, the
// text the user sees and how far it got. Nothing else of the request.
Q_DECLARE_LOGGING_CATEGORY(lcTransfer)

// One download of one address into one file. A whole request streams to disk
// with a first-byte and a stall watch, and is never cut while bytes arrive.
// When it stalls or breaks off, one ranged request asks for the whole rest;
// only when the server does not serve that (a shorter answer, or requests
// for the rest that keep bringing nothing) pieces take over, growing after
// each full piece and shrinking after each failure. Every ranged answer is
// checked (status, Content-Range start and total, length) before a byte of it
// goes into the file, and is then written at its place as it arrives. The
// transfer gives up when the file has not grown by progress_bytes for
// no_progress, and at the deadline when there is one; a partial file is
// continued with ranged requests only. The object owns the request in
// flight; cancel() ends it and any pause at once.
//
// Map archives use the defaults (DownloadManager::transfer_params builds them
// from its Timing); previews take theirs from PreviewPlayer::transfer_params.
class Transfer : public QObject {
    Q_OBJECT
public:
    using Seconds = Net::Seconds;

    // The archive's rules: the defaults of Params.
    static constexpr Seconds STALL_SECONDS{5.0};
    static constexpr Seconds NO_DATA_SECONDS{8.0};
    static constexpr qint64 CHUNK_INITIAL = 16384;
    // Pieces this large cost one turn per 8 MiB, a few per cent of a
    // Wi-Fi link's time; they stream to the file, so memory stays flat.
    static constexpr qint64 CHUNK_MAX = 8LL * 1024 * 1024;
    static constexpr qint64 CHUNK_MIN = 4096;
    static constexpr Seconds CHUNK_STALL_SECONDS{6.0};
    static constexpr Seconds PROBE_TIMEOUT{8.0};
    static constexpr qint64 PROBE_LENGTH = 1024;
    static constexpr Seconds CHUNK_RETRY_PAUSE{0.3};
    static constexpr Seconds CHUNK_RETRY_PAUSE_MAX{2.0};
    // Requests for the whole rest that may bring nothing before pieces take over.
    static constexpr int REST_ATTEMPTS = 2;
    // The file must grow by PROGRESS_BYTES within NO_PROGRESS_SECONDS, or the
    // transfer ends: a dead link, or a server that drips a few bytes at a time.
    static constexpr Seconds NO_PROGRESS_SECONDS{60.0};
    static constexpr qint64 PROGRESS_BYTES = 64 * 1024;
    // Largest archive taken when a server announces no size (and the most it
    // may announce).
    static constexpr qint64 ARCHIVE_MAX_BYTES = 2LL * 1024 * 1024 * 1024;
    // Most bytes of an answer held in memory before they reach the disk.
    static constexpr qint64 READ_BUFFER_BYTES = 1 << 20;

    struct Params {
        QString user_agent;

        // Whole request.
        Seconds whole_limit{0};  // from its start; 0: none, a request that moves is never cut
        Seconds whole_stall = STALL_SECONDS;  // longest pause once bytes have arrived
        Seconds no_data = NO_DATA_SECONDS;    // longest wait for the first byte; 0: none
        QString start_failed = QStringLiteral("Не удалось начать загрузку");
        QString status_text = QStringLiteral("HTTP %1");  // an error status
        QString nothing_text = QStringLiteral("Не удалось скачать файл");
        bool empty_is_failure = false;  // a complete but empty file is no success

        // The size probe (a short range) after a stall and when the size is unknown.
        bool probe = true;
        Seconds probe_timeout = PROBE_TIMEOUT;

        // Ranged requests.
        Seconds range_stall = CHUNK_STALL_SECONDS;  // counted from the start, also before the first byte
        int rest_attempts = REST_ATTEMPTS;
        qint64 first_piece = CHUNK_INITIAL;
        qint64 piece_max = CHUNK_MAX;
        qint64 piece_floor = CHUNK_MIN;  // pieces never get smaller
        // After a ranged request that brought nothing; doubles up to the most.
        Seconds retry_pause = CHUNK_RETRY_PAUSE;
        Seconds retry_pause_max = CHUNK_RETRY_PAUSE_MAX;
        // An error status other than 408, 429, 416 and 5xx ends the transfer.
        bool refusal_is_fatal = true;

        // Bounds of the whole transfer.
        Seconds no_progress = NO_PROGRESS_SECONDS;  // 0: none
        qint64 progress_bytes = PROGRESS_BYTES;
        Seconds deadline{0};  // from the start of run(); 0: none
        qint64 max_bytes = ARCHIVE_MAX_BYTES;

        QString piece_not_sent = QStringLiteral("Не удалось отправить запрос фрагмента");
        QString piece_stalled = QStringLiteral("фрагмент не докачался (таймаут)");
        QString piece_transport;  // empty: the transport's own message
        QString piece_empty = QStringLiteral("пустой фрагмент");
        QString piece_wrong_start = QStringLiteral("сервер прислал кусок не с того места");
        QString piece_total_changed = QStringLiteral("размер файла на сервере изменился");
        QString piece_create = QStringLiteral("Не удалось создать файл для загрузки");
        QString piece_open = QStringLiteral("Не удалось открыть файл для дозаписи");
        QString fatal_text = QStringLiteral("сервер не поддерживает докачку");
        QString no_reason = QStringLiteral("нет ответа");
        QString too_slow = QStringLiteral("сервер отдаёт файл слишком медленно");
        // {offset}, {total} (Units::format_bytes) and {reason} are filled in.
        QString no_success_text = QStringLiteral("Сервер не отдаёт файл: ни целиком, ни кусками ({reason})");
        QString stuck_text = QStringLiteral("Загрузка встала на {offset} из {total}: {reason}");
        QString incomplete_text = QStringLiteral("Файл скачан не полностью ({offset} из {total})");
        QString too_large_text = QStringLiteral("Файл слишком большой (больше {max})");
    };

    enum class Status { Done, Failed, Stopped };
    // What made a transfer (or one request) fail; callers decide by it, never
    // by the text.
    enum class Failure {
        None,      // it did not fail
        Network,   // the way to the server broke: no connection or name, a cut, a stall, no progress in time
        Server,    // the server's answer: an error status, ranges refused or wrong, a redirect loop, TLS
        Disk,      // the file could not be created, opened or written
        TooLarge,  // past the size ceiling
        Request,   // the request cannot be made (no usable address)
    };
    static Failure failure_of(Http::Outcome outcome);
    static const char* failure_key(Failure failure);

    struct Result {
        Status status = Status::Failed;
        Failure failure = Failure::None;  // Failed only
        QString error;        // Failed only
        qint64 received = 0;  // bytes in the file at the end
        qint64 total = 0;     // size of the resource, 0 when never learnt

        bool ok() const { return status == Status::Done; }
    };

    // How one request ended.
    enum class End {
        Complete,  // all that was asked arrived (a whole answer: all there is)
        Short,     // a clean answer that ended before the asked end
        Stalled,   // cut by the stall or first-byte watch, or by the connection
        Failed,    // a failure another request may mend
        Fatal,     // nothing can mend it: a refusal, the disk, the size, ranges ignored
        Stopped,   // cancel(), or the transfer's own bound ran out
    };
    struct Step {
        End end = End::Failed;
        qint64 written = 0;       // bytes it put into the file
        qint64 client_bytes = 0;  // the last count the client reported
        qint64 total = 0;         // size of the resource it told; 0 when none
        int status = 0;           // HTTP status of the answer; 0 when none came
        QString error;
        Failure failure = Failure::None;  // Failed and Fatal; Stalled is Network
    };

    Transfer(QString url, QString dest, Params params, QObject* parent = nullptr);
    ~Transfer() override;

    // Bytes already in the file from an earlier attempt: the transfer goes
    // straight to ranged requests from there. known_total is a size learnt
    // earlier, used when the server tells none.
    void resume_from(qint64 offset, qint64 known_total = 0);

    // The transfer; a cancel() ends it as stopped. Keep the object until it returns.
    QCoro::Task<Result> run();
    void cancel();
    bool cancelled() const { return _cancelled; }

    // The steps, also usable alone. whole() replaces the file; range() writes
    // the bytes from..to (inclusive) into it at from.
    QCoro::Task<Step> whole();
    QCoro::Task<Step> range(qint64 from, qint64 to);
    QCoro::Task<qint64> probe(qint64 offset);

    // Size of a resource from response header lines.
    static qint64 total_from_headers(const QStringList& headers);
    static qint64 content_range_total(const QStringList& headers);
    static qint64 content_length(const QStringList& headers);
    // First byte of a "Content-Range: bytes a-b/c" line; -1 when none.
    static qint64 content_range_start(const QStringList& headers);
    // Last byte of it; -1 when none.
    static qint64 content_range_end(const QStringList& headers);
    static qint64 file_size(const QString& path);

Q_SIGNALS:
    // Bytes so far and the size when known (0 otherwise).
    void progress(qint64 received, qint64 total);
    // The transfer goes on in ranged requests.
    void pieces_started();

private:
    QString _fill(const QString& text, qint64 offset, qint64 total, const QString& reason) const;
    void _track(TransferDetail::RequestWatch* watch);
    void _stop_soon();
    void _bound_hit();
    void _grew(qint64 file_bytes);
    QCoro::Task<bool> _pause(Seconds span);
    void _log_failure(const QString& error, Failure failure, qint64 offset) const;

    QString _url;
    QString _dest;
    Params _params;
    qint64 _resume_from = 0;
    qint64 _known_total = 0;
    qint64 _total = 0;  // size of the resource as learnt so far
    bool _cancelled = false;
    // The no-progress bound or the deadline ended the transfer.
    bool _gave_up = false;
    bool _past_deadline = false;
    QPointer<TransferDetail::RequestWatch> _watch;
    QPointer<QTimer> _pause_timer;
    QTimer* _progress_timer = nullptr;
    QTimer* _deadline_timer = nullptr;
    qint64 _progress_mark = 0;  // file bytes when the no-progress clock last started
};
