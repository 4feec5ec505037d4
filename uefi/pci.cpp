// Bus-master shutdown on PCI bridges: nothing is done yet.
#include "uefi/tables.h"

extern "C" void stop_bridge_bus_mastering() {}
