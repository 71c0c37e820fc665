/* install.exe: puts the simulated board on the system the PnP way, or takes it off again.
 *
 *   install.exe <path of fx2testdrv.inf>   create the root devnode ROOT\FX2TESTDRV (once) and install
 *                                      fx2testdrv.sys on it from the INF
 *   install.exe /u                     remove every ROOT\FX2TESTDRV devnode
 *
 * Exit code 0 on success; the failing step and its Win32 error go to stderr. */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <newdev.h>
#include <setupapi.h>
#include <stdio.h>
#include <string.h>

static const char kHardwareId[] = "ROOT\\FX2TESTDRV";
/* sizeof counts the written NUL and the implicit one: 15 characters + 2 = 17 bytes, the length
   CreateDevnode stores. */
static const char kHardwareIdMulti[] = "ROOT\\FX2TESTDRV\0"; /* REG_MULTI_SZ: a second NUL ends it */
static const char kFriendlyName[] = "FX2 Simulated Board";

/* Reads GetLastError, so it belongs directly after the failing call, before any cleanup that could
   overwrite the code. Its result doubles as the exit code. */
static int Fail(const char *step)
{
    fprintf(stderr, "install: %s failed, error %lu\n", step, GetLastError());
    return 1;
}

static BOOL HasOurHardwareId(HDEVINFO set, SP_DEVINFO_DATA *data)
{
    char ids[1024];
    DWORD type = 0;
    memset(ids, 0, sizeof(ids));
    /* The two bytes held back stay zero from the memset, so the list ends in a double NUL even if
       the stored value lacks one. A list that does not fit makes the call fail, and the device
       then counts as not ours. */
    if (!SetupDiGetDeviceRegistryPropertyA(set, data, SPDRP_HARDWAREID, &type, (BYTE *)ids,
                                           sizeof(ids) - 2, NULL))
        return FALSE;
    /* Steps from string to string: after the 15 characters of our id and its NUL, id points at the
       next string, or at the empty one that ends the list. */
    for (const char *id = ids; *id != '\0'; id += strlen(id) + 1) {
        if (_stricmp(id, kHardwareId) == 0)
            return TRUE;
    }
    return FALSE;
}

/* Calls fn for every devnode carrying our hardware id; returns how many there were. */
static int ForEachOurDevice(BOOL (*fn)(HDEVINFO, SP_DEVINFO_DATA *))
{
    /* Without DIGCF_PRESENT the set also holds devnodes that are registered but not present. */
    HDEVINFO set = SetupDiGetClassDevsA(NULL, NULL, NULL, DIGCF_ALLCLASSES);
    if (set == INVALID_HANDLE_VALUE)
        return -1;
    int found = 0;
    SP_DEVINFO_DATA data;
    for (DWORD i = 0;; ++i) {
        memset(&data, 0, sizeof(data));
        data.cbSize = sizeof(data);
        if (!SetupDiEnumDeviceInfo(set, i, &data))
            break;
        if (HasOurHardwareId(set, &data)) {
            ++found;
            /* Forces a negative result while the loop goes on to the remaining devnodes: a failure
               followed by two more matches returns -998. */
            if (fn != NULL && !fn(set, &data))
                found = -1000;
        }
    }
    SetupDiDestroyDeviceInfoList(set);
    return found;
}

/* The class installer gets the first chance to remove the device; direct removal is the fallback. */
static BOOL RemoveOne(HDEVINFO set, SP_DEVINFO_DATA *data)
{
    if (SetupDiCallClassInstaller(DIF_REMOVE, set, data))
        return TRUE;
    return SetupDiRemoveDevice(set, data);
}

/* Takes the setup class from the INF, so the devnode matches the driver to be installed. The chain
   stops at the first failure, which means registration happens only after both properties are
   written. */
static int CreateDevnode(const char *infPath)
{
    GUID classGuid;
    char className[64];
    if (!SetupDiGetINFClassA(infPath, &classGuid, className, sizeof(className), NULL))
        return Fail("SetupDiGetINFClassA");
    HDEVINFO set = SetupDiCreateDeviceInfoList(&classGuid, NULL);
    if (set == INVALID_HANDLE_VALUE)
        return Fail("SetupDiCreateDeviceInfoList");
    SP_DEVINFO_DATA data;
    memset(&data, 0, sizeof(data));
    data.cbSize = sizeof(data);
    int rc = 0;
    /* With DICD_GENERATE_ID the name is just the device part, and setup appends a unique instance
       number, as in ROOT\FX2TESTDRV\0000. */
    if (!SetupDiCreateDeviceInfoA(set, "FX2TESTDRV", &classGuid, NULL, NULL, DICD_GENERATE_ID, &data))
        rc = Fail("SetupDiCreateDeviceInfoA");
    else if (!SetupDiSetDeviceRegistryPropertyA(set, &data, SPDRP_HARDWAREID, (const BYTE *)kHardwareIdMulti,
                                                sizeof(kHardwareIdMulti)))
        rc = Fail("SetupDiSetDeviceRegistryPropertyA(HARDWAREID)");
    else if (!SetupDiSetDeviceRegistryPropertyA(set, &data, SPDRP_FRIENDLYNAME, (const BYTE *)kFriendlyName,
                                                sizeof(kFriendlyName)))
        rc = Fail("SetupDiSetDeviceRegistryPropertyA(FRIENDLYNAME)");
    else if (!SetupDiCallClassInstaller(DIF_REGISTERDEVICE, set, &data))
        rc = Fail("SetupDiCallClassInstaller(DIF_REGISTERDEVICE)");
    SetupDiDestroyDeviceInfoList(set);
    return rc;
}

static int Install(const char *infArg)
{
    char infPath[MAX_PATH];
    if (GetFullPathNameA(infArg, sizeof(infPath), infPath, NULL) == 0)
        return Fail("GetFullPathNameA");
    int present = ForEachOurDevice(NULL);
    if (present < 0)
        return Fail("SetupDiGetClassDevsA");
    /* An existing devnode is reused, so installing again updates the driver without adding a
       second board. CreateDevnode has already printed its own error. */
    if (present == 0 && CreateDevnode(infPath) != 0)
        return 1;
    BOOL reboot = FALSE;
    /* The force flag installs this INF even if the device already has a driver that ranks better. */
    if (!UpdateDriverForPlugAndPlayDevicesA(NULL, kHardwareId, infPath, INSTALLFLAG_FORCE, &reboot))
        return Fail("UpdateDriverForPlugAndPlayDevicesA");
    printf("installed %s from %s\n", kHardwareId, infPath);
    return 0;
}

static int Uninstall(void)
{
    /* Finding no devnode gives 0, which counts as success. */
    int removed = ForEachOurDevice(RemoveOne);
    if (removed < 0)
        return Fail("removing the devnode");
    printf("removed %d devnode(s)\n", removed);
    return 0;
}

int main(int argc, char **argv)
{
    if (argc == 2 && (strcmp(argv[1], "/u") == 0 || strcmp(argv[1], "-u") == 0))
        return Uninstall();
    if (argc == 2)
        return Install(argv[1]);
    fprintf(stderr, "usage: install.exe <fx2testdrv.inf> | install.exe /u\n");
    /* Wrong usage exits with 2, a failed step with 1. */
    return 2;
}
