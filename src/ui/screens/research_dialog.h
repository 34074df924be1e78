#pragma once

#include "import/bs_matcher.h"

#include <QString>

// The re-search dialog of one import track and the layer with its results
// (with the question before clearing the import) belong to YandexScreen and
// are built in research_dialog.cpp, on OverlayLayer. The texts they show
// from outside names are made here, each in one piece.
namespace ResearchDialog {

// "Трек из плейлиста: «title» — artists. Ниже — то, что уйдёт в BeatSaver."
QString intro_text(const QString& title, const QString& artists);
// "Что нашлось: «title»"
QString results_heading(const QString& title);
// "лучшая", "сейчас в карточке", both, or empty.
QString result_badge(bool best, bool in_card);
// "похоже · сходство: название 90 % · исполнитель 80 %"
QString result_note(const std::optional<BSMatcher::Verdict>& verdict, double title_score, double artist_score);

}  // namespace ResearchDialog
