#pragma once
// Serial devices as udev described them on machines that had them, in the
// recorded form that HORALTA_SERIAL_DEVICES reads: a USB CDC modem, a USB
// serial adapter, an on-board UART, the console, a Bluetooth RFCOMM device
// and a port the kernel keeps without a UART. The paths lead nowhere on
// this machine.
#include <string>

namespace horalta::test {

inline const std::string kUsbModem = R"(DEVNAME=/nonexistent/dev/ttyACM0
SUBSYSTEM=tty
DEVPATH=/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/tty/ttyACM0
DEVLINKS=/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0 /dev/serial/by-id/usb-U.S._Robotics_USB_Modem_0000001-if00
ID_BUS=usb
ID_VENDOR=U.S._Robotics
ID_VENDOR_ENC=U.S.\x20Robotics
ID_VENDOR_ID=0baf
ID_MODEL=USB_Modem
ID_MODEL_ENC=USB\x20Modem
ID_MODEL_ID=0303
ID_SERIAL=U.S._Robotics_USB_Modem_0000001
ID_USB_DRIVER=cdc_acm
ID_USB_INTERFACE_NUM=00
ID_VENDOR_FROM_DATABASE=U.S. Robotics
ID_MODEL_FROM_DATABASE=USR5637 56K Faxmodem
PARENT_SUBSYSTEM=usb
PARENT_DRIVER=cdc_acm
)";

inline const std::string kUsbAdapter = R"(DEVNAME=/nonexistent/dev/ttyUSB1
SUBSYSTEM=tty
DEVPATH=/devices/pci0000:00/0000:00:14.0/usb1/1-3/1-3:1.0/ttyUSB1/tty/ttyUSB1
DEVLINKS=/dev/serial/by-id/usb-Prolific_Technology_Inc._USB-Serial_Controller-if00-port0 /dev/serial/by-path/pci-0000:00:14.0-usb-0:3:1.0-port0
ID_BUS=usb
ID_VENDOR=Prolific_Technology_Inc.
ID_VENDOR_ENC=Prolific\x20Technology\x20Inc.\x20
ID_VENDOR_ID=067b
ID_MODEL=USB-Serial_Controller
ID_MODEL_ENC=USB-Serial\x20Controller
ID_MODEL_ID=2303
ID_USB_DRIVER=pl2303
PARENT_SUBSYSTEM=usb-serial
PARENT_DRIVER=pl2303
)";

inline const std::string kOnBoardUart = R"(DEVNAME=/nonexistent/dev/ttyS1
SUBSYSTEM=tty
DEVPATH=/devices/pnp0/00:06/00:06:0/00:06:0.0/tty/ttyS1
PARENT_SUBSYSTEM=pnp
PARENT_DRIVER=serial
PORT_TYPE=4
)";

inline const std::string kConsole = R"(DEVNAME=/nonexistent/dev/ttyS0
SUBSYSTEM=tty
DEVPATH=/devices/pnp0/00:05/00:05:0/00:05:0.0/tty/ttyS0
PARENT_SUBSYSTEM=pnp
PARENT_DRIVER=serial
PORT_TYPE=4
CONSOLE=1
)";

inline const std::string kRfcomm = R"(DEVNAME=/nonexistent/dev/rfcomm0
SUBSYSTEM=tty
DEVPATH=/devices/virtual/tty/rfcomm0
)";

inline const std::string kNoUart = R"(DEVNAME=/nonexistent/dev/ttyS3
SUBSYSTEM=tty
DEVPATH=/devices/platform/serial8250/serial8250:0/serial8250:0.3/tty/ttyS3
PARENT_SUBSYSTEM=platform
PARENT_DRIVER=serial8250
PORT_TYPE=0
)";

// All of them, as one recording.
inline std::string AllRecordedPorts() {
  return kUsbModem + "\n" + kUsbAdapter + "\n" + kOnBoardUart + "\n" + kConsole + "\n" + kRfcomm +
         "\n" + kNoUart;
}

}  // namespace horalta::test
