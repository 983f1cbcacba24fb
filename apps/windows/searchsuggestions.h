#pragma once

#include "store/search/suggestions.h"

#include <QFrame>

#include <optional>
#include <vector>

class QLineEdit;
class QListWidget;

namespace velm::app {

// The completions shown under the main window's search field while the user types: notes, tags,
// notebooks, stacks and saved searches in sections. The field keeps the keyboard focus; the
// popup reads the field's keys through an event filter.
class SearchSuggestionPopup : public QFrame {
    Q_OBJECT
public:
    SearchSuggestionPopup(QLineEdit *searchField, QWidget *parent);

    void setSuggestions(const std::vector<store::SuggestionSection> &sections);
    // Whether the user edited the field since the popup was last dismissed; only then may it show.
    bool userTyped() const { return typed; }

    bool eventFilter(QObject *watched, QEvent *event) override;

signals:
    void picked(const QString &completion);

private:
    std::optional<store::Suggestion> currentSuggestion() const;
    void activate(int row);
    void moveSelection(int step);
    void reposition();
    void dismiss();

    QLineEdit *searchField;
    QListWidget *list = nullptr;
    std::vector<std::optional<store::Suggestion>> rows;
    bool typed = false;
};

} // namespace velm::app
