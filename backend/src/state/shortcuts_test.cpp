#include "state/shortcuts.hpp"
