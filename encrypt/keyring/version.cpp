// The version of the library that is loaded, for programs that check at run
// time which one they got.
#include "qxsso.h"
#include "qxsso_version.h"

extern "C" const char *qxsso_version(void) { return QXSSO_VERSION_STRING; }
