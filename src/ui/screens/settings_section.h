#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

class AppServices;
class AppSettings;
class QFrame;
class QLabel;
class QVBoxLayout;
class Screen;

// One section of the settings screen: its heading and its content, built
// with the host screen's widget makers. What it has to say goes out through
// message(); the screen shows it in its status line and the shell's.
class SettingsSection : public QWidget {
    Q_OBJECT
public:
    SettingsSection(Screen* host, const QString& title);

    AppServices* services() const;
    AppSettings* settings() const;
    QLabel* heading() const { return _heading; }

Q_SIGNALS:
    // failure: shown in the danger colour.
    void message(const QString& text, bool failure);

protected:
    void say(const QString& text) { Q_EMIT message(text, false); }
    void fail(const QString& text) { Q_EMIT message(text, true); }
    void save_settings();
    // A raised panel with a column inside, added to the content.
    QVBoxLayout* raised_column(int spacing, QFrame** panel = nullptr);

    Screen* host() const { return _host; }
    QVBoxLayout* content() const { return _content; }

private:
    QPointer<Screen> _host;
    QLabel* _heading = nullptr;
    QVBoxLayout* _content = nullptr;
};
