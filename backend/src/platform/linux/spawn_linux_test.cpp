#include "platform/spawn.hpp"
