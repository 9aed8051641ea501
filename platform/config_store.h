// Reading and writing the UCI configuration store. Reads go in process through the store library,
// through the device's package cache (checked against the files on every read; a null
// Device::config_cache loads afresh each call), pending changes included either way; writes are
// `uci` commands through the shell, their status ignored. Paths are built by callers from fixed
// text and numbers.
#pragma once
#include <cstddef>

struct Device;

// The value at path (option value, list items joined by single spaces, or a section's type) in
// buf, cut to size - 1 bytes; "" when absent. Returns buf.
char* config_get(const Device& dev, const char* path, char* buf, int size);
// True when the value is non-empty and does not begin with '0'.
bool config_flag(const Device& dev, const char* path);
// 1 and atoi(value) in *out when the value is non-empty; 0 and 0 otherwise.
int config_int(const Device& dev, const char* path, int* out);

// Each prints "cmd %s %d %d\n" and runs the uci command; all return 0. A value whose escaped form
// would exceed 2047 bytes is refused: nothing runs, a diagnostic is printed, and -1 is returned.
int config_set(const Device& dev, const char* path, const char* value);
// As config_set, but the printed line shows the value as "***" (a password).
int config_set_secret(const Device& dev, const char* path, const char* value);
int config_add_list(const Device& dev, const char* path, const char* value);
int config_delete(const Device& dev, const char* path);
int config_commit(const Device& dev, const char* package);
