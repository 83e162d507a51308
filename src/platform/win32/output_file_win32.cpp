#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/output_file.h"

namespace orvane::platform {

namespace {

// Attributes that describe the file rather than its state; the replacement
// takes them over. Read-only targets are refused before this matters.
constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                  FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
// The longest file name NTFS and FAT hold, in UTF-16 code units.
constexpr int kMaxNameUnits = 255;
// Renames over a target that is open elsewhere, and opens of a target that
// is shared with no one for a moment, 2 ms apart.
constexpr int kRenameAttempts = 50;

bool IsSeparator(char c) {
  return c == '/' || c == '\\' || c == ':';
}

// The part of `path` after its directory.
const char *NameOf(const char *path) {
  const char *name = path;
  for (const char *p = path; *p != '\0'; ++p) {
    if (IsSeparator(*p)) name = p + 1;
  }
  return name;
}

// The directory part of `target` ("." when it has none).
bool DirectoryOf(const char *target, char *out, std::size_t cap) {
  const char *name = NameOf(target);
  if (name == target) {
    std::strcpy(out, ".");
    return true;
  }
  // Keep the separator of a root ("\", "C:\") and a drive's colon ("C:").
  std::size_t len = static_cast<std::size_t>(name - target) - 1;
  if (target[len] == ':' || len == 0 || target[len - 1] == ':') ++len;
  if (len >= cap) return false;
  std::memcpy(out, target, len);
  out[len] = '\0';
  return true;
}

// Whether the file is deleted when its last handle closes, also when the
// process is killed; false when the platform refused.
bool MarkForDeletion(HANDLE file, bool remove) {
  FILE_DISPOSITION_INFO info{};
  info.DeleteFile = remove ? TRUE : FALSE;
  return SetFileInformationByHandle(file, FileDispositionInfo, &info, sizeof info) != 0;
}

// Renames the open `file` over `target`.
bool RenameByHandle(HANDLE file, const char *target) {
  struct {
    FILE_RENAME_INFO info;
    WCHAR room[kMaxNarrowPath];
  } rename{};
  const int units = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, target, -1,
                                        rename.info.FileName, kMaxNarrowPath);
  if (units <= 1) return false;
  rename.info.ReplaceIfExists = TRUE;
  rename.info.FileNameLength = static_cast<DWORD>(units - 1) * sizeof(WCHAR);
  return SetFileInformationByHandle(file, FileRenameInfo, &rename, sizeof rename) != 0;
}

bool WriteByteAt(HANDLE file, std::uint64_t at) {
  OVERLAPPED where{};
  where.Offset = static_cast<DWORD>(at);
  where.OffsetHigh = static_cast<DWORD>(at >> 32);
  DWORD n = 0;
  return WriteFile(file, "", 1, &n, &where) && n == 1;
}

// Space for the target to grow from `old` to `size` bytes, taken by writing
// a byte into each new cluster; cut back to `old` when the disk is full.
// The error, or 0.
SystemError ReserveByWriting(HANDLE file, std::uint64_t old, std::uint64_t size) {
  constexpr std::uint64_t kStep = 4096;
  for (std::uint64_t at = old / kStep * kStep + kStep - 1;; at += kStep) {
    const std::uint64_t pos = at < size ? at : size - 1;
    SystemError error = TakeStep(OutputStep::kReserveByWriting);
    if (error == 0 && !WriteByteAt(file, pos)) error = GetLastError();
    if (error != 0) {
      FILE_END_OF_FILE_INFO end{};
      end.EndOfFile.QuadPart = static_cast<LONGLONG>(old);
      (void)SetFileInformationByHandle(file, FileEndOfFileInfo, &end, sizeof end);
      return error;
    }
    if (pos == size - 1) return 0;
  }
}

// Space for `size` bytes in the target, before any of it changes: its
// allocation grown where the file system takes that (its end stays), else
// by writing. The error, or 0.
SystemError Reserve(HANDLE file, std::uint64_t size) {
  LARGE_INTEGER now{};
  if (!GetFileSizeEx(file, &now)) return GetLastError();
  const auto old = static_cast<std::uint64_t>(now.QuadPart);
  if (old >= size) return 0;
  FILE_ALLOCATION_INFO room{};
  room.AllocationSize.QuadPart = static_cast<LONGLONG>(size);
  SystemError error = TakeStep(OutputStep::kAllocate);
  if (error == 0 && !SetFileInformationByHandle(file, FileAllocationInfo, &room, sizeof room))
    error = GetLastError();
  if (error == 0) return 0;
  if (error != ERROR_CALL_NOT_IMPLEMENTED && error != ERROR_NOT_SUPPORTED &&
      error != ERROR_INVALID_PARAMETER && error != ERROR_INVALID_FUNCTION)
    return error;
  return ReserveByWriting(file, old, size);
}

}  // namespace

bool PendingOutput::Inspect(const char *target) {
  if (std::strlen(target) >= sizeof where_) return Fail(ErrorFor(Refusal::kNameTooLong));
  std::strcpy(where_, target);
  // The read-only attribute binds administrators too (Wine run as root would
  // otherwise let the open below succeed).
  const DWORD attributes = GetFileAttributesA(where_);
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0)
    return Fail(ERROR_ACCESS_DENIED);
  const char *name = NameOf(where_);
  if (name[0] == '\0') return Fail(ErrorFor(Refusal::kIsDirectory));
  // Opening the existing target for writing answers at once whether it is
  // writable (not a directory, not locked against us) and whether it is a
  // disk file or a device such as NUL. A disk file stays as it is until
  // Commit; it is kept open to be written in place should that be needed.
  // As the input's open, tried again for a while when the file is one
  // another call has just put in place and not yet closed.
  HANDLE file;
  for (int attempt = 0;; ++attempt) {
    file =
        CreateFileA(where_, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE || GetLastError() != ERROR_SHARING_VIOLATION ||
        attempt == kRenameAttempts)
      break;
    Sleep(2);
  }
  if (file != INVALID_HANDLE_VALUE) {
    if (GetFileType(file) == FILE_TYPE_DISK) {
      target_file_ = reinterpret_cast<FileHandle>(file);
    } else {
      file_ = reinterpret_cast<FileHandle>(file);
      mode_ = Mode::kDirect;
    }
    return true;
  }
  const DWORD error = GetLastError();
  if (error == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return Fail(ErrorFor(Refusal::kIsDirectory));  // not a matter of permissions
  if (error != ERROR_FILE_NOT_FOUND) return Fail(error);
  // A name the directory cannot hold would fail only at the rename.
  const int units = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, name, -1, nullptr, 0);
  if (units > 1 && units - 1 <= kMaxNameUnits) return true;
  return Fail(ErrorFor(Refusal::kNameTooLong));
}

bool PendingOutput::CreateTemp(bool elsewhere) {
  char dir[kMaxNarrowPath];
  if (elsewhere) {
    const DWORD n = GetTempPathA(sizeof dir, dir);
    if (n == 0) return Fail(GetLastError());
    if (n >= sizeof dir) return Fail(ErrorFor(Refusal::kNameTooLong));
    if (n > 1 && IsSeparator(dir[n - 1]) && dir[n - 2] != ':') dir[n - 1] = '\0';
  } else if (!DirectoryOf(where_, dir, sizeof dir)) {
    return Fail(ErrorFor(Refusal::kNameTooLong));
  }
  // Shared with no one, so no other process can open it while it is written,
  // and marked for deletion at once, so that it goes with the last handle
  // however the process ends; Commit clears the mark just before the rename.
  const unsigned pid = static_cast<unsigned>(GetCurrentProcessId());
  for (unsigned attempt = 0; attempt < 64; ++attempt) {
    const unsigned tag =
        pid * 2654435761u ^ static_cast<unsigned>(GetTickCount64()) ^ (attempt * 40503u);
    const int n = std::snprintf(temp_, sizeof temp_, "%s\\.orvane-%08x.tmp", dir, tag);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof temp_) {
      Fail(ErrorFor(Refusal::kNameTooLong));
      break;
    }
    HANDLE file = CreateFileA(temp_, GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      file_ = reinterpret_cast<FileHandle>(file);
      (void)MarkForDeletion(file, true);  // else Discard deletes it by name
      return true;
    }
    Fail(GetLastError());
    if (error_ != ERROR_FILE_EXISTS && error_ != ERROR_ALREADY_EXISTS) break;
  }
  temp_[0] = '\0';
  return false;
}

PendingOutput::Placed PendingOutput::Replace(unsigned char *, std::size_t) {
  HANDLE file = reinterpret_cast<HANDLE>(file_);
  const bool replacing = target_file_ != kNoFile;
  auto failed = [this](SystemError error) {
    Fail(error);
    return Placed::kFailed;
  };
  if (replacing) {
    HANDLE target = reinterpret_cast<HANDLE>(target_file_);
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(target, &info)) return failed(GetLastError());
    // A rename would leave the other names with the old content.
    if (info.nNumberOfLinks != 1) return Placed::kNeedsCopy;
    FILE_BASIC_INFO basic{};
    if ((info.dwFileAttributes & kKeptAttributes) != 0 &&
        GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic)) {
      basic.FileAttributes =
          (basic.FileAttributes & ~kKeptAttributes) | (info.dwFileAttributes & kKeptAttributes);
      if (!SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic))
        return failed(GetLastError());
    }
    // On the disk before its name replaces the old content's.
    if (const SystemError error = TakeStep(OutputStep::kSyncContent)) return failed(error);
    if (!FlushFileBuffers(file)) return failed(GetLastError());
    // Our own handle on the target would stop the rename.
    (void)CloseFile(target_file_);
  }
  // Fails while another process holds the target open without delete
  // sharing; the target then stays as it was.
  if (!MarkForDeletion(file, false)) return failed(GetLastError());
  SystemError error = TakeStep(OutputStep::kRename);
  // A handle that another call in place holds for a moment, to learn which
  // file its input is before it waits for the lock, stops the rename while
  // it is open: tried again for a while, then left as the failure.
  for (int attempt = 0; error == 0 && !RenameByHandle(file, where_); ++attempt) {
    error = GetLastError();
    if (!replacing || attempt == kRenameAttempts ||
        (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION))
      break;
    // Marked again while it waits, so that a kill then leaves nothing
    // beside the target: only the two calls around each try leave a window.
    (void)MarkForDeletion(file, true);
    Sleep(2);
    error = MarkForDeletion(file, false) ? 0 : GetLastError();
  }
  if (error != 0) {
    (void)MarkForDeletion(file, true);
    return failed(error);
  }
  temp_[0] = '\0';
  // The rename to the disk too, as MOVEFILE_WRITE_THROUGH has it done; a
  // new output has no old content to lose, and is not flushed.
  if (!replacing) return Placed::kDone;
  if (const SystemError step = TakeStep(OutputStep::kSyncDirectory)) return failed(step);
  return FlushFileBuffers(file) ? Placed::kDone : failed(GetLastError());
}

bool PendingOutput::CopyIntoTarget(unsigned char *scratch, std::size_t scratch_bytes) {
  HANDLE from = reinterpret_cast<HANDLE>(file_);
  HANDLE to = reinterpret_cast<HANDLE>(target_file_);
  // One writer at a time (the whole file, exclusively, until it is closed),
  // and space first.
  OVERLAPPED whole{};
  if (const SystemError error = TakeStep(OutputStep::kLock)) return Fail(error);
  if (!LockFileEx(to, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole))
    return Fail(GetLastError());
  if (const SystemError error = Reserve(to, written_)) return Fail(error);
  LARGE_INTEGER zero{};
  if (!SetFilePointerEx(from, zero, nullptr, FILE_BEGIN) ||
      !SetFilePointerEx(to, zero, nullptr, FILE_BEGIN))
    return Fail(GetLastError());
  std::uint64_t left = written_;
  while (left > 0) {
    const std::size_t room = scratch_bytes < 0x40000000u ? scratch_bytes : 0x40000000u;
    const DWORD ask = left < room ? static_cast<DWORD>(left) : static_cast<DWORD>(room);
    DWORD got = 0;
    if (!ReadFile(from, scratch, ask, &got, nullptr)) return Fail(GetLastError());
    // The temporary file shorter than what was written to it.
    if (got == 0) return Fail(ErrorFor(Refusal::kShortWrite));
    if (const SystemError error = WriteAll(target_file_, scratch, got)) return Fail(error);
    left -= got;
  }
  if (!SetEndOfFile(to)) return Fail(GetLastError());
  if (const SystemError error = TakeStep(OutputStep::kSyncContent)) return Fail(error);
  return FlushFileBuffers(to) != 0 || Fail(GetLastError());
}

// Windows has no call that starts writeback without waiting for it; the
// flush before the rename does all of it.
void PendingOutput::StartWriteback(std::uint64_t, std::uint64_t) {}

SystemError PendingOutput::WriteAll(FileHandle file, const void *data, std::size_t bytes) {
  const auto *p = static_cast<const unsigned char *>(data);
  while (bytes > 0) {
    const DWORD ask = bytes > 0x40000000u ? 0x40000000u : static_cast<DWORD>(bytes);
    DWORD n = 0;
    if (!WriteFile(reinterpret_cast<HANDLE>(file), p, ask, &n, nullptr)) return GetLastError();
    if (n == 0) return ErrorFor(Refusal::kShortWrite);
    p += n;
    bytes -= n;
  }
  return 0;
}

SystemError PendingOutput::CloseFile(FileHandle &file) {
  if (file == kNoFile) return 0;
  const SystemError error = CloseHandle(reinterpret_cast<HANDLE>(file)) != 0 ? 0 : GetLastError();
  file = kNoFile;
  return error;
}

void PendingOutput::RemoveTemp() {
  DeleteFileA(temp_);
}

}  // namespace orvane::platform
