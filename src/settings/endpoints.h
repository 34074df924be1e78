#pragma once

#include <QString>
#include <QStringList>

// Base addresses of the outside services. The defaults are the real ones;
// development runs and end-to-end tests point them elsewhere with
// "--endpoint NAME=URL". The shell hands each service its address.
struct Endpoints {
    static constexpr const char* BEATSAVER_API = "https://api.beatsaver.com";
    static constexpr const char* BEATSAVER_SITE = "https://beatsaver.com";
    static constexpr const char* YANDEX_SITE = "https://music.yandex.ru";
    static constexpr const char* YANDEX_API = "https://api.music.yandex.net";
    static constexpr const char* SPOTIFY_SITE = "https://open.spotify.com";
    static constexpr const char* GEO = "https://ipwho.is/?lang=ru";

    QString beatsaver_api = QString::fromLatin1(BEATSAVER_API);
    QString beatsaver_site = QString::fromLatin1(BEATSAVER_SITE);
    QString yandex_site = QString::fromLatin1(YANDEX_SITE);
    QString yandex_api = QString::fromLatin1(YANDEX_API);
    QString spotify_site = QString::fromLatin1(SPOTIFY_SITE);
    QString geo = QString::fromLatin1(GEO);

    // The option names, in the order of the fields.
    static QStringList NAMES();

    // Takes one "NAME=URL"; returns the error text, empty on success.
    QString set(const QString& assignment);

    struct Parsed;
    // Applies every assignment in order (a later one for the same name wins);
    // stops at the first bad one.
    static Parsed parse(const QStringList& assignments);

    // The address given to the named service, or empty text for an unknown name.
    QString value(const QString& name) const;

private:
    QString* _field(const QString& name);
};

struct Endpoints::Parsed {
    bool ok = false;
    QString error;
    Endpoints endpoints;
};
