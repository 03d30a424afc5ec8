#include "state/shelf.hpp"
