#pragma once

#include "ui/shell/screen.h"

#include <QString>

class QLabel;
class QPushButton;

// The application's name, version, author, year, package and runtime, its
// terms of use and the note that it is unofficial; copies a one-line summary
// of these facts to the clipboard.
class AboutScreen : public Screen {
    Q_OBJECT
public:
    static inline const QString AUTHOR = QStringLiteral("morvane");
    static inline const QString YEAR = QStringLiteral("2026");
    static inline const QString PACKAGE = QStringLiteral("com.morvane.tundrel");
    static const QString DISCLAIMER;
    static const QString RIGHTS;
    static const QString UNOFFICIAL;
    static inline const QString COPIED = QStringLiteral("Сведения скопированы в буфер");

    explicit AboutScreen(QWidget* parent = nullptr);

    QString screen_title() const override;
    QString screen_subtitle() const override;
    bool wants_back_button() const override { return true; }
    void on_resume() override;

    // The runtime's name and version, e.g. "Qt 6.4.2".
    static QString runtime_text();
    QString version() const;
    QString summary() const;
    void copy_summary();

    QLabel* status_label() const { return _status; }
    QLabel* version_label() const { return _version; }
    QPushButton* copy_button() const { return _copy; }
    // Key and value of each fact row, in order.
    QList<QPair<QString, QString>> facts() const;

protected:
    void build() override;

private:
    QLabel* _status = nullptr;
    QLabel* _version = nullptr;
    QPushButton* _copy = nullptr;
    QList<QPair<QLabel*, QLabel*>> _facts;
};
