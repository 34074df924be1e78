#pragma once

#include <QTemporaryDir>
#include <QtGlobal>

// Points the app data folder of the whole run into home, so that no test
// touches the real one; call before any service is made. False when home is
// unusable.
inline bool use_data_home(const QTemporaryDir& home)
{
    if (!home.isValid())
        return false;
    qputenv("XDG_DATA_HOME", home.path().toUtf8());
    return true;
}
