#include "talk/talk.h"
#include "remote/strips.h"
