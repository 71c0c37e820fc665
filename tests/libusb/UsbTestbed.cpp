/*
 * Builds the fake USB tree that libusb enumerates. Descriptor bytes are put together by small
 * helpers, hex-encoded into umockdev's text format and handed to the testbed, while a UsbfsDevice
 * answers the ioctls on a board's node. A node's handler is attached before its device is added,
 * and parents are added before children. Unplugging and plugging then work on the same sysfs path,
 * with a new UsbfsDevice and a new device number for the newcomer. A failed attach or add aborts
 * the process.
 */
#include "tests/libusb/UsbTestbed.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <iterator>
#include <cstdlib>
#include <unistd.h>
#include <initializer_list>
#include <utility>
#include <vector>

namespace fx2::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

void Append(Bytes& to, std::initializer_list<std::uint8_t> bytes) { to.insert(to.end(), bytes); }
// USB descriptors carry 16-bit values low byte first: 0x1209 is stored as 09 12.
std::uint8_t Lo(unsigned v) { return static_cast<std::uint8_t>(v & 0xFF); }
std::uint8_t Hi(unsigned v) { return static_cast<std::uint8_t>((v >> 8) & 0xFF); }

// The 18-byte device descriptor of a USB 2.0 device with one configuration. A string index of 0
// means that the device has no such string.
Bytes DeviceDescriptor(std::uint8_t deviceClass, std::uint16_t vid, std::uint16_t pid,
                       std::uint8_t iProduct, std::uint8_t iSerial) {
    return {18, 1, 0x00, 0x02, deviceClass, 0, 0, 64, Lo(vid), Hi(vid), Lo(pid), Hi(pid),
            0x01, 0x00, 0, iProduct, iSerial, 1};
}

void Interface(Bytes& to, std::uint8_t number, std::uint8_t alt, std::uint8_t endpoints,
               std::uint8_t interfaceClass) {
    Append(to, {9, 4, number, alt, endpoints, interfaceClass, 0, 0, 0});
}

void Endpoint(Bytes& to, std::uint8_t address, std::uint8_t attributes, std::uint16_t size) {
    // The last byte is the polling interval: 1 for an interrupt endpoint, 0 for bulk.
    Append(to, {7, 5, address, attributes, Lo(size), Hi(size), attributes == 3 ? std::uint8_t{1}
                                                                               : std::uint8_t{0}});
}

// A configuration descriptor around `body` (interfaces and endpoints), bNumInterfaces 1.
Bytes Configuration(const Bytes& body) {
    // The total covers this 9-byte header and all that follows it. A board has two interface
    // settings and three endpoints, so 9 + 2 * 9 + 3 * 7 = 48, stored as 30 00.
    const unsigned total = 9 + static_cast<unsigned>(body.size());
    Bytes config(total);
    // Configuration value 1 must agree with the bConfigurationValue attribute that UsbDevice
    // writes. 0x80 marks a bus-powered device, and 50 stands for 100 mA, in units of 2 mA.
    const std::uint8_t header[] = {9, 2, Lo(total), Hi(total), 1, 1, 0, 0x80, 50};
    std::copy(std::begin(header), std::end(header), config.begin());
    std::copy(body.begin(), body.end(), config.begin() + 9);
    return config;
}

constexpr std::uint8_t kBulk = 2;
constexpr std::uint8_t kInterrupt = 3;

Bytes HubDescriptors() {
    Bytes body;
    Interface(body, 0, 0, 1, 9);
    Endpoint(body, 0x81, kInterrupt, 4);
    // The sysfs descriptors file holds the device descriptor first and the configuration right
    // after it, so the two are joined in that order.
    Bytes all = DeviceDescriptor(9, 0x1209, 0x0002, 0, 0);
    Bytes config = Configuration(body);
    all.insert(all.end(), config.begin(), config.end());
    return all;
}

// Alternate setting 0 has no endpoints; setting 1 has the three the program uses.
Bytes BoardDescriptors(const BoardIdentity& identity) {
    Bytes body;
    Interface(body, 0, 0, 0, 0xFF);
    Interface(body, 0, 1, 3, 0xFF);
    Endpoint(body, 0x01, kBulk, 512);
    Endpoint(body, 0x81, kBulk, 512);
    Endpoint(body, 0x82, kBulk, 512);
    // String index 3 is given out just when there is a serial number; an empty one yields index 0,
    // matching the sysfs attribute that UsbDevice then leaves out.
    Bytes all = DeviceDescriptor(0, identity.vendorId, identity.productId, 2,
                                 identity.serial.empty() ? 0 : 3);
    Bytes config = Configuration(body);
    all.insert(all.end(), config.begin(), config.end());
    return all;
}

// Vendor-class like the board and with the same endpoint addresses, but 0x82 is interrupt, so a
// check of addresses alone would accept it.
Bytes LookalikeDescriptors() {
    Bytes body;
    Interface(body, 0, 0, 3, 0xFF);
    Endpoint(body, 0x01, kBulk, 512);
    Endpoint(body, 0x81, kBulk, 512);
    Endpoint(body, 0x82, kInterrupt, 64);
    Bytes all = DeviceDescriptor(0, 0x1209, 0x0BAD, 0, 0);
    Bytes config = Configuration(body);
    all.insert(all.end(), config.begin(), config.end());
    return all;
}

std::string Hex(const Bytes& bytes) {
    std::string text;
    char pair[3];
    for (std::uint8_t b : bytes) {
        // Two digits per byte keep the text aligned: 9 becomes "09". The third char of the buffer
        // takes the terminator.
        std::snprintf(pair, sizeof pair, "%02x", b);
        text += pair;
    }
    return text;
}

// A USB device as umockdev's text format describes it; `strings` are extra sysfs attributes
// (the kernel's copies of the string descriptors).
std::string UsbDevice(const std::string& sysPath, int devnum, const Bytes& descriptors,
                      const std::string& speed = "480",
                      const std::vector<std::pair<std::string, std::string>>& strings = {}) {
    char node[32];
    // Device number 3 gives "bus/usb/001/003". The +12 below skips "bus/usb/001/", so DEVNUM is
    // the padded "003" while the devnum attribute is a plain 3. In attribute lines the escaped \n
    // belongs to the value and the real newline ends the line.
    std::snprintf(node, sizeof node, "bus/usb/001/%03d", devnum);
    std::string text = "P: " + sysPath + "\n" + "N: " + node + "\n" + "E: DEVNAME=/dev/" + node +
                       "\n" + "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DRIVER=usb\nE: BUSNUM=001\n" +
                       "E: DEVNUM=" + std::string(node + 12) + "\n" + "A: busnum=1\\n\n" +
                       "A: devnum=" + std::to_string(devnum) + "\\n\n" + "A: speed=" + speed +
                       "\\n\n" + "A: bConfigurationValue=1\\n\n" + "H: descriptors=" +
                       Hex(descriptors) + "\n";
    for (const auto& [name, value] : strings) {
        // An empty string gets no attribute at all, as the kernel shows none for a string the
        // device lacks.
        if (!value.empty()) {
            text += "A: " + name + "=" + value + "\\n\n";
        }
    }
    return text;
}

constexpr const char* kRootHub = "/devices/pci0000:00/0000:00:14.0/usb1";

}  // namespace

UsbTestbed::UsbTestbed(const BoardIdentity& identity, const std::optional<BoardIdentity>& second)
    : m_testbed(umockdev_testbed_new()),
      m_board(std::make_unique<UsbfsDevice>(identity.product, identity.serial, kBoardAltSetting)) {
    const std::string root = kRootHub;
    m_boardSysPath = root + "/1-4/1-4.2";
    // The handler first, so that the node answers as soon as udev announces the board.
    if (!umockdev_testbed_attach_ioctl(m_testbed, kBoardNode, m_board->Handler(), nullptr)) {
        std::fprintf(stderr, "umockdev: cannot attach the board's ioctl handler\n");
        std::abort();
    }
    // The device numbers are fixed: 3 must match kBoardNode, where the handler was attached. Hubs
    // go in ahead of what hangs off them.
    Add(UsbDevice(root, 1, HubDescriptors()));
    Add(UsbDevice(root + "/1-4", 2, HubDescriptors()));
    Add(UsbDevice(m_boardSysPath, 3, BoardDescriptors(identity), identity.speed,
                  {{"serial", identity.serial}, {"product", identity.product}}));
    // The board's interface 0, where a kernel driver would be bound.
    m_interfaceSysPath = m_boardSysPath + "/1-4.2:1.0";
    AddInterface();
    // This device has no ioctl handler: it is there to be enumerated by its descriptors.
    Add(UsbDevice(root + "/1-3", 4, LookalikeDescriptors()));
    if (second) {
        // Has to agree with device number 5 passed to UsbDevice below.
        constexpr const char* kSecondNode = "/dev/bus/usb/001/005";
        m_secondBoard = std::make_unique<UsbfsDevice>(second->product, second->serial, kBoardAltSetting);
        if (!umockdev_testbed_attach_ioctl(m_testbed, kSecondNode, m_secondBoard->Handler(), nullptr)) {
            std::fprintf(stderr, "umockdev: cannot attach the second board's ioctl handler\n");
            std::abort();
        }
        Add(UsbDevice(root + "/1-1", 5, BoardDescriptors(*second), second->speed,
                      {{"serial", second->serial}, {"product", second->product}}));
    }
}

// The destructor body runs before the members are destroyed, so the testbed reference is dropped
// while the boards and their handlers still exist.
UsbTestbed::~UsbTestbed() { g_object_unref(m_testbed); }

// Aborts on failure, since a test on a partly built tree would give misleading results.
void UsbTestbed::Add(const std::string& description) {
    GError* error = nullptr;
    if (!umockdev_testbed_add_from_string(m_testbed, description.c_str(), &error)) {
        std::fprintf(stderr, "umockdev: %s\n", error != nullptr ? error->message : "add failed");
        std::abort();
    }
}

void UsbTestbed::AddInterface() {
    Add("P: " + m_interfaceSysPath +
        "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\nA: bInterfaceNumber=00\\n\n");
}

// Call UnplugBoard first: the new device takes the same sysfs path.
void UsbTestbed::PlugBoard(const BoardIdentity& identity,
                           const std::function<void(UsbfsDevice&)>& prepare) {
    // The constructor uses numbers 1 to 5, so the first plugged board gets 6 and the node
    // /dev/bus/usb/001/006.
    const int devnum = m_nextDevnum++;
    char node[32];
    std::snprintf(node, sizeof node, "/dev/bus/usb/001/%03d", devnum);
    auto board = std::make_unique<UsbfsDevice>(identity.product, identity.serial, kBoardAltSetting);
    if (prepare) {
        prepare(*board);
    }
    if (!umockdev_testbed_attach_ioctl(m_testbed, node, board->Handler(), nullptr)) {
        std::fprintf(stderr, "umockdev: cannot attach the plugged board's ioctl handler\n");
        std::abort();
    }
    // The old board is moved away before m_board is overwritten; the assignment would otherwise
    // destroy it while its handler is still attached. References from an earlier Board() call stay
    // valid but mean the old board.
    m_unplugged.push_back(std::move(m_board));
    m_board = std::move(board);
    // umockdev leaves the removed device's links in /sys/bus/usb/devices; adding a device of
    // the same name would fail on them.
    gchar* root = umockdev_testbed_get_root_dir(m_testbed);
    // Both the device and its interface have a link. The unlink result is ignored, so a link that
    // is already gone does no harm.
    for (const std::string& name : {std::string("1-4.2"), std::string("1-4.2:1.0")}) {
        unlink((std::string(root) + "/sys/bus/usb/devices/" + name).c_str());
    }
    g_free(root);
    Add(UsbDevice(m_boardSysPath, devnum, BoardDescriptors(identity), identity.speed,
                  {{"serial", identity.serial}, {"product", identity.product}}));
    AddInterface();
}

void UsbTestbed::UnplugBoard() {
    // URBs end first, then the removal is announced while sysfs still has the device, and last the
    // device is taken out. m_board stays set, so a test can still query the unplugged board.
    m_board->Unplug();
    const std::string sysfs = "/sys" + m_boardSysPath;
    umockdev_testbed_uevent(m_testbed, sysfs.c_str(), "remove");
    umockdev_testbed_remove_device(m_testbed, sysfs.c_str());
}

void UsbTestbed::BindInterfaceDriver(const std::string& name) {
    const std::string sysfs = "/sys" + m_interfaceSysPath;
    // The link is relative to the interface's directory, seven levels below /sys, hence seven
    // steps up before bus/usb/drivers.
    umockdev_testbed_set_attribute_link(m_testbed, sysfs.c_str(), "driver",
                                        ("../../../../../../../bus/usb/drivers/" + name).c_str());
    // The link just names the driver; this is what makes a claim fail with EBUSY.
    m_board->FailClaim(EBUSY);
}

std::string UsbTestbed::BoardNodeFile() const {
    gchar* root = umockdev_testbed_get_root_dir(m_testbed);
    // kBoardNode starts with a slash, so it joins directly onto the root directory, whose string
    // the caller must free.
    std::string file = std::string(root) + kBoardNode;
    g_free(root);
    return file;
}

}  // namespace fx2::testing
