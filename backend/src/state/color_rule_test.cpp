#include "state/color_rule.hpp"
