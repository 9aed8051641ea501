/* Device-tool launcher of the simulated device.
 *
 * One copy of this program stands at every path where the device has a tool
 * the simulator fakes (/sbin/wifi, /etc/init.d/network, /usr/sbin/iwconfig, ...).
 * It appends the command line exactly as the caller gave it (argv[0] as typed,
 * so "iwconfig ath0" and "/sbin/reboot -n -f" stay distinguishable) to the
 * command log, then runs the stub script that plays the tool.  The script is
 * found by the path this copy was started from (/proc/self/exe), so rc.d links
 * and PATH look-ups reach the right stub.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <libgen.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <unistd.h>

#define COMMAND_LOG "/devsim/log/commands"
#define STUB_DIR "/devsim/stubs"

struct text {
    char *data;
    size_t len, cap;
};

static void put(struct text *t, const char *s, size_t n)
{
    if (t->len + n + 1 > t->cap) {
        size_t cap = (t->cap ? t->cap : 256);
        while (cap < t->len + n + 1)
            cap *= 2;
        char *d = realloc(t->data, cap);
        if (!d)
            return;
        t->data = d;
        t->cap = cap;
    }
    memcpy(t->data + t->len, s, n);
    t->len += n;
    t->data[t->len] = 0;
}

static void puts_(struct text *t, const char *s) { put(t, s, strlen(s)); }

/* Arguments that a shell would split or expand are shown single-quoted; a
 * line break becomes the two characters \n so each invocation stays one line. */
static void put_arg(struct text *t, const char *a)
{
    int plain = *a != 0;
    for (const char *p = a; *p; p++)
        if (!strchr("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
                     "-_./=:,+@%^[]", *p))
            plain = 0;
    if (plain) {
        puts_(t, a);
        return;
    }
    put(t, "'", 1);
    for (const char *p = a; *p; p++) {
        if (*p == '\'')
            puts_(t, "'\\''");
        else if (*p == '\n')
            puts_(t, "\\n");
        else
            put(t, p, 1);
    }
    put(t, "'", 1);
}

static void log_command(int argc, char **argv)
{
    struct text line = {0};
    for (int i = 0; i < argc; i++) {
        if (i)
            put(&line, " ", 1);
        if (i == 0)
            puts_(&line, argv[0]); /* as the caller typed it */
        else
            put_arg(&line, argv[i]);
    }
    put(&line, "\n", 1);
    int fd = open(COMMAND_LOG, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0 && line.data) {
        flock(fd, LOCK_EX);
        ssize_t ignored = write(fd, line.data, line.len);
        (void)ignored;
        close(fd);
    } else if (fd >= 0) {
        close(fd);
    }
    free(line.data);
}

int main(int argc, char **argv)
{
    if (argc < 1)
        return 127;
    log_command(argc, argv);

    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
        fprintf(stderr, "devsim launcher: cannot read /proc/self/exe: %s\n", strerror(errno));
        return 127;
    }
    self[n] = 0;

    char dir_copy[4096], base_copy[4096];
    strcpy(dir_copy, self);
    strcpy(base_copy, self);
    const char *dir = dirname(dir_copy);
    const char *name = basename(base_copy);

    char stub[4096];
    if (strcmp(dir, "/etc/init.d") == 0) {
        /* every init script is played by one stub that gets the service name */
        setenv("DEVSIM_SERVICE", name, 1);
        snprintf(stub, sizeof stub, "%s/initd", STUB_DIR);
    } else {
        snprintf(stub, sizeof stub, "%s/%s", STUB_DIR, name);
    }
    setenv("DEVSIM_ARGV0", argv[0], 1);
    setenv("DEVSIM_TOOL", self, 1);
    execv(stub, argv);
    fprintf(stderr, "%s: no stub %s: %s\n", argv[0], stub, strerror(errno));
    return 127;
}
