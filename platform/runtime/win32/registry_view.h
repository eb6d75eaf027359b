// Read-only inspection and reset of the runtime's in-memory registry, for
// tests and tools. Paths are backslash-separated and relative to the root key
// (HKEY_CLASSES_ROOT unless given); names compare case-insensitively.
#pragma once

#include <string>
#include <vector>

#include "tessaline/platform/win32.h"

// Whether the key exists.
bool TlRegistryKeyExists(LPCWSTR path, HKEY root = HKEY_CLASSES_ROOT);

// A REG_SZ or REG_EXPAND_SZ value, without its terminating zero. A null or
// empty value name names the key's default value. False when the key or the
// value is missing or the value is not a string.
bool TlRegistryGetString(LPCWSTR path, LPCWSTR value, std::wstring *out, HKEY root = HKEY_CLASSES_ROOT);

// Any value: its type and its bytes as stored.
bool TlRegistryGetValue(LPCWSTR path, LPCWSTR value, DWORD *type, std::vector<BYTE> *data,
                        HKEY root = HKEY_CLASSES_ROOT);

// The names of the key's direct subkeys in enumeration order; empty when the key is missing.
std::vector<std::wstring> TlRegistrySubkeyNames(LPCWSTR path, HKEY root = HKEY_CLASSES_ROOT);

// Empties every root key. Handles still open on removed keys report ERROR_KEY_DELETED.
void TlRegistryClear();
