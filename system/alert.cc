#include "system/alert.h"
