// The base services: DHCP server, time, system information and actions, operating modes,
// accounts and logs. Each service keeps its declarations in a block of its own.
#pragma once
#include <cstddef>
#include <ctime>
#include <string>

struct Agent;
struct Device;
struct Request;

// ------------------------------------------------------------------ system (system_info.cpp)
// GET "/basic", "/traffic", "/backup"; POST has no sub-path yet and answers "NO SERVICE".
int system_get(Agent& agent, int fd, char* subpath, int len, char* param);
int system_post(Agent& agent, int fd, char* body, int len, char* subpath);

int system_basic_document(Request& req);
int system_traffic_document(Request& req);
int system_backup(Request& req);

// Keeps system.@system[0].version equal to the first line of /etc/lsb-version: written and
// committed only when it differs, so once per firmware.
void sync_version_once(const Device& dev);
// FREQ_MODE: 1 when the first enabled wifi-iface (0..7) is on the second radio, else 0.
int radio_in_use(const Device& dev);
// "backup-%d%d%d-%d:%d:%d.tar.gz" of the UTC time t, without leading zeros.
std::string backup_archive_name(std::time_t t);

// ------------------------------------------------------------------ log (log.cpp)
// GET "/syslog", "/kerlog", "/config"; POST (any sub-path) the remote target and clearing.
int log_get(Agent& agent, int fd, char* subpath, int len, char* param);
int log_post(Agent& agent, int fd, char* body, int len, char* subpath);

int syslog_document(Request& req);
int kerlog_document(Request& req);
int log_config_document(Request& req);
int log_settings(Request& req);

// Standard Base64 with "=" padding, a "\n" after every 72 characters and after a last shorter
// line; nothing for no data.
std::string base64_encode(const char* data, size_t len);
// Restarts the system logger with the stored remote target (or none).
void restart_syslogd(const Device& dev);
