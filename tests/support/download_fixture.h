#pragma once

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include "settings/app_settings.h"
#include "library/download_manager.h"
#include "library/quest_paths.h"
#include "support/fake_http_server.h"
#include "support/quick_transfer.h"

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
        QVERIFY(m_home.isValid());
        qputenv("XDG_DATA_HOME", m_home.path().toUtf8());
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

    static QString temp_archive(const BSModels::MapPtr& map)
    {
        return QuestPaths::resolve(QuestPaths::beatsaver_temp_dir()) + "/" + map->hash() + ".zip";
    }
};
