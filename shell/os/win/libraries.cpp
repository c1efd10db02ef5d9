/*
 * Gives each system library one function-local static table, so a library nobody asks for gets
 * none. C++ makes threads that race to the first call wait for a single construction, and the
 * tables are const, so later reads need no lock.
 */
#include "win/libraries.h"

namespace sorvek::os::win {

// Made at first use, kept for the life of the process.
const User32& user32() {
  static const User32 t;
  return t;
}
const Shell32& shell32() {
  static const Shell32 t;
  return t;
}
const Ole32& ole32() {
  static const Ole32 t;
  return t;
}
const Comdlg32& comdlg32() {
  static const Comdlg32 t;
  return t;
}
const Dwmapi& dwmapi() {
  static const Dwmapi t;
  return t;
}
const WinHttp& winhttp() {
  static const WinHttp t;
  return t;
}
const Ws2_32& ws2_32() {
  static const Ws2_32 t;
  return t;
}

const Advapi32& advapi32() {
  static const Advapi32 t;
  return t;
}

const Bcrypt& bcrypt() {
  static const Bcrypt t;
  return t;
}

const IpHlpApi& iphlpapi() {
  static const IpHlpApi t;
  return t;
}
const Kernel32& kernel32() {
  static const Kernel32 t;
  return t;
}

}  // namespace sorvek::os::win
