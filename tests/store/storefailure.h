#pragma once

#include "store/core/storeerror.h"

#include <QString>

namespace velm::testing {

// What a store call refused with; code -1 when it did not throw.
struct Failure {
    int code = -1;
    QString message;
};

template <typename F> Failure failureOf(F &&f)
{
    try {
        f();
    } catch (const store::StoreError &error) {
        return {error.code(), error.message()};
    }
    return {};
}

} // namespace velm::testing
