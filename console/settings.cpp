#include "console/settings.hpp"

namespace console {

Settings settings;

}  // namespace console
