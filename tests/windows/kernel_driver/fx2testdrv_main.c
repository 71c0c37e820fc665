/* Driver entry, device creation on the PnP path, and the IRPs that are not device control:
 * create, cleanup, close, PnP, power and WMI. */
#include "fx2testdrv.h"

static const GUID Fx2TestDrvInterfaceGuid = FX2TESTDRV_INTERFACE_GUID_INIT;

static DRIVER_ADD_DEVICE AddDevice;
static DRIVER_UNLOAD Unload;
static DRIVER_DISPATCH DispatchCreate;
static DRIVER_DISPATCH DispatchCleanupClose;
static DRIVER_DISPATCH DispatchPnp;
static DRIVER_DISPATCH DispatchPower;
static DRIVER_DISPATCH DispatchPassDown;
static IO_COMPLETION_ROUTINE StartCompleted;
static IO_WORKITEM_ROUTINE StartFinish;

NTSTATUS NTAPI DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath);

/* Fills in the dispatch table and nothing else: device objects come later, one for each AddDevice
   call. */
NTSTATUS NTAPI DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath)
{
    (void)registryPath;
    driver->DriverExtension->AddDevice = AddDevice;
    driver->DriverUnload = Unload;
    driver->MajorFunction[IRP_MJ_CREATE] = DispatchCreate;
    driver->MajorFunction[IRP_MJ_CLEANUP] = DispatchCleanupClose;
    driver->MajorFunction[IRP_MJ_CLOSE] = DispatchCleanupClose;
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = Fx2TestDrvDeviceControl;
    driver->MajorFunction[IRP_MJ_PNP] = DispatchPnp;
    driver->MajorFunction[IRP_MJ_POWER] = DispatchPower;
    driver->MajorFunction[IRP_MJ_SYSTEM_CONTROL] = DispatchPassDown;
    return STATUS_SUCCESS;
}

static VOID NTAPI Unload(PDRIVER_OBJECT driver)
{
    (void)driver; /* every device object is gone by IRP_MN_REMOVE_DEVICE */
}

/* Undoes AddDevice, both when it fails part way and on removal. The null tests skip steps that
   were never reached, but Fx2TestDrvBoardFree runs even after Fx2TestDrvBoardInit failed, so it
   has to cope with that state. */
static void FreeDevice(FX2TESTDRV_DEVICE *dev)
{
    if (dev->startItem != NULL)
        IoFreeWorkItem(dev->startItem);
    if (dev->interfaceName.Buffer != NULL)
        RtlFreeUnicodeString(&dev->interfaceName);
    Fx2TestDrvBoardFree(&dev->board);
    if (dev->lower != NULL)
        IoDetachDevice(dev->lower);
    /* Has to come last: dev is the extension of this very device object, so no field may be read
       afterwards. */
    IoDeleteDevice(dev->self);
}

static NTSTATUS NTAPI AddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo)
{
    PDEVICE_OBJECT fdo = NULL;
    NTSTATUS status = IoCreateDevice(driver, sizeof(FX2TESTDRV_DEVICE), NULL, FILE_DEVICE_UNKNOWN,
                                     FILE_DEVICE_SECURE_OPEN, FALSE, &fdo);
    if (!NT_SUCCESS(status))
        return status;
    FX2TESTDRV_DEVICE *dev = fdo->DeviceExtension;
    /* FreeDevice relies on these zeros to tell which resources were obtained. */
    RtlZeroMemory(dev, sizeof(*dev));
    dev->self = fdo;
    dev->pdo = pdo;
    KeInitializeSpinLock(&dev->boardLock);
    Fx2TestDrvQueueInit(dev);

    status = Fx2TestDrvBoardInit(&dev->board);
    if (NT_SUCCESS(status)) {
        /* Allocated now because StartCompleted may run at dispatch level and has no way to report
           a failed allocation. */
        dev->startItem = IoAllocateWorkItem(fdo);
        if (dev->startItem == NULL)
            status = STATUS_INSUFFICIENT_RESOURCES;
    }
    if (NT_SUCCESS(status)) {
        dev->lower = IoAttachDeviceToDeviceStack(fdo, pdo);
        if (dev->lower == NULL)
            status = STATUS_NO_SUCH_DEVICE;
    }
    /* Registers the interface without enabling it; the path cannot be opened until FinishStart
       switches it on. */
    if (NT_SUCCESS(status))
        status = IoRegisterDeviceInterface(pdo, &Fx2TestDrvInterfaceGuid, NULL, &dev->interfaceName);
    if (!NT_SUCCESS(status)) {
        FreeDevice(dev);
        return status;
    }
    fdo->Flags |= DO_POWER_PAGABLE;
    /* The I/O manager clears this flag itself only for devices created in DriverEntry. While it is
       set, other drivers cannot attach above this one. */
    fdo->Flags &= ~DO_DEVICE_INITIALIZING;
    return STATUS_SUCCESS;
}

/* Returns the status from the parameter, since the IRP may already be freed once IoCompleteRequest
   has been called. */
static NTSTATUS CompleteNow(PIRP irp, NTSTATUS status)
{
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

static NTSTATUS NTAPI DispatchCreate(PDEVICE_OBJECT device, PIRP irp)
{
    FX2TESTDRV_DEVICE *dev = device->DeviceExtension;
    if (dev->removed)
        return CompleteNow(irp, STATUS_NO_SUCH_DEVICE);
    InterlockedIncrement(&dev->nOpen);
    return CompleteNow(irp, STATUS_SUCCESS);
}

/* Both end the requests the file object still has waiting: Windows sends IRP_MJ_CLEANUP when the
 * last handle closes, Wine sends only IRP_MJ_CLOSE. */
static NTSTATUS NTAPI DispatchCleanupClose(PDEVICE_OBJECT device, PIRP irp)
{
    FX2TESTDRV_DEVICE *dev = device->DeviceExtension;
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    /* The file object limits the match to this opening, so requests waiting through other handles
       stay queued. */
    FX2TESTDRV_MATCH mine = {TRUE, FALSE, FALSE, 0, stack->FileObject};
    Fx2TestDrvQueueCancelAll(dev, &mine);
    /* Counted down on close alone: where cleanup arrives as well, counting both would subtract
       twice for one create. */
    if (stack->MajorFunction == IRP_MJ_CLOSE)
        InterlockedDecrement(&dev->nOpen);
    return CompleteNow(irp, STATUS_SUCCESS);
}

/* IRP_MN_START_DEVICE goes to the bus driver first; once it has started the device, the interface
 * is enabled at passive level. The dispatch routine waits for the bus driver a bounded time; if
 * that runs out, the IRP is left pending and a work item finishes it when the bus driver does. */
enum { START_WAITING = 0, START_LOWER_DONE = 1, START_HANDED_OFF = 2 };
/* A negative timeout is relative and counts 100 ns units: 10,000,000 make one second, so this is
   -100,000,000. */
#define START_WAIT_100NS (-10LL * 1000 * 1000 * 10) /* 10 s, relative */

/* Ends a start on whichever thread won the exchange on startState. A failure from the bus driver
   passes through unchanged and leaves the interface disabled; a failure to enable the interface
   becomes the result of the start. The status is copied before completion because the IRP may not
   be read after it. */
static NTSTATUS FinishStart(FX2TESTDRV_DEVICE *dev, PIRP irp)
{
    if (NT_SUCCESS(irp->IoStatus.Status))
        irp->IoStatus.Status = IoSetDeviceInterfaceState(&dev->interfaceName, TRUE);
    NTSTATUS status = irp->IoStatus.Status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

/* Runs on a system worker thread at passive level, which IoSetDeviceInterfaceState needs. The
   context is the IRP that StartCompleted queued. */
static VOID NTAPI StartFinish(PDEVICE_OBJECT device, PVOID context)
{
    (void)FinishStart(device->DeviceExtension, context);
}

static NTSTATUS NTAPI StartCompleted(PDEVICE_OBJECT device, PIRP irp, PVOID context)
{
    (void)device;
    FX2TESTDRV_DEVICE *dev = context;
    /* The exchange settles who finishes the start. If the old value is START_HANDED_OFF, the
       dispatch routine has stopped waiting and the work item takes over; if it is START_WAITING,
       the event wakes the dispatch routine. */
    if (InterlockedExchange(&dev->startState, START_LOWER_DONE) == START_HANDED_OFF)
        IoQueueWorkItem(dev->startItem, StartFinish, DelayedWorkQueue, irp);
    else
        KeSetEvent(&dev->startDone, IO_NO_INCREMENT, FALSE);
    /* Halts completion here so that the IRP still belongs to this driver until FinishStart
       completes it again. */
    return STATUS_MORE_PROCESSING_REQUIRED;
}

static NTSTATUS StartDevice(FX2TESTDRV_DEVICE *dev, PIRP irp)
{
    /* Event and state are set up anew for every start, and before IoCallDriver, because the
       completion routine can run before that call returns. */
    KeInitializeEvent(&dev->startDone, NotificationEvent, FALSE);
    dev->startState = START_WAITING;
    IoCopyCurrentIrpStackLocationToNext(irp);
    IoSetCompletionRoutine(irp, StartCompleted, dev, TRUE, TRUE, TRUE);
    /* The return value is not needed: the routine is set for success, error and cancel, so it
       reports through the event in each case, and the result is read from IoStatus. */
    IoCallDriver(dev->lower, irp);
    LARGE_INTEGER timeout;
    timeout.QuadPart = START_WAIT_100NS;
    NTSTATUS wait = KeWaitForSingleObject(&dev->startDone, Executive, KernelMode, FALSE, &timeout);
    /* A timeout alone does not decide. If the bus driver finished between the timeout and this
       exchange, the old value is START_LOWER_DONE and this thread finishes the start itself. */
    if (wait == STATUS_TIMEOUT &&
        InterlockedExchange(&dev->startState, START_HANDED_OFF) == START_WAITING) {
        IoMarkIrpPending(irp);
        return STATUS_PENDING;
    }
    return FinishStart(dev, irp);
}

/* Hands the IRP on with this driver's own stack location and no completion routine, so the caller
   may not touch the IRP afterwards. */
static NTSTATUS PassDown(FX2TESTDRV_DEVICE *dev, PIRP irp)
{
    IoSkipCurrentIrpStackLocation(irp);
    return IoCallDriver(dev->lower, irp);
}

static NTSTATUS NTAPI DispatchPnp(PDEVICE_OBJECT device, PIRP irp)
{
    FX2TESTDRV_DEVICE *dev = device->DeviceExtension;
    FX2TESTDRV_MATCH all = {TRUE, FALSE, FALSE, 0, NULL};
    switch (IoGetCurrentIrpStackLocation(irp)->MinorFunction) {
    case IRP_MN_START_DEVICE:
        return StartDevice(dev, irp);
    case IRP_MN_SURPRISE_REMOVAL:
        /* From here on DispatchCreate refuses new openings, while handles already open remain
           until they are closed. */
        dev->removed = TRUE;
        IoSetDeviceInterfaceState(&dev->interfaceName, FALSE);
        Fx2TestDrvQueueCancelAll(dev, &all);
        irp->IoStatus.Status = STATUS_SUCCESS;
        return PassDown(dev, irp);
    case IRP_MN_REMOVE_DEVICE: {
        /* After a surprise removal the interface is already disabled, so this applies to an
           orderly removal. */
        if (!dev->removed)
            IoSetDeviceInterfaceState(&dev->interfaceName, FALSE);
        dev->removed = TRUE;
        Fx2TestDrvQueueCancelAll(dev, &all);
        irp->IoStatus.Status = STATUS_SUCCESS;
        /* Goes down before FreeDevice, which detaches from dev->lower and deletes the extension
           that holds it. The status is kept in a local for the same reason. */
        NTSTATUS status = PassDown(dev, irp);
        FreeDevice(dev);
        return status;
    }
    case IRP_MN_QUERY_STOP_DEVICE:
    case IRP_MN_CANCEL_STOP_DEVICE:
    case IRP_MN_STOP_DEVICE:
    case IRP_MN_QUERY_REMOVE_DEVICE:
    case IRP_MN_CANCEL_REMOVE_DEVICE:
        /* Success tells the drivers below that this one agrees; it has nothing of its own to do,
           and waiting requests stay queued. */
        irp->IoStatus.Status = STATUS_SUCCESS;
        return PassDown(dev, irp);
    default:
        /* A minor code not handled here must travel down with its IoStatus unchanged. */
        return PassDown(dev, irp);
    }
}

static NTSTATUS NTAPI DispatchPower(PDEVICE_OBJECT device, PIRP irp)
{
    FX2TESTDRV_DEVICE *dev = device->DeviceExtension;
    /* Must be called while the current stack location is still this driver's, hence before the
       skip. */
    PoStartNextPowerIrp(irp);
    IoSkipCurrentIrpStackLocation(irp);
    return PoCallDriver(dev->lower, irp);
}

static NTSTATUS NTAPI DispatchPassDown(PDEVICE_OBJECT device, PIRP irp)
{
    return PassDown(device->DeviceExtension, irp);
}
