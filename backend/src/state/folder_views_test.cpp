#include "state/folder_views.hpp"
