// The executable's icon and version record as Windows itself reads them.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/version.h"

namespace {

// Gives the path of the built executable in UTF-16, with backslashes throughout, for the wide
// Windows calls in both tests.
std::wstring shellExe() {
  std::string s = SORVEK_SHELL_EXE;
  // The length -1 makes the count include the terminating null, so n is one more than the
  // characters of the path.
  int n = MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, nullptr, 0);
  std::wstring w(size_t(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, w.data(), n);
  // Drops that null; left in, it would count as part of the string's own length.
  w.resize(size_t(n - 1));
  // LoadLibraryExW wants backslashes in a path; forward slashes may come in with the macro.
  for (wchar_t& c : w)
    if (c == L'/') c = L'\\';
  return w;
}

}  // namespace

TEST(Resources, VersionRecordReadsBack) {
  const std::wstring exe = shellExe();
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeW(exe.c_str(), &ignored);
  ASSERT_GT(size, 0u);
  std::vector<char> block(size);
  ASSERT_TRUE(GetFileVersionInfoW(exe.c_str(), 0, size, block.data()));

  // The pointers VerQueryValueW hands back here and below point into block, so block must outlive
  // them.
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT len = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &len));
  // The project's version as four 16-bit numbers: 0.6.1 is 0x00000006 0x00010000.
  constexpr DWORD versionMS = DWORD(SORVEK_VERSION_MAJOR) << 16 | DWORD(SORVEK_VERSION_MINOR);
  // The low half stays 0, so the record's fourth number must be 0 too.
  constexpr DWORD versionLS = DWORD(SORVEK_VERSION_PATCH) << 16;
  EXPECT_EQ(fixed->dwFileVersionMS, versionMS);
  EXPECT_EQ(fixed->dwFileVersionLS, versionLS);
  EXPECT_EQ(fixed->dwProductVersionMS, versionMS);
  EXPECT_EQ(fixed->dwProductVersionLS, versionLS);
  EXPECT_EQ(fixed->dwFileOS, DWORD(VOS_NT_WINDOWS32));
  EXPECT_EQ(fixed->dwFileType, DWORD(VFT_APP));

  WORD* translation = nullptr;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation",
                             reinterpret_cast<void**>(&translation), &len));
  // Four bytes are one pair of WORDs, so the record must declare exactly one translation.
  ASSERT_EQ(len, 4u);
  EXPECT_EQ(translation[0], 0x0804);
  EXPECT_EQ(translation[1], 0x04B0);

  // The empty wide literal before SORVEK_VERSION_QUAD joins with it and makes the whole a wide
  // string.
  const std::pair<const wchar_t*, const wchar_t*> strings[] = {
      {L"FileDescription", L"Sorvek Music"},   {L"FileVersion", L"" SORVEK_VERSION_QUAD},
      {L"InternalName", L"sorvek-music"},      {L"OriginalFilename", L"Sorvek Music.exe"},
      {L"ProductName", L"Sorvek Music"},       {L"ProductVersion", L"" SORVEK_VERSION_QUAD},
  };
  for (const auto& [name, want] : strings) {
    // The folder name is the translation pair checked above in hex: 0x0804 and 0x04B0 give
    // 080404b0.
    std::wstring path = std::wstring(L"\\StringFileInfo\\080404b0\\") + name;
    wchar_t* value = nullptr;
    ASSERT_TRUE(VerQueryValueW(block.data(), path.c_str(), reinterpret_cast<void**>(&value), &len)) << name;
    EXPECT_EQ(std::wstring(value), want);
  }
  // Passes when CompanyName is absent or has no length.
  wchar_t* company = nullptr;
  EXPECT_FALSE(VerQueryValueW(block.data(), L"\\StringFileInfo\\080404b0\\CompanyName",
                              reinterpret_cast<void**>(&company), &len) && len > 0);
}

TEST(Resources, IconOneLoadsAtEverySize) {
  // Mapped as data, the executable gives up its resources without running any of its code.
  HMODULE exe = LoadLibraryExW(shellExe().c_str(), nullptr,
                               LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(exe, nullptr);
  for (int size : {16, 32, 48, 64, 256}) {
    HICON icon = static_cast<HICON>(LoadImageW(exe, MAKEINTRESOURCEW(1), IMAGE_ICON, size, size, 0));
    EXPECT_NE(icon, nullptr) << size;
    if (!icon) continue;
    ICONINFO info{};
    ASSERT_TRUE(GetIconInfo(icon, &info));
    BITMAP bm{};
    // An icon without a colour bitmap has only its mask, whose height is doubled but whose width
    // is still the icon's, so only the width is compared.
    GetObjectW(info.hbmColor ? info.hbmColor : info.hbmMask, sizeof bm, &bm);
    EXPECT_EQ(bm.bmWidth, size);
    // GetIconInfo makes new bitmaps that DestroyIcon does not free.
    if (info.hbmColor) DeleteObject(info.hbmColor);
    if (info.hbmMask) DeleteObject(info.hbmMask);
    DestroyIcon(icon);
  }
  FreeLibrary(exe);
}
