#include "state/view_presets.hpp"
