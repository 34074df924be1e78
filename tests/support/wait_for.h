#pragma once

#include <QEventLoop>
#include <QTimer>
#include <QtGlobal>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>
#include <utility>

// Runs the event loop until the task ends, at most `timeout`. A task that
// does not end in time stops the test program with a message instead of
// hanging the suite.
namespace wait_detail {

inline constexpr std::chrono::milliseconds DEFAULT_TIMEOUT = std::chrono::seconds(120);

template <typename T>
QCoro::Task<> run_into(QCoro::Task<T> task, std::optional<T>* value, QEventLoop* loop)
{
    value->emplace(co_await std::move(task));
    loop->quit();
}

inline QCoro::Task<> run_void(QCoro::Task<> task, bool* done, QEventLoop* loop)
{
    co_await std::move(task);
    *done = true;
    loop->quit();
}

inline void run_loop(QEventLoop& loop, bool finished, std::chrono::milliseconds timeout)
{
    if (finished)
        return;
    bool timed_out = false;
    QTimer::singleShot(timeout, &loop, [&] {
        timed_out = true;
        loop.quit();
    });
    loop.exec();
    if (timed_out)
        qFatal("wait_for: the awaited task did not end within %lld ms", qlonglong(timeout.count()));
}

}  // namespace wait_detail

template <typename T>
T wait_for(QCoro::Task<T> task, std::chrono::milliseconds timeout = wait_detail::DEFAULT_TIMEOUT)
{
    QEventLoop loop;
    std::optional<T> value;
    auto runner = wait_detail::run_into<T>(std::move(task), &value, &loop);
    wait_detail::run_loop(loop, value.has_value(), timeout);
    return std::move(*value);
}

inline void wait_for(QCoro::Task<> task, std::chrono::milliseconds timeout = wait_detail::DEFAULT_TIMEOUT)
{
    QEventLoop loop;
    bool done = false;
    auto runner = wait_detail::run_void(std::move(task), &done, &loop);
    wait_detail::run_loop(loop, done, timeout);
}
