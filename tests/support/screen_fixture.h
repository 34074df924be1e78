#pragma once

#include "app/app_services.h"
#include "support/fake_http_server.h"

#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>
#include <QWidget>
#include <QtTest>

// What a screen test holds besides its screen: a folder for the whole run,
// and for every test function a case folder of its own, a fake server, the
// services and the window, all gone after it. Test classes derive from it,
// call the fixture_* steps from their own slots and assemble their services
// in case_folder().
class ScreenFixture {
protected:
    QTemporaryDir _dir;
    int _serial = 0;
    FakeHttpServer* _server = nullptr;
    AppServices* _services = nullptr;
    QWidget* _window = nullptr;

    QString case_folder() const { return _dir.filePath(QStringLiteral("case-%1").arg(_serial)); }

    void fixture_init_case()
    {
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(_dir.isValid());
    }

    // The next case folder and, unless the test needs none, a listening server.
    void fixture_init(bool with_server = true)
    {
        ++_serial;
        if (!with_server)
            return;
        _server = new FakeHttpServer;
        QVERIFY(_server->listening());
    }

    // The window with the screens in it first, then the services they use,
    // then the server.
    void fixture_cleanup()
    {
        delete _window;
        _window = nullptr;
        delete _services;
        _services = nullptr;
        delete _server;
        _server = nullptr;
    }
};
