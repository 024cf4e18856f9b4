#include "wdn/rtc/rtc.h"
#include "wdn/net/sdp_edit.h"
#include "../status/status_page.h"
