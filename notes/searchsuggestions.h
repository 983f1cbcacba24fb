#pragma once

#include <QObject>
#include <QStringList>

class QLineEdit;
class QWidget;

namespace velm::app {

// Completions under the search field. Suggestions from the library are not built yet,
// so the popup never becomes active.
class SearchSuggestionPopup : public QObject {
    Q_OBJECT
public:
    SearchSuggestionPopup(QLineEdit *field, QWidget *window);

    bool isActive() const { return false; }
    void setSuggestions(const QStringList &) {}
    void hide() {}
};

} // namespace velm::app
