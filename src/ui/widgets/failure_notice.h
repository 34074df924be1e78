#pragma once

#include <QFrame>
#include <QString>

class QPushButton;
class WrapLabel;

// A failure as a player should see it: the message in the danger colour on
// a panel framed in it, with one action under it ("Повторить" unless another
// is named), all centred in the area it concerns. For a failed page, an
// unreachable service, a geo-block, a preview that would not play. It starts
// hidden; a press that ends a drag of the list it sits in does nothing.
class FailureNotice : public QFrame {
    Q_OBJECT
public:
    static inline const QString RETRY_TEXT = QStringLiteral("Повторить");

    explicit FailureNotice(QWidget* parent = nullptr);

    // Shows the message with its action; an empty action text shows none.
    void show_failure(const QString& message, const QString& action = RETRY_TEXT);
    // Hidden again, e.g. when the retry starts.
    void clear();

    QString message() const;
    bool is_showing() const { return !isHidden(); }
    WrapLabel* message_label() const { return _message; }
    QPushButton* action_button() const { return _action; }

Q_SIGNALS:
    // The action was pressed (not at the end of a drag).
    void retry_requested();

private:
    WrapLabel* _message = nullptr;
    QPushButton* _action = nullptr;
};
