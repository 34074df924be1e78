#pragma once

#include <QDir>
#include <QStandardPaths>
#include <QString>
#include <QtTest>

// Folder of real-world fixtures, or empty text when it is not there.
inline QString fixtures_dir()
{
    const QString dir = qEnvironmentVariable("TUNDREL_FIXTURES");
    return !dir.isEmpty() && QDir(dir).exists() ? QDir(dir).absolutePath() : QString();
}

// Skips the current test when the shared fixtures are absent.
#define REQUIRE_FIXTURES(dir)                                                                    \
    const QString dir = fixtures_dir();                                                          \
    if (dir.isEmpty())                                                                           \
        QSKIP("shared fixtures are not available");
