#pragma once
#include "mid/side/side.h"
