#include "state/side_groups.hpp"
