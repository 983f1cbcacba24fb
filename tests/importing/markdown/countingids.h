#pragma once

#include "document/blockconversion.h"

// Container ids "L1", "L2", ... in the order the reader asks for them, so tests can name them.
velm::blocks::ToDocumentOptions countingIds();
