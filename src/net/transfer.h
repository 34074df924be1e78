#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

class QTimer;

namespace TransferDetail {
class RequestWatch;
}

// One download of one address into one file: a whole request streamed to
// disk with a stall watch, then ranged pieces of adaptive size when it stalls
// or breaks off, or pieces only when continuing a partial file. The object
// owns the request in flight; cancel() ends it and any pause at once.
//
// Map archives use the defaults (DownloadManager builds them from its Timing).
// A preview download sets, for the same mechanism:
//   whole_timeout 60, whole_stall 6, no_data 0 (no first-byte watch),
//   status_text "Сервер ответил %1", nothing_text "Превью не скачалось",
//   empty_is_failure true, probe false;
//   first_piece 65536, piece_max 262144, piece_floor 4096, lower_cap false,
//   give_up_without_success 0, piece_timeout 40, piece_stall 6, retry_pause 0.3,
//   refusal_is_fatal false, stuck_text "Превью не докачалось: {reason}",
//   no_reason "" and the piece texts "запрос фрагмента не отправлен",
//   "таймаут фрагмента", "фрагмент не получен" (transport and empty body),
//   "нет доступа к кэшу превью" (create and open), max_bytes of its own;
// and passes the path of a temporary file that it renames once run() succeeds.
class Transfer : public QObject {
    Q_OBJECT
public:
    // Largest archive taken when a server announces no size (and the most it
    // may announce).
    static constexpr qint64 ARCHIVE_MAX_BYTES = 2LL * 1024 * 1024 * 1024;
    // Most bytes of a whole-file answer held in memory before they reach the disk.
    static constexpr qint64 READ_BUFFER_BYTES = 1 << 20;
    static constexpr qint64 PROBE_LENGTH = 1024;

    struct Params {
        QString user_agent;

        // Whole request.
        double whole_timeout = 30.0;  // from its start
        double whole_stall = 5.0;     // longest pause once bytes have arrived
        double no_data = 8.0;         // longest wait for the first byte; 0: none
        QString start_failed = QStringLiteral("Не удалось начать загрузку");
        QString status_text = QStringLiteral("HTTP %1");  // an error status
        QString nothing_text = QStringLiteral("Не удалось скачать файл");
        bool empty_is_failure = false;  // a complete but empty file is no success

        // The size probe (a short range) when the size is unknown.
        bool probe = true;
        double probe_timeout = 8.0;

        // Pieces.
        qint64 first_piece = 16384;
        qint64 piece_max = 262144;
        qint64 piece_floor = 4096;  // a size below it ends the transfer
        // Archives: a failure or a short piece lowers the ceiling for good,
        // and only a full piece doubles. Otherwise every success doubles.
        bool lower_cap = true;
        int give_up_without_success = 2;  // failed pieces before any good one; 0: never
        double piece_timeout = 20.0;
        double piece_stall = 6.0;  // counted from the start, also before the first byte
        double retry_pause = 0.3;
        // An error status other than 408, 429, 416 and 5xx ends the transfer.
        bool refusal_is_fatal = true;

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
        // {offset}, {total} (BSUtil::format_bytes) and {reason} are filled in.
        QString no_success_text = QStringLiteral("Сервер не отдаёт файл: ни целиком, ни кусками ({reason})");
        QString stuck_text = QStringLiteral("Загрузка встала на {offset} из {total}: {reason}");
        QString incomplete_text = QStringLiteral("Файл скачан не полностью ({offset} из {total})");
        QString too_large_text = QStringLiteral("Файл слишком большой (больше {max})");
    };

    struct Outcome {
        bool ok = false;
        bool stopped = false;
        QString error;
        qint64 received = 0;  // bytes in the file at the end
        qint64 total = 0;     // size of the resource, 0 when never learnt
    };

    // One whole request, as the transfer saw it.
    struct WholeOutcome {
        bool ok = false;
        bool cancelled = false;
        bool stalled = false;
        bool fatal = false;  // no piece can mend it (an error status, the disk, the size)
        QString error;
        qint64 received = 0;      // bytes on disk afterwards
        qint64 client_bytes = 0;  // the last count the client reported
        qint64 total = 0;
    };

    struct PieceOutcome {
        bool ok = false;
        qint64 received = 0;
        qint64 total = 0;
        bool eof = false;
        bool fatal = false;
        bool cancelled = false;
        bool too_large = false;  // it would take the file beyond max_bytes
        QString error;
    };

    Transfer(QString url, QString dest, Params params, QObject* parent = nullptr);
    ~Transfer() override;

    // Bytes already in the file from an earlier attempt: the transfer goes
    // straight to pieces from there. known_total is a size learnt earlier,
    // used when the server tells none.
    void resume_from(qint64 offset, qint64 known_total = 0);

    // The transfer; a cancel() ends it as stopped. Keep the object until it returns.
    QCoro::Task<Outcome> run();
    void cancel();
    bool cancelled() const { return _cancelled; }

    // The steps, also usable alone.
    QCoro::Task<WholeOutcome> whole();
    QCoro::Task<PieceOutcome> piece(qint64 from, qint64 to);
    QCoro::Task<qint64> probe(qint64 offset);

    // Size of a resource from response header lines.
    static qint64 total_from_headers(const QStringList& headers);
    static qint64 content_range_total(const QStringList& headers);
    static qint64 content_length(const QStringList& headers);
    // First byte of a "Content-Range: bytes a-b/c" line; -1 when none.
    static qint64 content_range_start(const QStringList& headers);
    static qint64 file_size(const QString& path);

Q_SIGNALS:
    // Bytes so far and the size when known (0 otherwise).
    void progress(qint64 received, qint64 total);
    // The transfer goes on in pieces.
    void pieces_started();

private:
    QString _fill(const QString& text, qint64 offset, qint64 total, const QString& reason) const;
    void _track(TransferDetail::RequestWatch* watch);
    void _stop_soon();
    QCoro::Task<bool> _pause();

    QString _url;
    QString _dest;
    Params _params;
    qint64 _resume_from = 0;
    qint64 _known_total = 0;
    qint64 _total = 0;  // size of the resource as learnt so far
    bool _cancelled = false;
    QPointer<TransferDetail::RequestWatch> _watch;
    QPointer<QTimer> _pause_timer;
};
