#include "notes/resourcelibrary.h"

namespace velm::app {

ResourceLibrary::ResourceLibrary(store::Library &) {}

std::optional<editor::ResourceRecord> ResourceLibrary::resource(const QString &) const
{
    return std::nullopt;
}

void ResourceLibrary::startRemoteImages() {}

} // namespace velm::app
