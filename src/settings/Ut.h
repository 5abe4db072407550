// The listing of the machine's serial ports from HKEY_LOCAL_MACHINE.
#pragma once

#include <string>

// The serial ports of the device map "HARDWARE\DEVICEMAP\SERIALCOMM", in the order
// the registry enumerates them, one line each: port name, " = ", friendly name,
// "\r\n". Empty when the device map cannot be opened. A value that is not a text
// raises ERegistryException.
std::string ListSerialPorts();
// Depth-first search below keyPath (ending in a backslash) of HKEY_LOCAL_MACHINE for
// the first key whose "Device Parameters" hold "PortName" equal to portName; its
// "FriendlyName", or empty. A key with "Device Parameters" is not searched deeper.
std::string FindPortFriendlyName(const std::string& keyPath, const std::string& portName);
// The number after the first "COM" of a port line, up to the first blank; -1 when
// the line holds no "COM". Raises EBadInteger (a std::invalid_argument) when that
// is no decimal integer.
int ParseComPort(const std::string& line);
