#include "bridge/version.h"
