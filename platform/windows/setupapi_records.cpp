// The SetupAPI records the discovery code hands to the system differ in size between 32-bit and
// 64-bit Windows: their size fields must carry the platform's value (a 32-bit size on 64-bit
// Windows is refused with ERROR_INVALID_PARAMETER). Compiled in both Windows builds, this file
// pins the sizes of each. The driver records, the same everywhere, are pinned where they are
// declared (device/Fx2Ioctl.h, against the protocol header).
#include "platform/win32.h"

#if defined(_WIN64)
static_assert(sizeof(SP_DEVICE_INTERFACE_DATA) == 32);
static_assert(sizeof(SP_DEVINFO_DATA) == 32);
static_assert(sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A) == 8);
#else
static_assert(sizeof(void*) == 4);
static_assert(sizeof(SP_DEVICE_INTERFACE_DATA) == 28);
static_assert(sizeof(SP_DEVINFO_DATA) == 28);
static_assert(sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A) == 5);
#endif

static_assert(sizeof(GUID) == 16);
