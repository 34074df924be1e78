#pragma once

// Qt's headers define Q_OS_ANDROID; this one include must come first.
#include <QtGlobal>

#if defined(Q_OS_ANDROID)

class QCoreApplication;

// Start-up of the Android build, called once right after the application
// object exists and before the services are built: the standard output goes
// to the system log (the start-up line is read there), the device facts come
// from the headset, and the two plug-ins are registered by name.
namespace AndroidPlatform {

void start(QCoreApplication* application);

}  // namespace AndroidPlatform

#endif  // Q_OS_ANDROID
