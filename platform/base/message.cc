/*
 * Gives the fixed English text of an error code, looked up in a constant table. SystemMessageText
 * returns the bare sentence, and FormatMessageA copies it into a caller's buffer with CR LF added.
 * Both the flags and the buffer size are checked before anything is written. Every refusal sets
 * the thread's last error and returns 0, so a caller tells failure from success by the return
 * value alone: no successful text is shorter than the CR LF it ends with.
 */
#include "platform/base/message.h"

#include <cstring>

namespace {

// One row of the table: a code and its sentence, without the line end that FormatMessageA adds.
struct MessageText {
  DWORD code;
  const char* text;
};

// The texts of the codes the station's layers set.
constexpr MessageText kMessages[] = {
    {0, "The operation completed successfully."},
    {2, "The system cannot find the file specified."},
    {3, "The system cannot find the path specified."},
    {4, "The system cannot open the file."},
    {5, "Access is denied."},
    {6, "The handle is invalid."},
    {8, "Not enough memory resources are available to process this command."},
    {13, "The data is invalid."},
    {14, "Not enough storage is available to complete this operation."},
    {17, "The system cannot move the file to a different disk drive."},
    {20, "The system cannot find the device specified."},
    {24, "The program issued a command but the command length is incorrect."},
    {29, "The system cannot write to the specified device."},
    {30, "The system cannot read from the specified device."},
    {32, "The process cannot access the file because it is being used by another process."},
    {33, "The process cannot access the file because another process has locked a portion of the file."},
    {39, "The disk is full."},
    {50, "The request is not supported."},
    {64, "The specified network name is no longer available."},
    {87, "The parameter is incorrect."},
    {89, "The system cannot start another process at this time."},
    {109, "The pipe has been ended."},
    {122, "The data area passed to a system call is too small."},
    {123, "The filename, directory name, or volume label syntax is incorrect."},
    {128, "There are no child processes to wait for."},
    {132, "The file pointer cannot be set on the specified device or file."},
    {145, "The directory is not empty."},
    {161, "The specified path is invalid."},
    {170, "The requested resource is in use."},
    {183, "Cannot create a file when that file already exists."},
    {223, "The file size exceeds the limit allowed and cannot be saved."},
    {233, "No process is on the other end of the pipe."},
    {234, "More data is available."},
    {259, "No more data is available."},
    {534, "Arithmetic result exceeded 32 bits."},
    {995, "The I/O operation has been aborted because of either a thread exit or an application request."},
    {998, "Invalid access to memory location."},
    {1009, "The configuration registry database is corrupt."},
    {1010, "The configuration registry key is invalid."},
    {1011, "The configuration registry key could not be opened."},
    {1012, "The configuration registry key could not be read."},
    {1013, "The configuration registry key could not be written."},
    {1018, "Illegal operation attempted on a registry key that has been marked for deletion."},
    {1051, "A stop control has been sent to a service that other running services are dependent on."},
    {1052, "The requested control is not valid for this service."},
    {1053, "The service did not respond to the start or control request in a timely fashion."},
    {1056, "An instance of the service is already running."},
    {1057,
     "The account name is invalid or does not exist, or the password is invalid for the account name "
     "specified."},
    {1058,
     "The service cannot be started, either because it is disabled or because it has no enabled devices "
     "associated with it."},
    {1059, "Circular service dependency was specified."},
    {1060, "The specified service does not exist as an installed service."},
    {1061, "The service cannot accept control messages at this time."},
    {1062, "The service has not been started."},
    {1063, "The service process could not connect to the service controller."},
    {1065, "The database specified does not exist."},
    {1066, "The service has returned a service-specific error code."},
    {1067, "The process terminated unexpectedly."},
    {1068, "The dependency service or group failed to start."},
    {1072, "The specified service has been marked for deletion."},
    {1073, "The specified service already exists."},
    {1075, "The dependency service does not exist or has been marked for deletion."},
    {1078, "The name is already in use as either a service name or a service display name."},
    {1131, "A potential deadlock condition has been detected."},
    {1223, "The operation was canceled by the user."},
    {1225, "The remote computer refused the network connection."},
    {1227, "The network transport endpoint already has an address associated with it."},
    {1229, "An operation was attempted on a nonexistent network connection."},
    {1231, "The network location cannot be reached. For information about network troubleshooting, see Windows Help."},
    {1232, "The network location cannot be reached. For information about network troubleshooting, see Windows Help."},
    {1236, "The network connection was aborted by the local system."},
    {1237, "The operation could not be completed. A retry should be performed."},
    {1450, "Insufficient system resources exist to complete the requested service."},
    {1460, "This operation returned because the timeout period expired."},
    {1630, "Data of this type is not supported."},
};

}  // namespace

// Scans the table in order and returns the first row whose code matches. The texts are string
// literals, so the pointer stays valid for the life of the process and must not be freed.
const char* SystemMessageText(DWORD message_id) {
  for (const MessageText& message : kMessages) {
    if (message.code == message_id) return message.text;
  }
  // A code absent from the table has no text; FormatMessageA turns this into
  // ERROR_MR_MID_NOT_FOUND.
  return nullptr;
}

// The source, language and arguments are unnamed because no path reads them. Inserts are never
// expanded, so a text is returned exactly as the table holds it.
DWORD FormatMessageA(DWORD flags, const void* /*source*/, DWORD message_id, DWORD /*language_id*/, LPSTR buffer,
                     DWORD size, void* /*arguments*/) {
  // Masking out IGNORE_INSERTS must leave exactly FROM_SYSTEM. So 0x1000 and 0x1200 pass, while
  // 0x1100 or 0 are refused before the buffer is touched.
  if ((flags & ~FORMAT_MESSAGE_IGNORE_INSERTS) != FORMAT_MESSAGE_FROM_SYSTEM || buffer == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Looked up only after the flags are accepted, so a bad flag reports ERROR_INVALID_PARAMETER
  // even for a code that has no text.
  const char* text = SystemMessageText(message_id);
  if (text == nullptr) {
    SetLastError(ERROR_MR_MID_NOT_FOUND);
    return 0;
  }
  // For "The disk is full." (17 characters) length is 19. That value is what is returned and
  // excludes the NUL.
  const std::size_t length = std::strlen(text) + 2;  // the line end
  // Room is needed for the text, CR LF and the NUL: 20 bytes in the example. A size of 19 fails
  // and leaves the buffer untouched.
  if (length + 1 > size) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // Copies the sentence without its terminator; the line end and NUL follow right after it.
  std::memcpy(buffer, text, length - 2);
  // Three bytes copy CR, LF and the literal's own NUL, so the buffer always ends terminated.
  std::memcpy(buffer + length - 2, "\r\n", 3);
  // The cast cannot lose digits: length is below size, which is itself a DWORD.
  return static_cast<DWORD>(length);
}
