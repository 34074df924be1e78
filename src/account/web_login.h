#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>

class Plugin;

// The thin bridge to the "Lindqvo" plug-in of the Android build, a web view
// showing the BeatSaver login page that hands back the session cookie. On
// a desktop no such plug-in exists: is_supported() is false and open() fails.
//
// Each open() starts one login attempt and each "login_result" ends one of
// those still open. A cookie from any of them is announced at once (cleaned
// of control characters), so the newest non-empty cookie wins; an empty result
// is announced only when it ends the last open attempt and no cookie came in
// the meantime. A result with no attempt open (a repeat, or one nobody asked
// for) is dropped. finished_attempt() is the newest attempt when it was
// announced: callers compare it with the attempt they started.
class WebLogin : public QObject {
    Q_OBJECT
public:
    static constexpr const char* PLUGIN_NAME = "Lindqvo";
    static inline const QString EVENT_RESULT = QStringLiteral("login_result");

    // site: the BeatSaver site the login page belongs to (no trailing slash).
    explicit WebLogin(const QString& site, QObject* parent = nullptr);
    explicit WebLogin(QObject* parent = nullptr);

    QString login_url() const { return _login_url; }

    static bool is_supported();
    bool is_available() const { return is_supported(); }
    // False without the plug-in; otherwise shows the login page and starts a
    // new attempt.
    bool open();
    bool is_open();
    void close();
    QString current_cookie();

    // The attempt open() started last (0: none yet), and the one the last
    // finished() ended.
    quint64 last_attempt() const { return _attempt; }
    quint64 finished_attempt() const { return _finished_attempt; }
    bool pending() const { return _open_attempts > 0; }

Q_SIGNALS:
    // The session cookie's value, or empty text when the login ended without one.
    void finished(const QString& cookie);

private:
    // The plug-in, looked up again when the one held is gone; subscribes to
    // each plug-in object once.
    Plugin* _plugin_handle();
    void _on_event(const QString& name, const QVariantList& args);

    QString _login_url;
    bool _opened = false;  // open() succeeded at least once
    QPointer<Plugin> _plugin;
    QPointer<Plugin> _subscribed;
    quint64 _attempt = 0;
    quint64 _finished_attempt = 0;
    int _open_attempts = 0;
    bool _cookie_delivered = false;  // since the attempts now open began
};
