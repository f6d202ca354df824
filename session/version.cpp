#include "session/version.h"
