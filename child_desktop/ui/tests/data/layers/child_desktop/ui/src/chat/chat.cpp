#include "chat/chat.h"
#include "lock/lock_mode.h"
#include "call/call_page.h"
