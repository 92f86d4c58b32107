#include "system/described.h"
