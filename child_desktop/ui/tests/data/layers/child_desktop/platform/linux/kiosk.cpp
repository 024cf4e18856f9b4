#include "wdn/platform/kiosk.h"
#include "wdn/ui/app_frame.h"
