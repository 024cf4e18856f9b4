#include "remote/strips.h"
#include "session/session_strip.h"
#include <status/status_page.h>
