#pragma once

// The identity stands beside the account client, below the sync service that shows it.
#include "account/client/accountidentity.h"
