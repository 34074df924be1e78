#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>

#include "settings/app_settings.h"

class DifficultyFilter;
using DifficultyFilterPtr = std::shared_ptr<DifficultyFilter>;

// The difficulty labels the search filters by, kept in the settings. An empty
// selection means no filter. Pure logic: the chips that show it live in the
// search screen.
class DifficultyFilter {
public:
    static const QStringList& OPTIONS();  // Easy, Normal, Hard, Expert, ExpertPlus

    explicit DifficultyFilter(AppSettingsPtr settings = {});
    // A filter bound to the settings, loaded at once.
    static DifficultyFilterPtr make(AppSettingsPtr settings);

    void reload();

    QStringList selected() const { return _selected; }
    bool is_active() const { return !_selected.isEmpty(); }
    bool has(const QString& label) const { return _selected.contains(label); }
    // Names as the map record gives them ("Expert", "Expert (OneSaber)");
    // only plain Standard names can equal a label.
    bool accepts(const QStringList& map_difficulties) const;

    void toggle(const QString& label, bool pressed);
    void clear();
    void select_only(const QString& label);
    QString label() const;

    // The shown form of one label ("ExpertPlus" → "Expert+").
    static QString short_label(const QString& label);
    static QStringList sort_by_options(const QStringList& labels);
    // A list of texts as it comes, a list of other values (each as text), or
    // one text of comma-separated labels; anything else counts as empty.
    static QStringList sanitize(const QVariant& value);
    static QStringList sanitize(const QStringList& value) { return sort_by_options(value); }

private:
    void _apply(const QStringList& selection);

    QStringList _selected;
    AppSettingsPtr _settings;
};
