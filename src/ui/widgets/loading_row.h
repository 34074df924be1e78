#pragma once

#include <QString>
#include <QWidget>

class QLabel;
class Spinner;

// A spinner with a text beside it, shown while a screen waits for an answer.
// It starts hidden.
class LoadingRow : public QWidget {
    Q_OBJECT
public:
    explicit LoadingRow(const QString& text = QStringLiteral("Загружаю…"), int diameter = 28,
                        QWidget* parent = nullptr);
    static LoadingRow* make(const QString& text = QStringLiteral("Загружаю…"), int diameter = 28);

    Spinner* spinner = nullptr;
    QLabel* label = nullptr;

    // Hidden, the row still takes its height, so what stands below it never
    // moves when it comes and goes.
    void keep_place(bool keep = true);
    void set_text(const QString& text);
    // A non-empty text replaces the current one.
    void busy(const QString& text = QString());
    void idle();
};
