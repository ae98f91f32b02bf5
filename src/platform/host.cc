#include "platform/host.h"

namespace talvoren {

bool noColourAsked(const char* value) { return value != nullptr && value[0] != '\0'; }

bool wantsColour(bool isTty, std::optional<std::string_view> term, bool noColorSet) {
  // An empty TERM names no terminal at all, like an unset one.
  return isTty && term.has_value() && !term->empty() && *term != "dumb" && !noColorSet;
}

}  // namespace talvoren
