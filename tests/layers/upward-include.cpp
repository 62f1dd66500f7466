// A service header: found with the service layer's include folders, not with the ground
// floor's (tests/layers/CMakeLists.txt).
#include "service/TCPServer.h"
