#include "system/not_now.h"
