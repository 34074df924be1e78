#pragma once

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

#include <chrono>
#include <memory>

#include "settings/app_settings.h"
#include "library/download_manager.h"
#include "library/installer.h"
#include "library/library_catalog.h"
#include "library/quest_paths.h"
#include "net/http.h"
#include "support/data_home.h"
#include "support/fake_http_server.h"
#include "support/map_archive.h"
#include "support/quick_transfer.h"
#include "support/test_files.h"

// A download manager with quick limits, its own app data folder and a fake
// archive server, made afresh for every test function. Test classes derive
// from it and call the three fixture_* steps from their own slots.
class DownloadFixture {
protected:
    QTemporaryDir m_home;
    std::unique_ptr<FakeHttpServer> m_server;
    AppSettingsPtr m_settings;
    std::unique_ptr<DownloadManager> m_manager;

    void fixture_init_case()
    {
        QVERIFY(use_data_home(m_home));
    }

    // The same, with failed requests retried after this first delay.
    void fixture_init_case(std::chrono::milliseconds retry_delay)
    {
        fixture_init_case();
        Http::timing().retry_base_delay = retry_delay;
    }

    void fixture_init()
    {
        QDir(QuestPaths::resolve(QStringLiteral("/sdcard"))).removeRecursively();
        m_server = std::make_unique<FakeHttpServer>();
        QVERIFY(m_server->listening());
        m_settings = std::make_shared<AppSettings>(nullptr, m_home.filePath(QStringLiteral("settings.cfg")));
        m_manager = std::make_unique<DownloadManager>(m_settings);
        m_manager->timing = quick_transfer_timing();
    }

    void fixture_cleanup()
    {
        // Let aborted requests wind down before the server goes.
        for (const auto& job : m_manager->active_jobs())
            m_manager->cancel(job);
        for (const auto& job : m_manager->jobs)
            wait_final(job, 3000);
        m_manager.reset();
        m_server.reset();
    }

    // Waits until the job is no longer active; false when it still is.
    static bool wait_final(const DownloadManager::JobPtr& job, int ms = 15000)
    {
        QElapsedTimer clock;
        clock.start();
        while (job->is_active() && clock.elapsed() < ms)
            QTest::qWait(5);
        return !job->is_active();
    }

    // A map folder as an install leaves it: the files (without any, a
    // synthetic map of that song name) and the marker. False when a write failed.
    static bool place_installed(const QString& folder, const QString& id, const QString& name, const QString& hash,
                                const QList<MapArchive::Entry>& files = {})
    {
        for (const MapArchive::Entry& entry : files.isEmpty() ? MapArchive::synthetic_map(name) : files)
            if (!TestFiles::write(folder + QLatin1Char('/') + entry.name, entry.data))
                return false;
        return Installer::write_marker(folder, id, name, hash);
    }

    // The library listing over the fixture's queue and settings, with its
    // file in the home folder, read to its end.
    std::unique_ptr<LibraryCatalog> settled_catalog()
    {
        auto catalog = std::make_unique<LibraryCatalog>(m_manager.get(), m_settings, nullptr,
                                                        m_home.filePath(QStringLiteral("catalog.json")));
        catalog->load();
        catalog->settle();
        return catalog;
    }

    static QString temp_archive(const BSModels::MapPtr& map)
    {
        return QuestPaths::resolve(QuestPaths::beatsaver_temp_dir()) + "/" + map->hash() + ".zip";
    }
};
