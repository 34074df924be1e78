/*
 * Drives the plug-in's login page and turns its result events into finished(). open() counts an
 * attempt up and _on_event() counts it down, and both use one flag for a cookie already delivered.
 * Calls to the plug-in go through _plugin_handle(), which also keeps the event subscription.
 */
#include "account/web_login.h"

#include "catalogue/beatsaver_api.h"
#include "platform/plugin_registry.h"

WebLogin::WebLogin(const QString& site, QObject* parent)
    : QObject(parent), _login_url((site.endsWith(QLatin1Char('/')) ? site.chopped(1) : site) + QStringLiteral("/login"))
{
}

WebLogin::WebLogin(QObject* parent) : WebLogin(BeatSaverAPI::SITE, parent) {}

bool WebLogin::is_supported()
{
    return PluginRegistry::has(QString::fromLatin1(PLUGIN_NAME));
}

Plugin* WebLogin::_plugin_handle()
{
    if (!_plugin)
        _plugin = PluginRegistry::find(QString::fromLatin1(PLUGIN_NAME));
    // When the plug-in object is replaced, the new one differs from _subscribed and is connected.
    // Connecting the same object twice would count each result twice.
    if (_plugin && _subscribed != _plugin) {
        _subscribed = _plugin;
        connect(_plugin, &Plugin::event, this, &WebLogin::_on_event);
    }
    return _plugin.data();
}

bool WebLogin::open()
{
    Plugin* plugin = _plugin_handle();
    if (!plugin)
        return false;
    _opened = true;
    ++_attempt;
    // Reset only when no attempt is open: a second open() must not forget a cookie the first group
    // already brought.
    if (_open_attempts == 0)
        _cookie_delivered = false;
    ++_open_attempts;
    plugin->call(QStringLiteral("openLogin"), {_login_url});
    return true;
}

bool WebLogin::is_open()
{
    if (!_opened)
        return false;
    Plugin* plugin = _plugin_handle();
    return plugin && plugin->call(QStringLiteral("isLoginOpen")).toBool();
}

void WebLogin::close()
{
    if (!_opened)
        return;
    if (Plugin* plugin = _plugin_handle())
        plugin->call(QStringLiteral("closeLogin"));
}

QString WebLogin::current_cookie()
{
    if (!_opened)
        return QString();
    Plugin* plugin = _plugin_handle();
    return plugin ? BeatSaverAPI::clean_cookie(plugin->call(QStringLiteral("currentCookie")).toString()) : QString();
}

void WebLogin::_on_event(const QString& name, const QVariantList& args)
{
    if (name != EVENT_RESULT || _open_attempts <= 0)
        return;
    --_open_attempts;
    const QString cookie = BeatSaverAPI::clean_cookie(args.isEmpty() ? QString() : args.first().toString());
    // With two attempts open, an empty result and then a cookie announce only the cookie; a cookie
    // and then an empty result do the same.
    if (cookie.isEmpty() && (_open_attempts > 0 || _cookie_delivered))
        return;  // another attempt may still bring a cookie, or one already came
    if (!cookie.isEmpty())
        _cookie_delivered = true;
    _finished_attempt = _attempt;
    Q_EMIT finished(cookie);
}
