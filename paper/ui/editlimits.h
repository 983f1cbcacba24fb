#pragma once

#include "paper/model/document.h"
#include "paper/model/ops.h"

#include <vector>

namespace velm::paperui {

// The edit operations check no values, and a paper that breaks the stored limits makes every
// later save of the note fail. Throws velm::paper::ops::OpError with the broken rule's message
// when applying the operations to the document would leave more pages or objects than a paper
// holds, or an inserted or changed node whose attributes the store would refuse (a coordinate
// past ±100,000, a transform past its limits). Looks only at what the operations touch.
void checkEditFits(const velm::paper::PaperDocument &document, const std::vector<velm::paper::ops::Op> &ops);

} // namespace velm::paperui
