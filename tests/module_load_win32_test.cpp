// TamselOrvane.dll as a Windows host loads it: exports by name and ordinal,
// the version resource, and a load that opens and starts nothing.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "tamselorvane.h"

namespace orvane::test {
namespace {

const wchar_t *ModulePath() {
  static const std::wstring path = FsPath(ORVANE_MODULE_PATH).wstring();
  return path.c_str();
}

struct Export {
  const char *name;
  WORD ordinal;
  int arg_bytes;  // what a 32-bit __stdcall function removes from the stack
};
constexpr Export kExports[] = {
#include "orvane_exports.h"
};

FARPROC ByOrdinal(HMODULE module, WORD ordinal) {
  return GetProcAddress(module, reinterpret_cast<LPCSTR>(static_cast<ULONG_PTR>(ordinal)));
}

TEST(ModuleLoad, LoadingAndUnloadingOpenNothingAndStartNothing) {
  const int fds = CountOpenDescriptors();
  const int threads = CountThreads();
  for (int i = 0; i < 3; ++i) {
    HMODULE module = LoadLibraryW(ModulePath());
    ASSERT_NE(module, nullptr) << "LoadLibraryW failed: " << GetLastError();
    EXPECT_EQ(CountOpenDescriptors(), fds);
    EXPECT_EQ(CountThreads(), threads);
    EXPECT_NE(FreeLibrary(module), 0);
    EXPECT_EQ(GetModuleHandleW(ModulePath()), nullptr);
    EXPECT_EQ(CountOpenDescriptors(), fds);
    EXPECT_EQ(CountThreads(), threads);
  }
}

TEST(ModuleLoad, ExportsByNameAndOrdinalAreTheSameFunctions) {
  HMODULE module = LoadLibraryW(ModulePath());
  ASSERT_NE(module, nullptr);
  WORD last = 0;
  for (const Export &e : kExports) {
    FARPROC by_name = GetProcAddress(module, e.name);
    EXPECT_NE(by_name, nullptr) << e.name;
    EXPECT_EQ(by_name, ByOrdinal(module, e.ordinal)) << e.name;
    // Undecorated names only: not _ORVANE@12, not ORVANE@12.
    const std::string bytes = "@" + std::to_string(e.arg_bytes);
    EXPECT_EQ(GetProcAddress(module, ("_" + std::string(e.name) + bytes).c_str()), nullptr);
    EXPECT_EQ(GetProcAddress(module, (std::string(e.name) + bytes).c_str()), nullptr);
    last = e.ordinal > last ? e.ordinal : last;
  }
  EXPECT_EQ(ByOrdinal(module, static_cast<WORD>(last + 1)), nullptr);
  EXPECT_EQ(GetProcAddress(module, "DllMain"), nullptr);  // nothing from the runtime either
  FreeLibrary(module);
}

class ModuleCall : public ScratchDir {};

TEST_F(ModuleCall, OrvaneResolvedByOrdinalWorks) {
  HMODULE module = LoadLibraryW(ModulePath());
  ASSERT_NE(module, nullptr);
  auto orvane =
      reinterpret_cast<orvane_scale_fn>(reinterpret_cast<void (*)()>(ByOrdinal(module, 1)));
  ASSERT_NE(orvane, nullptr);
  WriteFile(Path("in.wav"), MakeWav({-8, 8}));
  EXPECT_EQ(orvane(P(Path("in.wav")).c_str(), P(Path("out.wav")).c_str(), 50), ORVANE_OK);
  EXPECT_EQ(SamplesOf(ReadFile(Path("out.wav"))), (std::vector<std::int16_t>{-4, 4}));
  FreeLibrary(module);
}

#if defined(__i386__)
// Calls `fn` with args[0..count) pushed right to left, as a __stdcall caller
// does, and gives how far the stack pointer moved across the call: 0 when the
// callee removed exactly its arguments (a cdecl callee leaves -4 * count).
// In assembly, so that no compiler bookkeeping around the call can hide it.
std::int32_t StackDrift(FARPROC fn, const std::uint32_t *args, std::int32_t count,
                        std::int32_t *result) {
  std::int32_t drift, eax;
  asm volatile(
      "movl %%esp, %%esi\n\t"
      "movl %[n], %%ecx\n\t"
      "1:\n\t"
      "testl %%ecx, %%ecx\n\t"
      "jz 2f\n\t"
      "pushl -4(%[a],%%ecx,4)\n\t"
      "decl %%ecx\n\t"
      "jmp 1b\n\t"
      "2:\n\t"
      "call *%[f]\n\t"
      "movl %%esp, %%ecx\n\t"
      "subl %%esi, %%ecx\n\t"
      "movl %%esi, %%esp\n\t"
      : "=a"(eax), "=&c"(drift)
      : [f] "r"(fn), [a] "r"(args), [n] "r"(count)
      : "esi", "edx", "memory", "cc");
  *result = eax;
  return drift;
}

TEST_F(ModuleCall, EveryExportLeavesTheStackAsItFoundIt) {
  HMODULE module = LoadLibraryW(ModulePath());
  ASSERT_NE(module, nullptr);
  WriteFile(Path("in.wav"), MakeWav({-8, 8}));
  const PathString in = P(Path("in.wav"));
  const PathString out = P(Path("out.wav"));
  const auto word = [](const void *p) {
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(p));
  };
  // A null path: Start opens nothing and gives 4, so Stop has nothing to stop.
  struct Call {
    const char *name;
    std::vector<std::uint32_t> args;
    std::int32_t result;
  };
  const Call calls[] = {
      {"ORVANE", {word(in.c_str()), word(out.c_str()), 50}, ORVANE_OK},
      {"OrvaneSoundRecorderStart", {0}, ORVANE_REC_ERR_FILE},
      {"OrvaneSoundRecorderStop", {}, 0},
  };
  ASSERT_EQ(std::size(calls), std::size(kExports));
  for (const Call &c : calls) {
    const auto e = std::find_if(std::begin(kExports), std::end(kExports),
                                [&](const Export &x) { return std::string(x.name) == c.name; });
    ASSERT_NE(e, std::end(kExports)) << c.name;
    ASSERT_EQ(4 * static_cast<int>(c.args.size()), e->arg_bytes) << c.name;
    FARPROC fn = GetProcAddress(module, c.name);
    ASSERT_NE(fn, nullptr) << c.name;
    for (int i = 0; i < 200; ++i) {
      std::int32_t result = -12345;
      ASSERT_EQ(StackDrift(fn, c.args.data(), static_cast<std::int32_t>(c.args.size()), &result), 0)
          << c.name << " call " << i;
      ASSERT_EQ(result, c.result) << c.name << " call " << i;
    }
  }
  EXPECT_EQ(SamplesOf(ReadFile(Path("out.wav"))), (std::vector<std::int16_t>{-4, 4}));
  FreeLibrary(module);
}
#endif

std::wstring QueryString(const void *info, const wchar_t *name) {
  void *value = nullptr;
  UINT chars = 0;
  const std::wstring key = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
  if (!VerQueryValueW(info, key.c_str(), &value, &chars) || value == nullptr) return L"<missing>";
  return std::wstring(static_cast<const wchar_t *>(value));
}

TEST(ModuleVersion, ResourceReadsBackFieldByField) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(ModulePath(), &ignored);
  ASSERT_GT(size, 0u);
  std::string block(size, '\0');
  ASSERT_NE(GetFileVersionInfoW(ModulePath(), 0, size, block.data()), 0);

  void *value = nullptr;
  UINT length = 0;
  ASSERT_NE(VerQueryValueW(block.data(), L"\\", &value, &length), 0);
  ASSERT_GE(length, sizeof(VS_FIXEDFILEINFO));
  const auto *fixed = static_cast<const VS_FIXEDFILEINFO *>(value);
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);
  EXPECT_EQ(fixed->dwFileVersionLS, 0x00000001u);
  EXPECT_EQ(fixed->dwProductVersionMS, 0x00010000u);
  EXPECT_EQ(fixed->dwProductVersionLS, 0x00000001u);
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));
  EXPECT_EQ(fixed->dwFileFlags & fixed->dwFileFlagsMask, 0u);

  ASSERT_NE(VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", &value, &length), 0);
  ASSERT_EQ(length, 4u);  // exactly one language and code page pair
  const auto *translation = static_cast<const WORD *>(value);
  EXPECT_EQ(translation[0], 0x0409);
  EXPECT_EQ(translation[1], 1200);

  const wchar_t *const strings[][2] = {
      {L"FileDescription", L"TamselOrvane DLL"},
      {L"FileVersion", L"1, 0, 0, 1"},
      {L"InternalName", L"TamselOrvane"},
      {L"OriginalFilename", L"TamselOrvane.DLL"},
      {L"ProductName", L"TamselOrvane Dynamic Link Library"},
      {L"ProductVersion", L"1, 0, 0, 1"},
  };
  for (const auto &s : strings) EXPECT_EQ(QueryString(block.data(), s[0]), s[1]) << Utf8Of(s[0]);
}

}  // namespace
}  // namespace orvane::test
