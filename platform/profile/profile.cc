/*
 * Implements the private-profile calls on a parse of the whole file, read afresh by each call.
 * Reads go through Load and look names up in the parsed document. Writes hand an edit callback to
 * EditProfileFile, which reads the file again, applies the edit and replaces the file. A file that
 * cannot be read leaves an empty document, so reads still answer with the default or an empty list
 * while GetLastError carries the read error.
 */
#include "platform/profile/profile.h"

#include <cerrno>
#include <string>
#include <string_view>

#include "platform/profile/profile_store.h"
#include "platform/profile/profile_text.h"

namespace {

// The document of the file; an empty one, with the reason, when the file
// cannot be read.
DWORD Load(LPCSTR file, profile::Document* doc) {
  if (file == nullptr || *file == '\0') return ERROR_INVALID_PARAMETER;
  std::string path = profile::ResolvePath(file);
  if (path.empty()) return ErrorFromErrno(errno);
  std::string text;
  DWORD rc = profile::ReadProfileFile(path, &text);
  // On failure doc is left as the caller built it, empty, so lookups fall through to the default.
  if (rc == ERROR_SUCCESS) *doc = profile::Parse(text);
  return rc;
}

}  // namespace

DWORD GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR default_text, LPSTR buffer, DWORD size, LPCSTR file) {
  if (buffer == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (size == 0) {
    SetLastError(ERROR_MORE_DATA);
    return 0;
  }
  profile::Document doc;
  DWORD rc = Load(file, &doc);
  bool truncated = false;
  std::size_t copied = 0;
  if (section == nullptr || key == nullptr) {
    auto names = section == nullptr ? profile::SectionNames(doc) : profile::KeyNames(doc, section);
    copied = profile::CopyList(names, buffer, size, &truncated);
    // An empty list from a file that was read is reported as not found, as a missing key is.
    if (rc == ERROR_SUCCESS && names.empty()) rc = ERROR_FILE_NOT_FOUND;
  } else if (const profile::Line* line = profile::FindKey(doc, section, key)) {
    copied = profile::CopyText(line->value, buffer, size, &truncated);
  } else {
    std::string_view fallback = default_text != nullptr ? default_text : "";
    copied = profile::CopyText(profile::TrimRight(fallback), buffer, size, &truncated);
    if (rc == ERROR_SUCCESS) rc = ERROR_FILE_NOT_FOUND;
  }
  // A cut copy outranks every other result in the last error.
  SetLastError(truncated ? ERROR_MORE_DATA : rc);
  return static_cast<DWORD>(copied);
}

UINT GetPrivateProfileIntA(LPCSTR section, LPCSTR key, int default_value, LPCSTR file) {
  if (section == nullptr || key == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return static_cast<UINT>(default_value);
  }
  profile::Document doc;
  DWORD rc = Load(file, &doc);
  const profile::Line* line = profile::FindKey(doc, section, key);
  if (line == nullptr) {
    SetLastError(rc == ERROR_SUCCESS ? ERROR_FILE_NOT_FOUND : rc);
    return static_cast<UINT>(default_value);
  }
  SetLastError(ERROR_SUCCESS);
  // The int passes through UINT unchanged in bits, so -1 becomes UINT's largest value.
  return static_cast<UINT>(profile::ParseInt(line->value));
}

BOOL WritePrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR file) {
  auto fail = [](DWORD code) {
    SetLastError(code);
    return FALSE;
  };
  if (section == nullptr) {
    if (key == nullptr && value == nullptr) return TRUE;
    return fail(ERROR_INVALID_PARAMETER);
  }
  if (file == nullptr || *file == '\0') return fail(ERROR_INVALID_PARAMETER);
  // Only a set is checked; a delete passes its names on unchecked.
  if (key != nullptr && value != nullptr &&
      !(profile::CanWriteSection(section) && profile::CanWriteKey(key) && profile::CanWriteValue(value))) {
    return fail(ERROR_INVALID_PARAMETER);
  }
  std::string path = profile::ResolvePath(file);
  if (path.empty()) return fail(ErrorFromErrno(errno));
  // The callback returns whether the document changed; EditProfileFile writes the file only then.
  DWORD rc = profile::EditProfileFile(path, [&](profile::Document* doc) {
    if (key == nullptr) return profile::DeleteSection(doc, section);
    if (value == nullptr) return profile::DeleteKey(doc, section, key);
    return profile::SetValue(doc, section, key, value);
  });
  if (rc != ERROR_SUCCESS) return fail(rc);
  return TRUE;
}
