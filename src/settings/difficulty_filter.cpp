/*
 * Holds the difficulty labels a search is narrowed to and tests a map's difficulties against them.
 * Changes made through toggle, clear and select_only end in _apply, which stores the new selection
 * and, when settings are attached, saves them. Stored values come in through reload and sanitize,
 * so the selection holds only known labels, each once, in the order of OPTIONS(). A filter built
 * by the constructor alone starts empty until reload runs; make does both.
 */
#include "settings/difficulty_filter.h"

#include <QJsonArray>
#include <QJsonValue>


const QStringList& DifficultyFilter::OPTIONS()
{
    static const QStringList options = {QStringLiteral("Easy"), QStringLiteral("Normal"), QStringLiteral("Hard"),
                                        QStringLiteral("Expert"), QStringLiteral("ExpertPlus")};
    return options;
}

DifficultyFilter::DifficultyFilter(AppSettingsPtr settings) : _settings(std::move(settings)) {}

DifficultyFilterPtr DifficultyFilter::make(AppSettingsPtr settings)
{
    auto filter = std::make_shared<DifficultyFilter>(std::move(settings));
    filter->reload();
    return filter;
}

void DifficultyFilter::reload()
{
    // Without settings the selection stays as it is. The cleaned list is not written back until
    // the next change goes through _apply.
    if (_settings)
        _selected = sanitize(_settings->difficulty_filter);
}

bool DifficultyFilter::accepts(const QStringList& map_difficulties) const
{
    if (_selected.isEmpty())
        return true;
    // One shared label is enough: with Hard and Expert selected, a map that offers Easy and Expert
    // passes.
    for (const QString& name : map_difficulties) {
        if (_selected.contains(name))
            return true;
    }
    return false;
}

void DifficultyFilter::toggle(const QString& label, bool pressed)
{
    if (!OPTIONS().contains(label))
        return;
    QStringList next = _selected;
    if (pressed && !next.contains(label))
        next.append(label);
    else if (!pressed)
        next.removeAll(label);
    // A new label was appended last, so the order is restored here: Expert followed by Easy
    // becomes Easy, Expert.
    _apply(sort_by_options(next));
}

void DifficultyFilter::clear()
{
    _apply({});
}

void DifficultyFilter::select_only(const QString& label)
{
    // Like toggle: a label outside the options is ignored.
    if (!label.isEmpty() && !OPTIONS().contains(label))
        return;
    // An empty label empties the selection, which turns the filter off.
    _apply(label.isEmpty() ? QStringList() : QStringList{label});
}

QString DifficultyFilter::label() const
{
    QStringList parts;
    for (const QString& l : _selected)
        parts.append(short_label(l));
    return parts.join(QStringLiteral(", "));
}

QString DifficultyFilter::short_label(const QString& label)
{
    return label == u"ExpertPlus" ? QStringLiteral("Expert+") : label;
}

QStringList DifficultyFilter::sort_by_options(const QStringList& labels)
{
    // Walking the options instead of the input orders the result and drops unknown labels and
    // repeats: Hard, Foo, Easy, Hard gives Easy, Hard.
    QStringList sorted;
    for (const QString& option : OPTIONS()) {
        if (labels.contains(option))
            sorted.append(option);
    }
    return sorted;
}

QStringList DifficultyFilter::sanitize(const QVariant& value)
{
    QStringList labels;
    const int type = value.typeId();
    if (type == QMetaType::QStringList) {
        labels = value.toStringList();
    } else if (type == QMetaType::QVariantList) {
        for (const QVariant& item : value.toList())
            labels.append(item.toString());
    } else if (type == QMetaType::QJsonArray) {
        for (const QJsonValue& item : value.toJsonArray())
            labels.append(item.toVariant().toString());
    } else if (type == QMetaType::QJsonValue) {
        // A JSON value is unwrapped to what it holds and goes through the same branches again.
        return sanitize(value.toJsonValue().toVariant());
    } else if (type == QMetaType::QString) {
        for (const QString& piece : value.toString().split(QLatin1Char(','))) {
            const QString trimmed = piece.trimmed();
            if (!trimmed.isEmpty())
                labels.append(trimmed);
        }
    }
    return sort_by_options(labels);
}

void DifficultyFilter::_apply(const QStringList& selection)
{
    // Selections are kept in one order, so equal lists mean the same choice and the disk write is
    // skipped.
    if (selection == _selected)
        return;
    _selected = selection;
    if (_settings) {
        _settings->difficulty_filter = _selected;
        _settings->save_to_disk();
    }
}
