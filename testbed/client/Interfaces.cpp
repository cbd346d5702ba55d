// The client module's interface factory and the building of its objects.
#include "common/ModuleFactory.hpp"
