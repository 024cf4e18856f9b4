#pragma once
#include "remote/remote_control.h"
