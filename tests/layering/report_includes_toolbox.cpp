// The report stands beside the program's floors, not on them: this must not compile.
#include "toolbox/toolbox.h"
