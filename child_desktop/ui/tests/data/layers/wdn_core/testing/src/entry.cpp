#include "wdn/testing/entry.h"
#include "wdn/net/sdp_edit.h"
#include "wdn/rtc/rtc.h"
