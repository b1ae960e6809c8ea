// The settings read and used in one call, for tests that link the layer without the entry.
#include "internal.h"
#include "psphost.h"

namespace psphost {

bool Configure(std::string* error) {
    internal::Settings settings;
    if (!internal::ReadSettings(&settings, error) || !internal::UseSettings(settings, error)) {
        return false;
    }
    internal::ResetController();
    return true;
}

}  // namespace psphost
