#pragma once

#include <QString>

#include <memory>

#include <qcoro/qcorotask.h>

class AppSettings;
class BeatSaverAPI;

// The BeatSaver sign-in: the session cookie that the client sends and the
// settings keep in the credential store, and the check whether the server
// takes it.
namespace Session {

// Signs in with a cookie (or out, with an empty one): the client takes it
// cleaned of control characters and the settings store that value at once.
// True when a session is held afterwards.
bool set(BeatSaverAPI* api, AppSettings* settings, const QString& cookie);

struct Check {
    bool ok = false;
    QString error;  // the server's reason when it refused
};

// Asks the server whether the held cookie opens the account.
QCoro::Task<Check> check(std::shared_ptr<BeatSaverAPI> api);

}  // namespace Session
