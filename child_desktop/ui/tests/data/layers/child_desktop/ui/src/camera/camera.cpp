#include "camera/camera.h"
#include "../session/session_base.h"
