#pragma once
#include "mid/core/core.h"
#include "low/low.h"
