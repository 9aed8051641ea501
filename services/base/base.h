// The base services: the DHCP server, time, system information and actions, operating modes,
// accounts and logs. Each service's block declares its rows of the router's tables and what its
// tests and the other base units share.
#pragma once
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

struct Agent;
struct Device;
struct Request;
struct RequestNode;

// ---- dhcp (dhcp.cpp): the LAN DHCP server's settings ("/config", change without a sub-path) and
// its clients from the leases file ("/clients").
int dhcp_get(Agent& agent, int fd, char* subpath, int len, char* param);
int dhcp_post(Agent& agent, int fd, char* body, int len, char* subpath);
// 0 when every STATIC element from `first` on (the same-name chain) has an IPv4 address and a MAC
// address; 1 otherwise.
int check_static_hosts(RequestNode* first);
// 0 when the ADDRPOOL element is empty (neither START nor END, or both empty texts) or gives a pool
// of the LAN subnet whose END is not below START and whose offsets fit the store; 1 otherwise.
int check_addr_pool(const Device& dev, RequestNode* pool);
// A checked pool as the store keeps it: the offset of START from the LAN network address and the
// number of addresses up to END.
void pool_to_offsets(const Device& dev, RequestNode* pool, uint32_t* start, uint32_t* limit);

// ---- time (time.cpp): the clock, time zone and NTP settings, without a sub-path.
int time_get(Agent& agent, int fd, char* subpath, int len, char* param);
int time_post(Agent& agent, int fd, char* body, int len, char* subpath);

// ------------------------------------------------------------------ system (system_info.cpp)
// GET "/basic", "/traffic", "/backup". The POST side is system_actions.cpp.
int system_get(Agent& agent, int fd, char* subpath, int len, char* param);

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

// ------------------------------------------------------------------ system actions (system_actions.cpp)
// POST "/basic" (device group, name, reset button) and "/active" (Reboot, Poweroff, Reset,
// Restore, Upgrade, Mode); the body must parse before the sub-path is looked at.
int system_post(Agent& agent, int fd, char* body, int len, char* subpath);

// The reboot system call's restart and power-off commands (RB_AUTOBOOT, RB_POWER_OFF).
inline constexpr int kRestartCommand = 0x01234567;
inline constexpr int kPowerOffCommand = 0x4321FEDC;

// Stores RST_BT_DISABLE, and SYSDEVGROUP with SYSDEVNAME when both are there, and commits
// `system`: 0 when something was stored, 1 when nothing was.
int store_device_settings(const Device& dev, RequestNode* root);
// A file name a request may give for /tmp: 1..255 bytes of letters, digits and . _ - : + , = @ %,
// neither "." nor holding "..", so it names a file directly in /tmp and reads the same to a shell.
bool is_tmp_file_name(const char* name);

// ------------------------------------------------------------------ modes (modes.cpp)
// Switches the operating mode (1..5; any other number does nothing): interface assignment, LAN
// addressing, DHCP server, QoS, every wireless interface's role, the additional switch VLANs,
// then commits system, network, dhcp and wireless. Restarts nothing: it raises
// agent.mode_switch, which holds the other changes' restarts back until the DHCP clients
// read-out. Switching to the current mode changes nothing. Returns 0.
int switch_mode(Agent& agent, int mode);
// Deletes the switch VLAN sections after the board's base ones (from index 0 on 9531-group
// boards, 2 on others; at most 16) and each one's "vlan<vid>" interface.
void remove_extra_vlans(const Device& dev);
// Stores radio r's NAWDS capabilities in wifi-iface 4*r: nawds_defcaps (radio 0: 4 with an
// "ac" hwmode, else 5; radio 1: 36) and nawds_override "0".
void set_nawds_caps(const Device& dev, int radio);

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

// ------------------------------------------------------------------ accounts (accounts.cpp)
// POST `login`, `passwd`, `superauth`, each without a sub-path; GET `superauth` answers nothing.
int login_post(Agent& agent, int fd, char* body, int len, char* subpath);
int passwd_post(Agent& agent, int fd, char* body, int len, char* subpath);
int superauth_get(Agent& agent, int fd, char* subpath, int len, char* param);
int superauth_post(Agent& agent, int fd, char* body, int len, char* subpath);

int login_request(Request& req);
int passwd_request(Request& req);
int superauth_request(Request& req);
int superauth_read(Request& req);

// The two accounts a session can be opened for: login name, password key, and the offset of the
// account's entry in the session area.
struct Account {
    const char* name;
    const char* key;
    size_t offset;
};
extern const Account kAccounts[2];  // "root" at 0, "admin" at 32

inline constexpr size_t kMaxPassword = 127;      // the longest password read back whole
inline constexpr size_t kTokenSize = 16;         // hexadecimal digits of a session token
inline constexpr size_t kSessionEntrySize = 32;  // one account's entry: name, token, NUL
inline constexpr size_t kSessionTimeOffset = 64; // latest login time, 32-bit, host byte order

// Decodes a password sent as hexadecimal text (either case) into out, NUL-terminated; false, and
// out not to be used, unless it is whole and storable: an even number of hexadecimal digits, at
// most kMaxPassword bytes, none of them NUL or a control character.
bool decode_password(const char* hex, char* out, size_t out_size);
// The session rights character after a login of the account: '1' for root; for admin '2' when
// both system.@system[0].root_user_name and root_passwd are set, else '1'.
char session_rights_after(const Device& dev, const Account& account);
// Writes the account's entry (login name and token) with its NUL and the login time into a
// 68-byte session area.
void fill_session_area(unsigned char* area, const Account& account, const char* entry, int32_t when);
// Makes a token, writes the account's entry and the time into the session area, answers ResultCode
// 0 with the entry text, and returns non-zero (replied).
int open_session(Request& req, const Account& account);
