/*
 * Hands a session cookie to the client, mirrors it in the settings, and asks the server whether
 * the held session opens the account.
 */
#include "account/session.h"

#include "catalogue/beatsaver_api.h"
#include "settings/app_settings.h"

namespace Session {

bool set(BeatSaverAPI* api, AppSettings* settings, const QString& cookie)
{
    if (!api)
        return false;
    api->set_session_cookie(cookie);
    if (settings) {
        // Taken back from the client, not from the argument, so that the settings keep the same
        // value the client holds.
        settings->session_cookie = api->session_cookie();
        settings->save_to_disk();
    }
    return api->has_session();
}

QCoro::Task<Check> check(std::shared_ptr<BeatSaverAPI> api)
{
    Check outcome;
    if (!api) {
        outcome.error = QStringLiteral("Нет клиента BeatSaver");
        co_return outcome;
    }
    const BeatSaverAPI::MapListReply result = co_await api->check_account_access();
    outcome.ok = result.ok;
    if (!outcome.ok)
        outcome.error = result.error;
    co_return outcome;
}

}  // namespace Session
