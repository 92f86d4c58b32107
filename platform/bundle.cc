#include "platform/bundle.h"
