// TPM event log: not captured yet.
#include "uefi/tables.h"

extern "C" void capture_tpm_event_log() {}
