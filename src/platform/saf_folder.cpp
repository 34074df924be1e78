/*
 * Turns typed calls into named calls on the plug-in and the plug-in's generic events back into
 * typed signals. Nearly every call first runs _ensure(), which finds the plug-in in the registry,
 * holds it and connects its events. An instance therefore hears no events until one of its own
 * calls has found the plug-in.
 */
#include "platform/saf_folder.h"

#include "platform/plugin_registry.h"

SafFolder::SafFolder(QObject* parent) : QObject(parent) {}

bool SafFolder::is_supported()
{
    return PluginRegistry::has(QString::fromLatin1(PLUGIN_NAME));
}

bool SafFolder::_ensure()
{
    // A plug-in found once is used until it is destroyed; the QPointer then reads null and the
    // next call looks the name up again.
    if (_plugin)
        return true;
    if (!is_supported())
        return false;
    Plugin* plugin = PluginRegistry::find(QString::fromLatin1(PLUGIN_NAME));
    if (!plugin)
        return false;
    _plugin = plugin;
    // A second connect to the same plug-in would relay each event twice.
    if (_connected != plugin) {
        connect(plugin, &Plugin::event, this, &SafFolder::_relay);
        _connected = plugin;
    }
    return true;
}

void SafFolder::_relay(const QString& name, const QVariantList& args)
{
    // A missing argument becomes an invalid QVariant, which converts to false, 0 or an empty
    // string. Events with other names are dropped.
    const auto arg = [&args](int i) { return i < args.size() ? args.at(i) : QVariant(); };
    if (name == u"access_result")
        Q_EMIT access_result(arg(0).toBool(), arg(1).toString());
    else if (name == u"copy_progress")
        Q_EMIT copy_progress(arg(0).toInt(), arg(1).toInt(), arg(2).toString());
    else if (name == u"copy_result")
        Q_EMIT copy_result(arg(0).toBool(), arg(1).toInt(), arg(2).toInt(), arg(3).toString());
    else if (name == u"file_manager_result")
        Q_EMIT file_manager_result(arg(0).toBool(), arg(1).toString());
}

bool SafFolder::is_available()
{
    return is_supported() && _ensure();
}

bool SafFolder::has_access()
{
    return _ensure() && _plugin->call(QStringLiteral("hasAccess")).toBool();
}

QString SafFolder::access_root()
{
    return _ensure() ? _plugin->call(QStringLiteral("accessRoot")).toString() : QString();
}

bool SafFolder::request_access()
{
    if (!_ensure())
        return false;
    // True means only that the request was passed on; the answer comes later through
    // access_result().
    _plugin->call(QStringLiteral("requestAccess"));
    return true;
}

bool SafFolder::copy_to_song_beater(const QString& source_path, bool delete_source)
{
    if (!_ensure())
        return false;
    _plugin->call(QStringLiteral("copyToSongBeater"), {source_path, delete_source});
    return true;
}

void SafFolder::cancel_copy()
{
    if (_ensure())
        _plugin->call(QStringLiteral("cancelCopy"));
}

bool SafFolder::has_file_manager()
{
    return _ensure() && _plugin->call(QStringLiteral("hasFileManager")).toBool();
}

bool SafFolder::open_folder(const QString& relative_path)
{
    return _ensure() && _plugin->call(QStringLiteral("openFileManager"), {relative_path}).toBool();
}

bool SafFolder::open_song_beater_folder()
{
    return _ensure() && _plugin->call(QStringLiteral("openSongBeaterFolder")).toBool();
}

QString SafFolder::folder_summary(const QString& path)
{
    return _ensure() ? _plugin->call(QStringLiteral("folderSummary"), {path}).toString() : QString();
}

QString SafFolder::state_text()
{
    if (!is_supported())
        return QStringLiteral("Доступ к папке Song Beater: только в Android-сборке");
    if (!is_available())
        return QStringLiteral("Доступ к папке Song Beater: плагин не отвечает");
    if (!has_access())
        return QStringLiteral("Доступ к папке Song Beater: не выдан");
    return QStringLiteral("Доступ к папке Song Beater: выдан (%1)").arg(access_root());
}
