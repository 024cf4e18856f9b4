#include "wdn/time.h"
#include "wdn/platform/kiosk.h"
