#include "tests/support/SimProcess.h"
