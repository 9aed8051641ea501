// The `system` service's write side: "/basic" stores the device's group, name and reset-button
// setting; "/active" carries out the whole-device actions (reboot, power-off, factory reset,
// restore of a configuration archive, firmware upgrade, operating-mode switch). The actions that
// end the device's run answer nothing when they succeed; the restart and power-off requests and
// the signal to every process go through the kernel seam (Device::kernel).
//
// Files named by requests are names in /tmp, checked before anything runs, and reach the shell
// through shell_quote. A restore is unpacked only after the archive has been listed whole and
// every member lies under etc/ (what the backup read-out writes): a damaged or foreign archive
// is refused before anything on the device changes, instead of half-restoring it and restarting.
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "core/request_form.h"
#include "core/router.h"
#include "core/service_kit.h"
#include "platform/commands.h"
#include "platform/config_store.h"
#include "platform/kernel.h"
#include "services/base/base.h"

namespace {

// A handler's result when it has written nothing: the device is going down, or nothing was
// stored ("/basic" with nothing to store gets no reply at all).
constexpr int kNoReply = 1;
constexpr size_t kMaxFileName = 255;
// Printed by the listing command after a listing tar finished with status 0; no member of an
// accepted archive can read so, as every member lies under etc/.
constexpr std::string_view kListedMark = "listed";

// ---------------------------------------------------------------- device settings

int device_settings(Request& req) {
    RequestForm f(req);
    RequestNode* root = f.root();
    f.optional(root, "RST_BT_DISABLE");
    f.optional(root, "SYSDEVGROUP");
    f.optional(root, "SYSDEVNAME");
    if (!f.valid()) return f.result();
    return store_device_settings(req.agent.dev, root) == 0 ? 0 : kNoReply;
}

// ---------------------------------------------------------------- actions

// The restart (or power-off) request. Under way, the client gets no reply; a request the kernel
// refuses is answered, so the agent neither waits forever nor leaves the client guessing.
int request_restart(Request& req, int cmd) {
    Kernel* kernel = req.agent.dev.kernel;
    int err = kernel ? kernel->reboot(cmd) : ENOSYS;
    if (err) return send_result(req.fd, 5, std::strerror(err));
    return kNoReply;
}

// Every whole-device action needs the kernel seam; without one nothing runs.
bool have_kernel(Request& req) {
    if (req.agent.dev.kernel) return true;
    send_result(req.fd, 5, std::strerror(ENOSYS));
    return false;
}

int reboot_action(Request& req, RequestForm&, RequestNode*) {
    if (!have_kernel(req)) return 5;
    req.agent.dev.run("/sbin/reboot -n -f");
    return request_restart(req, kRestartCommand);
}

int poweroff_action(Request& req, RequestForm&, RequestNode*) {
    if (!have_kernel(req)) return 5;
    return request_restart(req, kPowerOffCommand);
}

int reset_action(Request& req, RequestForm&, RequestNode*) {
    if (!have_kernel(req)) return 5;
    req.agent.dev.kernel->kill_all(SIGTERM);
    req.agent.dev.run("/bin/rm -rf /overlay/*");
    return request_restart(req, kRestartCommand);
}

// The URL element: a file directly in /tmp that exists. Answers the refusal itself; on success
// `path` is "/tmp/<name>".
bool tmp_file(RequestForm& f, RequestNode* root, std::string& path) {
    Text url = f.optional(root, "URL");
    f.expect(url.present() && is_tmp_file_name(url), "FORMAT ERROR");
    if (!f.valid()) return false;
    path = "/tmp/" + std::string(url.c_str());
    return true;
}

bool file_exists(Request& req, const std::string& path) {
    struct stat st {};
    if (::stat(req.agent.dev.path(path).c_str(), &st) != 0) {
        send_result(req.fd, 5, std::strerror(errno));
        return false;
    }
    if (S_ISREG(st.st_mode)) return true;
    send_result(req.fd, 5, std::strerror(EISDIR));
    return false;
}

// A listed member the restore accepts: under etc/ and without a ".." component.
bool restorable_member(std::string_view name) {
    if (name != "etc" && !name.starts_with("etc/")) return false;
    size_t pos = 0;
    while (pos <= name.size()) {
        size_t end = name.find('/', pos);
        if (end == std::string_view::npos) end = name.size();
        if (name.substr(pos, end - pos) == "..") return false;
        pos = end + 1;
    }
    return true;
}

// The archive lists whole (tar finished with status 0) and holds only restorable members.
bool archive_restorable(const Device& dev, const std::string& quoted_path) {
    auto out = dev.read("/bin/tar -tzf " + quoted_path + " && echo " + std::string(kListedMark));
    if (!out) return false;
    std::string_view text = *out;
    std::string tail = std::string(kListedMark) + "\n";
    if (!text.ends_with(tail)) return false;
    text.remove_suffix(tail.size());
    size_t members = 0;
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view name = text.substr(0, end);
        if (!restorable_member(name)) return false;
        ++members;
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
    return members > 0;
}

int restore_action(Request& req, RequestForm& f, RequestNode* root) {
    std::string path;
    if (!tmp_file(f, root, path)) return f.result();
    if (!have_kernel(req) || !file_exists(req, path)) return 5;
    const Device& dev = req.agent.dev;
    std::string quoted = shell_quote(path);
    if (!archive_restorable(dev, quoted)) return send_result(req.fd, 5, "Invalid archive");
    std::string unpack = "/bin/tar -C / -xzvf " + quoted;
    dev.run(unpack);
    std::printf("%s\n%s\n", path.c_str(), unpack.c_str());
    return request_restart(req, kRestartCommand);
}

bool is_decimal(const char* text) {
    if (!*text) return false;
    for (const char* p = text; *p; ++p)
        if (*p < '0' || *p > '9') return false;
    return true;
}

int upgrade_action(Request& req, RequestForm& f, RequestNode* root) {
    std::string path;
    if (!tmp_file(f, root, path)) return f.result();
    // "0" discards the configuration; a value that is not a number must not do so by accident.
    Text save = f.optional(root, "SAVE_CFG");
    f.expect(!save.present() || (save.size() <= 9 && is_decimal(save)), "FORMAT ERROR");
    if (!f.valid()) return f.result();
    if (!have_kernel(req) || !file_exists(req, path)) return 5;
    bool keep = !save.present() || std::atoi(save) != 0;
    req.agent.dev.run(std::string(keep ? "/sbin/sysupgrade " : "/sbin/sysupgrade -n ") + shell_quote(path));
    return request_restart(req, kRestartCommand);
}

int mode_action(Request& req, RequestForm& f, RequestNode* root) {
    Text mode = f.optional(root, "MODE");
    f.expect(mode.present(), "FORMAT ERROR");
    if (!f.valid()) return f.result();
    return switch_mode(req.agent, std::atoi(mode));
}

using Action = int (*)(Request&, RequestForm&, RequestNode*);
const struct {
    const char* name;
    Action run;
} kActions[] = {
    {"Reboot", reboot_action},   {"Poweroff", poweroff_action}, {"Reset", reset_action},
    {"Restore", restore_action}, {"Upgrade", upgrade_action},   {"Mode", mode_action},
};

int system_action(Request& req) {
    RequestForm f(req);
    RequestNode* root = f.root();
    Text act = f.optional(root, "ACT");
    if (f.failed()) return f.result();
    for (const auto& a : kActions)
        if (act.present() && std::strcmp(act, a.name) == 0) return a.run(req, f, root);
    return send_result(req.fd, kNoService, "NO SERVICE");
}

const SubPath kSubPaths[] = {
    {"/basic", nullptr, device_settings},
    {"/active", nullptr, system_action},
};
const ServiceTable kSystemActions{kSubPaths, "Invalid service"};

} // namespace

int system_post(Agent& agent, int fd, char* body, int len, char* subpath) {
    std::string_view sub = subpath ? std::string_view(subpath, static_cast<size_t>(body - subpath))
                                   : std::string_view();
    const SubPath* row = find_subpath(kSystemActions, sub, subpath != nullptr, true);
    if (!row) {
        // The body is checked first: a document that does not parse is a format error whatever
        // its sub-path. (A matched row's handler parses it itself.)
        RequestTree tree(body, static_cast<size_t>(len));
        if (tree.failed()) return send_result(fd, kFormatError, "FORMAT ERROR");
        return send_result(fd, kNoService, kSystemActions.unknown);
    }
    Request req{agent, fd, sub, nullptr, body, len};
    return row->post(req);
}

int store_device_settings(const Device& dev, RequestNode* root) {
    Text rst(xml_child(root, "RST_BT_DISABLE"));
    Text group(xml_child(root, "SYSDEVGROUP"));
    Text name(xml_child(root, "SYSDEVNAME"));
    bool stored = false;
    if (rst.present()) {
        config_set(dev, "system.@system[0].rst_disabled", rst);
        dev.run("echo rst > /tmp/kkk");
        stored = true;
    }
    if (group.present() && name.present()) {
        config_set(dev, "system.@system[0].sysdevgroup", group);
        config_set(dev, "system.@system[0].sysdevname", name);
        stored = true;
    }
    // Committed whenever something was stored, so a reset-button change alone survives a restart.
    if (stored) config_commit(dev, "system");
    return stored ? 0 : 1;
}

bool is_tmp_file_name(const char* name) {
    size_t len = std::strlen(name);
    if (len == 0 || len > kMaxFileName || std::strcmp(name, ".") == 0 || std::strstr(name, "..")) return false;
    for (const char* p = name; *p; ++p)
        if (!std::isalnum(static_cast<unsigned char>(*p)) && !std::strchr("._-:+,=@%", *p)) return false;
    return true;
}
