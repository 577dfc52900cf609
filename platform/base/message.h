// The system's message texts for error codes, as FormatMessageA gives them
// with FORMAT_MESSAGE_FROM_SYSTEM: one sentence ending with CR LF.
#pragma once

#include "platform/base/windef.h"

constexpr DWORD FORMAT_MESSAGE_IGNORE_INSERTS = 0x00000200;
constexpr DWORD FORMAT_MESSAGE_FROM_SYSTEM = 0x00001000;

// Writes the text of message_id into buffer (size characters with the NUL)
// and returns its length without the NUL. Only FORMAT_MESSAGE_FROM_SYSTEM
// (with or without FORMAT_MESSAGE_IGNORE_INSERTS) is offered; source,
// language and arguments are not looked at. 0 with ERROR_MR_MID_NOT_FOUND
// when the system has no text for the code, ERROR_INSUFFICIENT_BUFFER when
// it does not fit, ERROR_INVALID_PARAMETER for other flags or no buffer.
DWORD FormatMessageA(DWORD flags, const void* source, DWORD message_id, DWORD language_id, LPSTR buffer, DWORD size,
                     void* arguments);

constexpr DWORD ERROR_MR_MID_NOT_FOUND = 317;

// The same text without its line end; nullptr when the system has none.
const char* SystemMessageText(DWORD message_id);
