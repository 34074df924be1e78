#pragma once

#include "ui/screen.h"

#include <QSize>
#include <QString>
#include <QVBoxLayout>
#include <QVariantMap>
#include <QWidget>

// A window of that size whose column holds the screen, as the shell places
// one: setup() builds the screen, then the window is shown. The caller owns
// the window and, through it, the screen.
inline QWidget* host_screen(Screen* screen, AppServices* services, const QVariantMap& params, const QString& target,
                            QSize size = {1280, 720})
{
    auto* window = new QWidget;
    window->resize(size);
    auto* layout = new QVBoxLayout(window);
    layout->addWidget(screen);
    screen->setup(services, params, target);
    window->show();
    return window;
}
