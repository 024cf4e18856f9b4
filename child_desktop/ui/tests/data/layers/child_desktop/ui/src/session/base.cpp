#include "session/base.h"
  #  include <camera/camera_session.h>
