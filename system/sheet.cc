#include "system/sheet.h"
