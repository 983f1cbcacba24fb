#pragma once

// The identity stands beside the account client, below the sync service that shows it; code below
// the account service includes that header itself.
#include "account/client/accountidentity.h"
