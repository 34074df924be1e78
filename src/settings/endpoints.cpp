/*
 * Ties the option names to the address fields and overrides the default addresses from NAME=URL
 * texts. set checks an assignment completely before it writes through the pointer that _field
 * returns, so a refused one leaves the previous address in place. parse starts from the defaults
 * and runs set over a list until one fails.
 */
#include "settings/endpoints.h"

#include <QUrl>

QStringList Endpoints::NAMES()
{
    return {QStringLiteral("beatsaver-api"), QStringLiteral("beatsaver-site"), QStringLiteral("yandex-site"),
            QStringLiteral("yandex-api"),    QStringLiteral("spotify-site"),   QStringLiteral("geo")};
}

// The match is exact, case included. A name added here belongs in NAMES() too, because set quotes
// that list when it refuses a name.
QString* Endpoints::_field(const QString& name)
{
    if (name == QLatin1String("beatsaver-api"))
        return &beatsaver_api;
    if (name == QLatin1String("beatsaver-site"))
        return &beatsaver_site;
    if (name == QLatin1String("yandex-site"))
        return &yandex_site;
    if (name == QLatin1String("yandex-api"))
        return &yandex_api;
    if (name == QLatin1String("spotify-site"))
        return &spotify_site;
    if (name == QLatin1String("geo"))
        return &geo;
    return nullptr;
}

QString Endpoints::value(const QString& name) const
{
    // The cast lets one lookup serve both reading and writing; the field is only read here.
    QString* field = const_cast<Endpoints*>(this)->_field(name);
    return field ? *field : QString();
}

QString Endpoints::set(const QString& assignment)
{
    // Only the first '=' splits, so an address may contain more of them, as in a query such as
    // "?lang=ru".
    const qsizetype eq = assignment.indexOf(QLatin1Char('='));
    if (eq < 0)
        return QStringLiteral("--endpoint ждёт ИМЯ=АДРЕС, получено «%1»").arg(assignment);
    const QString name = assignment.left(eq).trimmed();
    const QString address = assignment.mid(eq + 1).trimmed();
    QString* field = _field(name);
    if (!field)
        return QStringLiteral("неизвестное имя адреса «%1»; допустимы: %2")
            .arg(name, NAMES().join(QStringLiteral(", ")));
    const QUrl url(address, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    // A path and a query are accepted; a missing host, user info or a fragment is not.
    if (address.isEmpty() || !url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        || url.host().isEmpty() || !url.userInfo().isEmpty() || url.hasFragment())
        return QStringLiteral("неверный адрес для «%1»: «%2» (нужен http:// или https:// с именем хоста)")
            .arg(name, address);
    *field = address;
    return {};
}

Endpoints::Parsed Endpoints::parse(const QStringList& assignments)
{
    Parsed parsed;
    for (const QString& assignment : assignments) {
        const QString error = parsed.endpoints.set(assignment);
        // Assignments before the bad one are already applied to parsed.endpoints, so a caller has
        // to look at ok first.
        if (!error.isEmpty()) {
            parsed.error = error;
            return parsed;
        }
    }
    parsed.ok = true;
    return parsed;
}
