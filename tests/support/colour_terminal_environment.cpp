// The unit tests run as on a colour terminal whatever NO_COLOR the developer's shell
// sets; a test that wants the monochrome screen sets it (or a colourless fake) itself.
#include <cstdlib>

namespace {

const bool noColourCleared = [] {
    unsetenv("NO_COLOR");
    return true;
}();

}  // namespace
