#pragma once

#include <QElapsedTimer>
#include <QProcess>
#include <QString>
#include <QStringList>

// Reads lines from a child process until one starts with the prefix and gives
// it; empty text when the process ends or the time runs out first. Every line
// read is added to seen, when given.
inline QString wait_for_line(QProcess& process, const QString& prefix, int timeout_ms,
                             QStringList* seen = nullptr)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < timeout_ms) {
        while (process.canReadLine()) {
            const QString line = QString::fromUtf8(process.readLine()).trimmed();
            if (seen)
                seen->append(line);
            if (line.startsWith(prefix))
                return line;
        }
        if (process.state() == QProcess::NotRunning)
            return QString();
        // Short, so a benchmark's timings are not rounded up by the wait.
        process.waitForReadyRead(5);
    }
    return QString();
}

// Asks the process to end, and kills it when it does not.
inline void stop_process(QProcess& process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(3000)) {
        process.kill();
        process.waitForFinished(3000);
    }
}
