/*
 * Makes the search field the popup's QObject parent, which deletes it.
 */
#include "notes/searchsuggestions.h"

#include <QLineEdit>

namespace velm::app {

SearchSuggestionPopup::SearchSuggestionPopup(QLineEdit *field, QWidget *) : QObject(field) {}

} // namespace velm::app
