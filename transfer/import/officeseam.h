#pragma once

#include "importing/office/docx.h"
#include "importing/office/model.h"
#include "importing/office/odt.h"
#include "importing/office/rtf.h"

#include <QByteArray>
#include <QString>

// The office readers the file import has no reader for yet: their documents are reported as not
// converted, so the file import keeps them as attachments.
namespace velm::office {

Converted wordDocToHtml(const QByteArray &bytes);

} // namespace velm::office
