// The test-only libraries, loaded once per test program and kept loaded.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "common/decoder/pet_decoder.h"
#include "platform/base/windef.h"

namespace probe {

using LoadMainString = int (*)(UINT, char*, int);
using LoadModuleString = int (*)(const char*, UINT, char*, int);
using Decode = BOOL (*)(DWORD, const BYTE*, UINT, int, DecodedPetEvent*);
using OpenLogFn = int (*)(const char*);
using CloseLogFn = int (*)();

// Loads a library (RTLD_NOW | flags), failing the test when it cannot.
inline void* Load(const char* path, int flags = RTLD_LOCAL) {
  void* handle = ::dlopen(path, RTLD_NOW | flags);
  EXPECT_NE(handle, nullptr) << ::dlerror();
  return handle;
}

template <typename F>
F Function(void* handle, const char* name) {
  void* symbol = handle != nullptr ? ::dlsym(handle, name) : nullptr;
  EXPECT_NE(symbol, nullptr) << name;
  return reinterpret_cast<F>(symbol);
}

inline std::string Call(LoadMainString load, UINT id) {
  char buffer[256];
  int length = load(id, buffer, sizeof buffer);
  return std::string(buffer, static_cast<std::size_t>(length));
}

}  // namespace probe
