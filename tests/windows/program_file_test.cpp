// The built batchuninst.exe as a file, read back as Windows reads it: its
// manifest, its version resource and the flags in its PE header.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "windows_support.h"

namespace {

const std::string PROGRAM = PathBesideTests("batchuninst.exe");

// Resource 1 of type RT_MANIFEST, as the loader finds it; empty if none.
std::string ReadManifest() {
  HMODULE program = LoadLibraryExA(PROGRAM.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (!program) return "";
  std::string manifest;
  HRSRC resource = FindResourceA(program, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(24));
  HGLOBAL loaded = resource ? LoadResource(program, resource) : nullptr;
  if (loaded)
    manifest.assign(static_cast<const char *>(LockResource(loaded)),
                    SizeofResource(program, resource));
  FreeLibrary(program);
  return manifest;
}

TEST(ProgramFileTest, ItsManifestAsksForTheCallersRightsAndNamesWindowsVistaTo11) {
  std::string manifest = ReadManifest();
  ASSERT_NE(manifest, "") << "no manifest in " << PROGRAM;
  const char *expected[] = {
      "<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>",
      "<supportedOS Id=\"{e2011457-1546-43c5-a5fe-008deee3d3f0}\"/>",  // Vista
      "<supportedOS Id=\"{35138b9a-5d96-4fbd-8e2d-a2440225f93a}\"/>",  // 7
      "<supportedOS Id=\"{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}\"/>",  // 8
      "<supportedOS Id=\"{1f676c76-80e1-4239-95bb-83d0f6d0da78}\"/>",  // 8.1
      "<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>",  // 10 and 11
      "version=\"" BATCHUNINST_VERSION ".0\"",
  };
  for (const char *text : expected) EXPECT_NE(manifest.find(text), std::string::npos) << text;
  // A manifest that names a processor architecture must name the right one.
  EXPECT_EQ(manifest.find("processorArchitecture"), std::string::npos);
}

std::string VersionString(const std::vector<char> &info, const char *name) {
  LPVOID value = nullptr;
  UINT length = 0;
  std::string path = std::string("\\StringFileInfo\\040904B0\\") + name;
  if (!VerQueryValueA(info.data(), path.c_str(), &value, &length) || length == 0) return "";
  return static_cast<const char *>(value);
}

TEST(ProgramFileTest, ItsVersionResourceGivesTheProjectsVersion) {
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeA(PROGRAM.c_str(), &ignored);
  ASSERT_NE(size, 0u) << "no version resource in " << PROGRAM << ": " << GetLastError();
  std::vector<char> info(size);
  ASSERT_TRUE(GetFileVersionInfoA(PROGRAM.c_str(), 0, size, info.data()));

  VS_FIXEDFILEINFO *fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueA(info.data(), "\\", reinterpret_cast<LPVOID *>(&fixed), &length));
  const DWORD versionHigh = MAKELONG(BATCHUNINST_VERSION_MINOR, BATCHUNINST_VERSION_MAJOR);
  const DWORD versionLow = MAKELONG(0, BATCHUNINST_VERSION_PATCH);
  EXPECT_EQ(fixed->dwFileVersionMS, versionHigh);
  EXPECT_EQ(fixed->dwFileVersionLS, versionLow);
  EXPECT_EQ(fixed->dwProductVersionMS, versionHigh);
  EXPECT_EQ(fixed->dwProductVersionLS, versionLow);
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));

  EXPECT_EQ(VersionString(info, "ProductName"), "batchuninst");
  EXPECT_EQ(VersionString(info, "OriginalFilename"), "batchuninst.exe");
  EXPECT_EQ(VersionString(info, "InternalName"), "batchuninst");
  EXPECT_EQ(VersionString(info, "FileVersion"), BATCHUNINST_VERSION);
  EXPECT_EQ(VersionString(info, "ProductVersion"), BATCHUNINST_VERSION);
  EXPECT_NE(VersionString(info, "FileDescription"), "");
  EXPECT_EQ(VersionString(info, "LegalCopyright"),
            "Copyright (c) the batchuninst authors. MIT License.");

  struct {
    WORD language;
    WORD codePage;
  } *translation = nullptr;
  ASSERT_TRUE(VerQueryValueA(info.data(), "\\VarFileInfo\\Translation",
                             reinterpret_cast<LPVOID *>(&translation), &length));
  ASSERT_GE(length, 4u);
  EXPECT_EQ(translation->language, 0x0409);
  EXPECT_EQ(translation->codePage, 1200);
}

TEST(ProgramFileTest, ItsHeaderMarksItTerminalServerAndLargeAddressAware) {
  std::string bytes = ReadBytes(PROGRAM);
  ASSERT_GE(bytes.size(), sizeof(IMAGE_DOS_HEADER));
  const auto *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(bytes.data());
  ASSERT_LE(static_cast<size_t>(dos->e_lfanew) + sizeof(IMAGE_NT_HEADERS), bytes.size());
  // The tests are built for the same processor as the program.
  const auto *nt = reinterpret_cast<const IMAGE_NT_HEADERS *>(bytes.data() + dos->e_lfanew);
  ASSERT_EQ(nt->Signature, static_cast<DWORD>(IMAGE_NT_SIGNATURE));
  EXPECT_TRUE(nt->OptionalHeader.DllCharacteristics &
              IMAGE_DLLCHARACTERISTICS_TERMINAL_SERVER_AWARE);
  EXPECT_TRUE(nt->FileHeader.Characteristics & IMAGE_FILE_LARGE_ADDRESS_AWARE);
}

}  // namespace
