#pragma once
// The IEC 61850 sources of one configuration: the registry of its SCL files
// and the per-IED filters its devices and ports are bound to. The registry
// is part of the model (setup/model/scl: the configuration owns it, and
// the reader needs the model's objects).

#include "setup/model/scl/scl_registry.h"
