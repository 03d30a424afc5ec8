#include "state/quick_launch.hpp"
