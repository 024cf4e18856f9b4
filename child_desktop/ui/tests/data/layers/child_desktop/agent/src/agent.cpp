#include "agent.h"
#include "wdn/atomic_file.h"
#include "wdn/ui/shared_folder.h"
