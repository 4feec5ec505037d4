// Random seed: none is installed yet.
#include "uefi/tables.h"

extern "C" EFI_STATUS install_random_seed_table()
{
    return EFI_NOT_FOUND;
}
