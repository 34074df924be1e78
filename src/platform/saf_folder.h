#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>

#include <memory>

class Plugin;

// The screens' handle on the shared-folder plug-in, which moves maps from the
// inbox into Song Beater's folder through a granted folder access or opens
// the system file manager. Without the plug-in (the desktop, a build without
// it) every query answers false or empty and every command false.
class SafFolder : public QObject {
    Q_OBJECT
public:
    static constexpr const char* PLUGIN_NAME = "Quorvel";

    explicit SafFolder(QObject* parent = nullptr);

    static bool is_supported();
    bool is_available();

    bool has_access();
    QString access_root();
    bool request_access();
    bool copy_to_song_beater(const QString& source_path, bool delete_source = true);
    void cancel_copy();
    bool has_file_manager();
    bool open_folder(const QString& relative_path);
    bool open_song_beater_folder();
    QString folder_summary(const QString& path);
    QString state_text();

Q_SIGNALS:
    void access_result(bool ok, const QString& message);
    void copy_progress(int done, int total, const QString& name);
    void copy_result(bool ok, int copied, int failed, const QString& message);
    void file_manager_result(bool ok, const QString& message);

private:
    bool _ensure();
    void _relay(const QString& name, const QVariantList& args);

    QPointer<Plugin> _plugin;
    QPointer<Plugin> _connected;  // the plug-in whose events reach this wrapper
};
using SafFolderPtr = std::shared_ptr<SafFolder>;
