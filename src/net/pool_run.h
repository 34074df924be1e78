#pragma once

#include <QFuture>
#include <QPromise>
#include <QThreadPool>

#include <memory>
#include <type_traits>

// Runs a computation on a pool and hands its value back as a future. The
// computation must not throw; it touches no object of the UI thread. Work of
// a higher priority starts ahead of what is already queued.
template <typename Work>
auto pool_run(QThreadPool* pool, Work work, int priority = 0) -> QFuture<std::invoke_result_t<Work>>
{
    using Result = std::invoke_result_t<Work>;
    auto promise = std::make_shared<QPromise<Result>>();
    QFuture<Result> future = promise->future();
    promise->start();
    pool->start(
        [promise, work = std::move(work)]() mutable {
            promise->addResult(work());
            promise->finish();
        },
        priority);
    return future;
}
