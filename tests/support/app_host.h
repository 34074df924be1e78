#pragma once

#include "app/app_services.h"
#include "platform/credential_store.h"
#include "settings/endpoints.h"
#include "ui/shell/app.h"

#include <QCoreApplication>
#include <QFile>
#include <QSize>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// Points the data, cache and configuration folders of a whole run into the
// folder, under the application's own name; call before any service is made.
inline void use_folders_of(const QTemporaryDir& dir)
{
    qputenv("XDG_DATA_HOME", QFile::encodeName(dir.filePath(QStringLiteral("data"))));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(dir.filePath(QStringLiteral("cache"))));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.filePath(QStringLiteral("config"))));
    QCoreApplication::setApplicationName(QStringLiteral("tundrel"));
}

// The whole application as a run with these --endpoint options assembles it
// (every address on 127.0.0.1), started and shown in a window of that size;
// null when the window never showed.
inline std::unique_ptr<App> open_whole_app(const QStringList& endpoint_options, QSize size = {1280, 720})
{
    const Endpoints::Parsed parsed = Endpoints::parse(endpoint_options);
    auto app = std::make_unique<App>(AppServices::build(parsed.endpoints, std::make_shared<MemoryCredentialStore>()));
    app->resize(size);
    app->start();
    app->show();
    if (!QTest::qWaitForWindowExposed(app.get()))
        return nullptr;
    return app;
}
