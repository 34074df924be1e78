#pragma once

#include <QSize>
#include <QString>

class AppServices;
class SafFolder;

// The copyable report of the settings' diagnostics: version, runtime, system,
// window, access rights, folders, account state (whether a cookie is held,
// never the cookie), counts and the detected game folders. Off Android the
// folders are the real ones on this machine, not the headset's "/sdcard/…".
namespace DiagnosticsReport {

inline constexpr int SUBDIR_COUNT_LIMIT = 1000;

// Lines joined by line feeds; the bridge's lines only when it is available.
QString build(const AppServices* services, QSize window, SafFolder* shared_folder);

// A headset path as this machine has it: unchanged on Android, else resolved.
QString shown_path(const QString& path);

}  // namespace DiagnosticsReport
