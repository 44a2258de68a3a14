// Port descriptions and device identities on fake sysfs trees laid out as the kernel
// lays out USB serial adapters.
#include "platform/port_info.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "platform/sim_announce.h"
#include "tests/support/pty_pair.h"

namespace vornel {
namespace {

namespace fs = std::filesystem;
using ::testing::Optional;

// Each field becomes an attribute file of the USB device, and an empty string means that no such
// file is written. The IDs have defaults so that an adapter can be given by its three strings
// alone.
struct Adapter {
  std::string manufacturer;
  std::string product;
  std::string serial;
  std::string vendorId = "0403";
  std::string productId = "6001";
};

class FakeUsb : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the X's in place, so the pattern has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/vornel-usb-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root = pattern;
    fs::create_directories(root / "sys/class/tty");
    fs::create_directories(root / "by-id");
    fs::create_directories(root / "announce");
    sources.sysfsRoot = (root / "sys").string();
    sources.byIdDir = (root / "by-id").string();
    sources.announceDir = (root / "announce").string();
  }
  void TearDown() override { fs::remove_all(root); }

  // A USB device at bus position `port` (e.g. "1-2") whose interface `iface` carries
  // the tty. usb-serial ports sit one level below the interface, CDC ACM ttys on it.
  void Plug(const std::string& tty, const std::string& port, const Adapter& adapter,
            const std::string& iface = "00") {
    // Two calls with the same `port` share this folder, which is how one adapter gets two
    // interfaces.
    const fs::path usb = root / "sys/devices/pci0000:00/0000:00:14.0/usb1" / port;
    fs::create_directories(usb);
    const std::map<std::string, std::string> attributes = {{"idVendor", adapter.vendorId},
                                                           {"idProduct", adapter.productId},
                                                           {"manufacturer", adapter.manufacturer},
                                                           {"product", adapter.product},
                                                           {"serial", adapter.serial}};
    for (const auto& [name, value] : attributes) {
      if (!value.empty()) std::ofstream(usb / name) << value << "\n";
    }
    // The folder name drops the leading zero while the attribute keeps it: port "1-2" with iface
    // "01" gives the folder "1-2:1.1" holding "01". std::stoi reads decimal, so `iface` must not
    // contain hex letters.
    const fs::path interface = usb / (port + ":1." + std::to_string(std::stoi(iface)));
    fs::create_directories(interface);
    std::ofstream(interface / "bInterfaceNumber") << iface << "\n";
    const fs::path device = tty.rfind("ttyACM", 0) == 0 ? interface : interface / tty;
    fs::create_directories(device);
    const fs::path classDir = root / "sys/class/tty" / tty;
    fs::create_directories(classDir);
    // The kernel's links are relative; a description must follow them as well.
    fs::create_directory_symlink(fs::relative(device, classDir), classDir / "device");
  }

  // Only the class entry goes. remove_all does not follow the device link, so the attribute files
  // under sys/devices stay, serial number included; a search finds the adapter gone only if it
  // starts from class/tty.
  void Unplug(const std::string& tty) { fs::remove_all(root / "sys/class/tty" / tty); }

  // The old link is removed first because create_symlink fails on an existing name. The target
  // does not lead to a file in this tree, so a match has to come from the link's text, whose last
  // part is the tty name.
  void LinkById(const std::string& link, const std::string& tty) {
    fs::remove(root / "by-id" / link);
    fs::create_symlink("../../" + tty, root / "by-id" / link);
  }

  void AddUart(const std::string& name) {
    const fs::path device = root / "sys/devices/platform/serial8250" / name;
    fs::create_directories(device);
    fs::create_directories(root / "sys/class/tty" / name);
    std::ofstream(root / "sys/class/tty" / name / "type") << "4\n";
    fs::create_directory_symlink(device, root / "sys/class/tty" / name / "device");
  }

  fs::path root;
  PortSources sources;
};

// Same model and same IDs: only the serial number tells these two apart.
const Adapter kFtdi{"FTDI", "FT232R USB UART", "A50285BI"};
const Adapter kOtherFtdi{"FTDI", "FT232R USB UART", "B7700011"};

TEST_F(FakeUsb, EachListedPortSaysWhatItIs) {
  Plug("ttyUSB0", "1-2", kFtdi);
  Plug("ttyACM0", "1-3", {"STMicroelectronics", "STM32 Virtual ComPort", "6D8B36", "0483", "5740"});
  // Without a manufacturer the product stands alone; the next port has neither string and falls
  // back to its IDs.
  Plug("ttyUSB1", "1-4", {"", "USB Serial", "", "1a86", "7523"});
  Plug("ttyUSB2", "1-5", {"", "", "", "1a86", "7523"});
  // The product already begins with the manufacturer's name, so the description does not say it
  // twice.
  Plug("ttyUSB3", "1-6", {"Prolific", "Prolific USB-Serial Controller", "P1", "067b", "2303"});
  // Interface 01 is named in the description, while the ports on interface 00 say nothing of
  // theirs.
  Plug("ttyUSB4", "1-7", {"FTDI", "Dual RS232-HS", "FT2X", "0403", "6010"}, "01");
  // Each control character turns into one space, so an adapter's strings cannot steer a terminal.
  // The escape follows the space that separates manufacturer and product, hence the two spaces
  // before "[2J".
  Plug("ttyUSB5", "1-8", {"Evil\tCorp", "\x1b[2JAdapter", "S\t1", "dead", "beef"});
  AddUart("ttyS0");
  test::PtyPair pty;
  ASSERT_EQ(Announce(sources.announceDir, pty.slavePath(), "SIM1"), "SIM1");

  // Comparing whole maps also catches a port that is missing or one too many. The order of the
  // ports is not checked here, since the map sorts by name.
  std::map<std::string, std::string> described;
  for (const PortInfo& port : DescribeSerialPorts(sources))
    described[port.name] = port.Description();
  EXPECT_EQ(described, (std::map<std::string, std::string>{
                           {"SIM1", "simulated pack"},
                           {"ttyACM0", "STMicroelectronics STM32 Virtual ComPort, serial 6D8B36"},
                           {"ttyS0", ""},
                           {"ttyUSB0", "FTDI FT232R USB UART, serial A50285BI"},
                           {"ttyUSB1", "USB Serial"},
                           {"ttyUSB2", "USB device 1a86:7523"},
                           {"ttyUSB3", "Prolific USB-Serial Controller, serial P1"},
                           {"ttyUSB4", "FTDI Dual RS232-HS, serial FT2X, interface 01"},
                           {"ttyUSB5", "Evil Corp  [2JAdapter, serial S 1"},
                       }));
}

TEST_F(FakeUsb, APortCarriesTheByIdLinkThatPointsAtIt) {
  Plug("ttyUSB0", "1-2", kFtdi);
  Plug("ttyUSB1", "1-3", kOtherFtdi);
  LinkById("usb-FTDI_FT232R_USB_UART_B7700011-if00-port0", "ttyUSB1");
  LinkById("usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", "ttyUSB0");

  const PortInfo port = DescribePort("ttyUSB0", sources);
  EXPECT_EQ(port.byIdPath, sources.byIdDir + "/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
  EXPECT_EQ(port.vendorId, "0403");
  EXPECT_EQ(port.serial, "A50285BI");
  // No ttyS0 exists in this tree: an unknown name still gives a description, with an empty link
  // path.
  EXPECT_EQ(DescribePort("ttyS0", sources).byIdPath, "");
}

TEST_F(FakeUsb, AnAdapterIsFoundAgainUnderAnotherNumberBySerial) {
  Plug("ttyUSB0", "1-2", kFtdi);
  Plug("ttyUSB1", "1-3", kOtherFtdi);
  const DeviceIdentity identity = IdentityOf(DescribePort("ttyUSB0", sources));
  EXPECT_EQ(identity.kind, DeviceIdentity::Kind::kUsb);
  EXPECT_EQ(identity.Text(), "USB 0403:6001 serial A50285BI");
  EXPECT_THAT(FindPort(identity, sources), Optional(std::string("ttyUSB0")));

  Unplug("ttyUSB0");
  EXPECT_EQ(FindPort(identity, sources), std::nullopt)
      << "the other adapter of that model is not it";

  // Both the tty number and the bus position differ from the first time, so only the IDs and the
  // serial number can lead back to the adapter.
  Plug("ttyUSB2", "1-4", kFtdi);
  EXPECT_THAT(FindPort(identity, sources), Optional(std::string("ttyUSB2")));
}

TEST_F(FakeUsb, ThePortsOfAMultiPortAdapterAreToldApartByInterface) {
  const Adapter dual{"FTDI", "Dual RS232-HS", "FT2X", "0403", "6010"};
  Plug("ttyUSB0", "1-2", dual, "00");
  Plug("ttyUSB1", "1-2", dual, "01");
  const DeviceIdentity second = IdentityOf(DescribePort("ttyUSB1", sources));
  Unplug("ttyUSB0");
  Unplug("ttyUSB1");
  // Both ports carry the same IDs and serial number, so a search by those alone could stop at
  // ttyUSB5; interface 01 has to decide for ttyUSB6.
  Plug("ttyUSB5", "1-2", dual, "00");
  Plug("ttyUSB6", "1-2", dual, "01");
  EXPECT_THAT(FindPort(second, sources), Optional(std::string("ttyUSB6")));
}

TEST_F(FakeUsb, AnAdapterWithoutSerialNumberIsFoundByItsByIdLink) {
  const Adapter ch340{"", "USB Serial", "", "1a86", "7523"};
  Plug("ttyUSB0", "1-2", ch340);
  LinkById("usb-1a86_USB_Serial-if00-port0", "ttyUSB0");
  const DeviceIdentity identity = IdentityOf(DescribePort("ttyUSB0", sources));
  EXPECT_EQ(identity.kind, DeviceIdentity::Kind::kById);

  Unplug("ttyUSB0");
  // The link goes together with the port, and the search must then give nothing, although another
  // port of that model could still turn up later without being the same device.
  fs::remove(root / "by-id/usb-1a86_USB_Serial-if00-port0");
  EXPECT_EQ(FindPort(identity, sources), std::nullopt);
  Plug("ttyUSB3", "1-2", ch340);
  LinkById("usb-1a86_USB_Serial-if00-port0", "ttyUSB3");
  EXPECT_THAT(FindPort(identity, sources), Optional(std::string("ttyUSB3")));
}

TEST_F(FakeUsb, ASimulatorIsFoundAgainByItsAnnouncedName) {
  auto pty = std::make_unique<test::PtyPair>();
  ASSERT_EQ(Announce(sources.announceDir, pty->slavePath(), "SIM1"), "SIM1");
  const DeviceIdentity identity = IdentityOf(DescribePort("SIM1", sources));
  EXPECT_EQ(identity.kind, DeviceIdentity::Kind::kSimulator);

  Withdraw(sources.announceDir, "SIM1");
  EXPECT_EQ(FindPort(identity, sources), std::nullopt);
  // The first pair still exists, so the new simulator sits on another pty and only the announced
  // name is the same.
  test::PtyPair fresh;
  ASSERT_EQ(Announce(sources.announceDir, fresh.slavePath(), "SIM1"), "SIM1");
  EXPECT_THAT(FindPort(identity, sources), Optional(std::string("SIM1")));
}

TEST_F(FakeUsb, APortWithNothingBetterToGoByIsKnownByName) {
  AddUart("ttyS0");
  const DeviceIdentity identity = IdentityOf(DescribePort("ttyS0", sources));
  EXPECT_EQ(identity.kind, DeviceIdentity::Kind::kName);
  EXPECT_THAT(FindPort(identity, sources), Optional(std::string("ttyS0")));
  // Even an identity that is no more than a name is looked up among the present ports, not simply
  // handed back.
  Unplug("ttyS0");
  EXPECT_EQ(FindPort(identity, sources), std::nullopt);
}

}  // namespace
}  // namespace vornel
