#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUrlQuery>

#include <memory>

#include "catalogue.h"
#include "versions.h"
#include "support/fake_http_server.h"

// The fake BeatSaver service: the REST paths the application uses, the
// account's bookmarks behind the session cookie, and the file servers for
// archives, covers, avatars and previews, all on one address of 127.0.0.1.
class FakeBeatSaver : public QObject {
    Q_OBJECT
public:
    static constexpr int PAGE_SIZE = 20;
    static constexpr int PAGE_SIZE_MAX = 100;
    static inline const QString DEFAULT_SESSION = QStringLiteral("fake-session");

    struct Options {
        quint16 port = 0;       // 0: any free port
        int maps = Catalogue::DEFAULT_MAPS;
        quint32 seed = Catalogue::DEFAULT_SEED;
        int latency_ms = 0;     // before every API answer
        int file_latency_ms = -1;  // before every file; -1: as latency_ms
        int cover_side = 256;      // pixels of every cover's side
        QString session = DEFAULT_SESSION;  // the BMSESSIONID value accepted as signed in
        // A fault on every archive answer, to watch the transfer cope:
        // "stall:N", "cut:N", "drip:N" (N bytes every 100 ms), "status:N",
        // "no-ranges"; empty for none.
        QString archive_fault;
        // A fault on every preview answer, one per way the player can fail:
        // "status:N" (with an HTML body), "stall:N" (the whole answer stops
        // after N bytes; ranges work), "no-ranges:N" (stalls after N bytes and
        // answers a range with the whole file), "not-mp3" (an HTML page sent
        // as audio), "truncated:N" (only the first N bytes, as a complete
        // answer); empty for none.
        QString preview_fault;
        // Maps on the account's bookmarks at start: the first N of the catalogue
        // (MapBuilder::map_id(0) and on), the first one newest.
        int account_bookmarks = 0;
        // POST /bookmark for these map ids answers 500, as a site that fails.
        QStringList bookmark_faults;
        // Every rate_limit_every-th search answers 429 with "Retry-After:
        // rate_limit_seconds", as the service does when asked too often; 0: never.
        int rate_limit_every = 0;
        int rate_limit_seconds = 0;
    };

    // Whether an --archive-fault text names a known fault.
    static bool valid_fault(const QString& fault);
    static bool valid_preview_fault(const QString& fault);

    explicit FakeBeatSaver(const Options& options, QObject* parent = nullptr);

    bool listening() const;
    quint16 port() const;
    QString base_url() const;
    QString error() const { return _error; }
    const Catalogue& catalogue() const { return *_catalogue; }
    const Versions& versions() const { return *_versions; }

private:
    using Request = FakeHttpServer::Request;
    using Answer = FakeHttpServer::Answer;

    Answer _route(const Request& request);
    Answer _api(const Request& request, const QStringList& parts);
    Answer _file(const Request& request, const QStringList& parts);
    Answer _with_fault(Answer answer) const;
    Answer _preview(const Request& request, const QByteArray& bytes) const;

    Answer _map_list(const QList<const Catalogue::Map*>& maps, int page, int page_size) const;
    Answer _search(const Request& request, int page) const;
    // Whether a map passes the filters of a search's query.
    bool _passes(const Catalogue::Map& map, const QUrlQuery& query) const;
    Answer _bookmarks(const Request& request, int page) const;
    Answer _set_bookmark(const Request& request);
    Answer _identity(const Request& request) const;

    bool _signed_in(const Request& request) const;
    static Answer _not_found();
    static Answer _unauthorized();
    static int _page_size(const Request& request);

    Options _options;
    FakeHttpServer _server;
    std::unique_ptr<Catalogue> _catalogue;
    std::unique_ptr<Versions> _versions;
    QStringList _bookmarked;  // map ids, newest bookmark first
    int _searches = 0;
    QHash<QString, QByteArray> _files;  // generated files by path
    QTimer _log_trim;
    QString _error;
};
