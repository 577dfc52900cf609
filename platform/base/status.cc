/*
 * Builds a failure from the current errno and renders a status as "context: reason" text, or "ok"
 * on success.
 */
#include "platform/base/status.h"

#include <cerrno>
#include <cstring>

namespace os {

Status Status::FromErrno(std::string context) { return Status(errno, std::move(context)); }

std::string Status::ToString() const {
  if (ok()) return "ok";
  std::string text = context_;
  if (!text.empty()) text += ": ";
  return text + std::strerror(error_);
}

}  // namespace os
