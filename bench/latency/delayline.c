/* A delay line between two network namespaces: one TUN device in each, every IP
 * packet read from one side written to the other after a fixed one-way delay.
 *
 *     delayline CLIENT_NETNS CLIENT_IF SERVER_NETNS SERVER_IF
 *
 * The namespaces are paths (/run/netns/NAME). Both devices are made here and go
 * away with the process; "ready" on standard output says they exist. Standard
 * input takes commands, one a line: a number sets the one-way delay in
 * microseconds (0 at the start), "stats" prints the counters, and the end of the
 * input ends the program, so the line cannot outlive the script that feeds it.
 *
 * Each direction is a FIFO of the packets in flight with their due times. The
 * delay is the same for every packet, so the queue is already ordered by due time;
 * when the delay is lowered, a packet waits behind those queued before it rather
 * than overtake them. There is no bandwidth limit, and a full queue drops the
 * packet, as a router's would.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

#define SLOT_BYTES 2048   /* holds a packet of the devices' MTU of 1500 */
#define QUEUE_SLOTS 65536 /* more than a gigabit's worth of 50 ms */
#define READ_BATCH 64

struct packet {
    int64_t due_ns;
    uint16_t length;
    unsigned char data[SLOT_BYTES];
};

struct direction {
    const char* name;
    int from, to;
    struct packet* slots; /* a ring; only the pages in use get touched */
    size_t head, count, peak;
    uint64_t packets, bytes, dropped, failed_writes;
};

static int64_t now_ns(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (int64_t)t.tv_sec * 1000000000 + t.tv_nsec;
}

static void die(const char* what) {
    fprintf(stderr, "delayline: %s: %s\n", what, strerror(errno));
    exit(1);
}

/* Makes a TUN device named `name` in the namespace at `netns_path`. The process
 * stays in that namespace afterwards, which is harmless: it opens nothing more. */
static int open_tun(const char* netns_path, const char* name) {
    int ns = open(netns_path, O_RDONLY | O_CLOEXEC);
    if (ns < 0 || setns(ns, CLONE_NEWNET) != 0)
        die(netns_path);
    close(ns);
    int fd = open("/dev/net/tun", O_RDWR | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        die("/dev/net/tun");
    struct ifreq request;
    memset(&request, 0, sizeof request);
    request.ifr_flags = IFF_TUN | IFF_NO_PI;
    if (strlen(name) >= sizeof request.ifr_name) {
        errno = ENAMETOOLONG;
        die(name);
    }
    strcpy(request.ifr_name, name);
    if (ioctl(fd, TUNSETIFF, &request) != 0)
        die(name);
    return fd;
}

static void take_in(struct direction* d, int64_t delay_ns) {
    for (int i = 0; i < READ_BATCH; ++i) {
        unsigned char scratch[SLOT_BYTES];
        struct packet* slot = NULL;
        if (d->count < QUEUE_SLOTS)
            slot = &d->slots[(d->head + d->count) % QUEUE_SLOTS];
        ssize_t n = read(d->from, slot ? slot->data : scratch, SLOT_BYTES);
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR)
                return;
            die("read");
        }
        if (n == 0)
            return;
        if (!slot) {
            ++d->dropped;
            continue;
        }
        slot->length = (uint16_t)n;
        slot->due_ns = now_ns() + delay_ns;
        ++d->count;
        if (d->count > d->peak)
            d->peak = d->count;
    }
}

static void release_due(struct direction* d, int64_t now) {
    while (d->count > 0) {
        struct packet* slot = &d->slots[d->head];
        if (slot->due_ns > now)
            return;
        if (write(d->to, slot->data, slot->length) != slot->length)
            ++d->failed_writes;
        ++d->packets;
        d->bytes += slot->length;
        d->head = (d->head + 1) % QUEUE_SLOTS;
        --d->count;
    }
}

static void print_stats(const struct direction* ds) {
    for (int i = 0; i < 2; ++i)
        printf("%s_packets=%llu %s_bytes=%llu %s_dropped=%llu %s_failed_writes=%llu "
               "%s_peak_queue=%zu%s",
               ds[i].name, (unsigned long long)ds[i].packets, ds[i].name,
               (unsigned long long)ds[i].bytes, ds[i].name, (unsigned long long)ds[i].dropped,
               ds[i].name, (unsigned long long)ds[i].failed_writes, ds[i].name, ds[i].peak,
               i == 0 ? " " : "\n");
    fflush(stdout);
}

/* Reads the commands that have arrived; returns 0 at the end of the input. */
static int take_commands(int64_t* delay_ns, const struct direction* ds) {
    static char line[256];
    static size_t used;
    ssize_t n = read(0, line + used, sizeof line - 1 - used);
    if (n < 0)
        return errno == EINTR || errno == EAGAIN;
    if (n == 0)
        return 0;
    used += (size_t)n;
    char* end;
    while ((end = memchr(line, '\n', used)) != NULL) {
        *end = '\0';
        if (strcmp(line, "stats") == 0) {
            print_stats(ds);
        } else {
            char* rest;
            long long us = strtoll(line, &rest, 10);
            if (rest == line || *rest != '\0' || us < 0 || us > 10000000)
                fprintf(stderr, "delayline: not a command: %s\n", line);
            else
                *delay_ns = us * 1000;
        }
        size_t taken = (size_t)(end - line) + 1;
        memmove(line, end + 1, used - taken);
        used -= taken;
    }
    if (used == sizeof line - 1)
        used = 0; /* a line too long for any command */
    return 1;
}

int main(int argc, char** argv) {
    if (argc != 5) {
        fprintf(stderr, "usage: delayline CLIENT_NETNS CLIENT_IF SERVER_NETNS SERVER_IF\n");
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    /* Wake-ups as close to the due time as the timers allow, not 50 us late. */
    prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
    int client = open_tun(argv[1], argv[2]);
    int server = open_tun(argv[3], argv[4]);
    struct direction ds[2] = {
        {.name = "to_server", .from = client, .to = server},
        {.name = "to_client", .from = server, .to = client},
    };
    for (int i = 0; i < 2; ++i) {
        ds[i].slots = malloc(sizeof(struct packet) * QUEUE_SLOTS);
        if (!ds[i].slots)
            die("malloc");
    }
    printf("ready\n");
    fflush(stdout);

    int64_t delay_ns = 0;
    struct pollfd fds[3] = {{.fd = client, .events = POLLIN},
                            {.fd = server, .events = POLLIN},
                            {.fd = 0, .events = POLLIN}};
    for (;;) {
        int64_t next = -1;
        for (int i = 0; i < 2; ++i)
            if (ds[i].count > 0) {
                int64_t due = ds[i].slots[ds[i].head].due_ns;
                if (next < 0 || due < next)
                    next = due;
            }
        struct timespec timeout, *wait = NULL;
        if (next >= 0) {
            int64_t left = next - now_ns();
            if (left < 0)
                left = 0;
            timeout.tv_sec = left / 1000000000;
            timeout.tv_nsec = left % 1000000000;
            wait = &timeout;
        }
        if (ppoll(fds, 3, wait, NULL) < 0 && errno != EINTR)
            die("ppoll");
        if (fds[0].revents & POLLIN)
            take_in(&ds[0], delay_ns);
        if (fds[1].revents & POLLIN)
            take_in(&ds[1], delay_ns);
        if (fds[2].revents & (POLLIN | POLLHUP | POLLERR)) {
            if (!take_commands(&delay_ns, ds))
                return 0;
        }
        int64_t now = now_ns();
        release_due(&ds[0], now);
        release_due(&ds[1], now);
    }
}
