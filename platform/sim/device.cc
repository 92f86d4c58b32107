#include "platform/sim/device.h"
