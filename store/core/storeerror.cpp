#include "store/core/storeerror.h"

namespace velm::store {

StoreError::StoreError(int code, QString message)
    : std::runtime_error(message.toStdString()), m_message(std::move(message)), m_code(code)
{}

} // namespace velm::store
