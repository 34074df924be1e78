/*
 * Lays out a page of facts about the application with its terms of use, and copies a one-line
 * summary of the facts. build() makes a hidden status line, a panel of key and value rows and a
 * panel of legal texts, then calls on_resume() to fill the version line. The version is looked up
 * each time it is needed, so it is the one text a later visit refreshes. A press of the copy
 * button goes to copy_summary(), which puts summary() on the clipboard and brings up the status
 * line.
 */
#include "ui/screens/about_screen.h"

#include "app/app_services.h"
#include "platform/device_info.h"
#include "ui/widgets/drag_scroll_container.h"
#include "ui/widgets/drag_state.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QtGlobal>

// build() splits this text at "\n\n" and gives each part its own label, three in all. Adjacent
// literals join without any break, so a new paragraph needs both line breaks written out.
const QString AboutScreen::DISCLAIMER = QStringLiteral(
    "Tundrel распространяется бесплатно и «как есть», без каких-либо гарантий. Автор не отвечает за сбои, "
    "потерю данных и иные последствия его использования.\n\n"
    "Карты принадлежат их авторам. Приложение скачивает их с сайта BeatSaver так же, как это позволяет "
    "сам сайт, и не меняет их содержимое. Соблюдайте правила BeatSaver и права авторов музыки.\n\n"
    "Данные для входа на BeatSaver хранятся только на этом устройстве и отправляются только на сайт BeatSaver.");

const QString AboutScreen::RIGHTS = QStringLiteral(
    "Beat Saber — товарный знак Beat Games. BeatSaver, Song Beater, Яндекс Музыка и Spotify принадлежат "
    "своим владельцам.");

const QString AboutScreen::UNOFFICIAL = QStringLiteral(
    "Приложение неофициальное: оно не связано с Beat Games (Beat Saber) и сайтом BeatSaver.");

namespace {

// One width for the keys of all fact rows, so that the values start in one column.
constexpr int FACT_KEY_WIDTH = 120;

}  // namespace

AboutScreen::AboutScreen(QWidget* parent)
    : Screen(parent)
{
}

QString AboutScreen::screen_title() const
{
    return QStringLiteral("О приложении");
}

QString AboutScreen::screen_subtitle() const
{
    return QStringLiteral("версия, автор, права");
}

QString AboutScreen::runtime_text()
{
    // qVersion() names the Qt library loaded at run time, which may be newer than the one compiled
    // against. A null or empty answer gives "Qt ?".
    const char* running = qVersion();
    const QString version = running && *running ? QString::fromLatin1(running) : QStringLiteral("?");
    return QStringLiteral("Qt ") + version;
}

QString AboutScreen::version() const
{
    // Without services the compiled-in version is used. TUNDREL_VERSION has to expand to a string
    // literal, as QStringLiteral takes nothing else.
    return services ? services->version : QStringLiteral(TUNDREL_VERSION);
}

QString AboutScreen::summary() const
{
    // Joined without a line break, so the facts paste as one line. The version is asked for at the
    // call and not taken from the label.
    return QStringLiteral("Tundrel ") + version() + QStringLiteral(" · пакет ") + PACKAGE + QStringLiteral(" · ")
        + runtime_text() + QStringLiteral(" · автор ") + AUTHOR + QStringLiteral(", ") + YEAR;
}

void AboutScreen::build()
{
    const ScrollList list = make_scroll();
    _body->addWidget(list.scroll, 1);

    // Hidden until something is to be said, its room kept: the copy never
    // moves the button that was pressed.
    _status = make_label(QString(), AppTheme::FONT_BODY, AppTheme::ACCENT);
    _status->setWordWrap(true);
    // Retaining the size keeps only the size the label has; this makes it a full line of its own
    // font even while the text is empty.
    _status->setMinimumHeight(_status->fontMetrics().lineSpacing());
    // sizePolicy() returns a copy, so the changed policy must be set back to take effect.
    QSizePolicy keep = _status->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    _status->setSizePolicy(keep);
    _status->hide();
    list.layout->addWidget(_status);

    QWidget* app_section = make_section(QStringLiteral("Приложение"));
    QFrame* app_panel = make_panel();
    auto* app = new QVBoxLayout(app_panel);
    app->setContentsMargins(0, 0, 0, 0);
    app->setSpacing(8);
    app->addWidget(make_label(QStringLiteral("Tundrel"), AppTheme::FONT_HEADING, AppTheme::TEXT));
    _version = make_label(QString(), AppTheme::FONT_SMALL, AppTheme::ACCENT);
    app->addWidget(_version);
    app->addWidget(make_wrapped_label(
        QStringLiteral("Неофициальный помощник для Beat Saber на Meta Quest: поиск карт на BeatSaver, скачивание и "
                       "распаковка в папки SongCore, закладки, импорт плейлистов Яндекс.Музыки и Spotify, "
                       "прослушивание превью."),
        AppTheme::FONT_SMALL, AppTheme::TEXT_MUTED));
    // This order is the order of the rows and of the pairs facts() returns. The version is not
    // among them: its label is the one on_resume() has to reach.
    const QList<QPair<QString, QString>> facts{{QStringLiteral("Автор"), AUTHOR},
                                               {QStringLiteral("Год"), YEAR},
                                               {QStringLiteral("Пакет"), PACKAGE},
                                               {QStringLiteral("Движок"), runtime_text()}};
    for (const auto& [key, value] : facts) {
        auto* line = new QHBoxLayout;
        line->setSpacing(12);
        QLabel* key_label = make_key_label(key, FACT_KEY_WIDTH, AppTheme::FONT_SMALL, AppTheme::TEXT_MUTED);
        QLabel* value_label = make_label(value, AppTheme::FONT_SMALL, AppTheme::TEXT);
        value_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        line->addWidget(key_label);
        line->addWidget(value_label, 1);
        app->addLayout(line);
        _facts.append(qMakePair(key_label, value_label));
    }
    _copy = make_button(QStringLiteral("Скопировать сведения"), false, AppTheme::FONT_SMALL);
    _copy->setMinimumHeight(44);
    // A drag that ends on the button also arrives as a click and must not copy anything.
    connect(_copy, &QPushButton::clicked, this, [this] {
        if (!DragState::was_drag())
            copy_summary();
    });
    app->addWidget(_copy, 0, Qt::AlignLeft);
    app_section->layout()->addWidget(app_panel);
    list.layout->addWidget(app_section);

    QWidget* terms_section = make_section(QStringLiteral("Условия использования"));
    QFrame* terms_panel = make_panel();
    auto* terms = new QVBoxLayout(terms_panel);
    terms->setContentsMargins(0, 0, 0, 0);
    terms->setSpacing(12);
    // One label per paragraph: the wrapping label lays a text out as one.
    for (const QString& paragraph : DISCLAIMER.split(QStringLiteral("\n\n"), Qt::SkipEmptyParts))
        terms->addWidget(make_wrapped_label(paragraph, AppTheme::FONT_BODY, AppTheme::TEXT));
    QLabel* rights = make_wrapped_label(RIGHTS, AppTheme::FONT_BODY, AppTheme::TEXT);
    rights->setObjectName(QStringLiteral("Rights"));
    terms->addWidget(rights);
    terms->addWidget(make_wrapped_label(UNOFFICIAL, AppTheme::FONT_SMALL, AppTheme::TEXT_DIM));
    terms_section->layout()->addWidget(terms_panel);
    list.layout->addWidget(terms_section);

    // The version label was made without text; this fills it the same way a later resume does.
    on_resume();
}

void AboutScreen::on_resume()
{
    // A resume may come before build() has made the label.
    if (_version)
        _version->setText(QStringLiteral("Версия ") + version());
}

void AboutScreen::copy_summary()
{
    // Needs build() to have run, since the status label is written to. The line stays visible
    // afterwards, so a second copy changes nothing in the layout.
    DeviceInfo::current().set_clipboard_text(summary());
    _status->setText(COPIED);
    _status->show();
    notify(COPIED);
}

QList<QPair<QString, QString>> AboutScreen::facts() const
{
    // Read back from the labels, so the result is what the page shows, and it is empty before
    // build().
    QList<QPair<QString, QString>> shown;
    for (const auto& [key, value] : _facts)
        shown.append({key->text(), value->text()});
    return shown;
}
