// Qt's headers define Q_OS_ANDROID; this one include must come first.
#include <QtGlobal>

#if defined(Q_OS_ANDROID)

#include "platform/android_platform.h"

#include <QCoreApplication>

#include <android/log.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "platform/android_device_info.h"
#include "platform/android_jni.h"
#include "platform/android_plugins.h"

namespace {

// An application's standard output goes nowhere on Android; a pipe read by
// a thread of its own turns each line into a log line.
void forward_stdout_to_log()
{
    int ends[2];
    if (::pipe(ends) != 0)
        return;
    std::fflush(stdout);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (::dup2(ends[1], STDOUT_FILENO) < 0) {
        ::close(ends[0]);
        ::close(ends[1]);
        return;
    }
    ::close(ends[1]);
    std::thread([fd = ends[0]] {
        constexpr size_t LINE_MAX_BYTES = 4000;  // what one log entry holds
        std::string line;
        char buffer[512];
        for (;;) {
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got <= 0)
                break;
            for (ssize_t i = 0; i < got; ++i) {
                if (buffer[i] != '\n')
                    line.push_back(buffer[i]);
                if (buffer[i] == '\n' || line.size() >= LINE_MAX_BYTES) {
                    __android_log_write(ANDROID_LOG_INFO, AndroidJni::LOG_TAG, line.c_str());
                    line.clear();
                }
            }
        }
        ::close(fd);
    }).detach();
}

}  // namespace

namespace AndroidPlatform {

void start(QCoreApplication* application)
{
    static bool started = false;
    if (started)
        return;
    started = true;
    forward_stdout_to_log();
    DeviceInfo::set_current(std::make_shared<AndroidDeviceInfo>());
    AndroidPlugins::install(application);
}

}  // namespace AndroidPlatform

#endif  // Q_OS_ANDROID
