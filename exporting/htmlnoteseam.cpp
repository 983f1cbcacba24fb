#include "exporting/htmlnote.h"

#include "document/blockconversion.h"

#include <QCoreApplication>
#include <stdexcept>

namespace velm::html {

QString exportNote(const velm::doc::Node &document, const PageOptions &options)
{
    // A document whose only child is a paper is a Paper Note; its pages have no writer yet, and
    // the block path would skip the paper and give an empty page.
    if (document.content.size() == 1 && document.content.front().type == QLatin1String("paper"))
        throw std::runtime_error(
            QCoreApplication::translate("velm::html", "Paper Notes can't be saved as web pages yet.")
                .toStdString());
    return exportPage(velm::blocks::fromDocument(document), options);
}

} // namespace velm::html
