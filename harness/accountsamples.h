#pragma once

#include "account/client/accountcredentials.h"

namespace velm::app {

// The made-up account of the account and look pictures: placeholder tokens that expire in 2096,
// the account id "self-test" and the sample holder's name and address. Nothing of it is real.
storage::AccountCredentials sampleAccountTokens();

} // namespace velm::app
