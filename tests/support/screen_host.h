#pragma once

#include "ui/widgets/drag_scroll_container.h"
#include "ui/shell/screen.h"

#include <QSize>
#include <QString>
#include <QVBoxLayout>
#include <QWidget>

// A window of that size whose column holds the screen, as the shell places
// one: setup() builds the screen, then the window is shown. The caller owns
// the window and, through it, the screen.
inline QWidget* host_screen(Screen* screen, AppServices* services, const NavParams& params,
                            std::optional<Target> target, QSize size = {1280, 720})
{
    auto* window = new QWidget;
    window->resize(size);
    auto* layout = new QVBoxLayout(window);
    layout->addWidget(screen);
    screen->setup(services, params, target);
    window->show();
    return window;
}

// A bare screen in the window's column holding one drag-scrolling list, as
// the list screens make it; gives the list. The window is not shown.
inline Screen::ScrollList host_list(QWidget* window, AppServices* services)
{
    auto* layout = qobject_cast<QVBoxLayout*>(window->layout());
    if (!layout) {
        layout = new QVBoxLayout(window);
        layout->setContentsMargins(0, 0, 0, 0);
    }
    auto* screen = new Screen;
    layout->addWidget(screen);
    screen->setup(services, {});
    const Screen::ScrollList list = screen->make_scroll();
    screen->body()->addWidget(list.scroll, 1);
    return list;
}
