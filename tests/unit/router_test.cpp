// The result envelope and reply helpers.
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "core/reply.h"
#include "core/router.h"
#include "platform/helpers.h"
#include "platform/unique_fd.h"

namespace {

// Holds a connected Unix stream socket pair: the code under test writes to a, and drain reads back
// from b without blocking, stopping when read returns 0 or -1 because nothing is buffered.
struct Pair {
    UniqueFd a, b;
    Pair() {
        int fds[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        a.reset(fds[0]);
        b.reset(fds[1]);
    }
    std::string drain() {
        std::string out;
        char buf[65536];
        fcntl(b.get(), F_SETFL, O_NONBLOCK);
        ssize_t n;
        while ((n = read(b.get(), buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
        return out;
    }
};

TEST(SendResult, EnvelopeIsExactAndCutAt511Bytes) {
    Pair p;
    EXPECT_EQ(send_result(p.a.get(), 3, "Invalid dns ip address"), 3);
    EXPECT_EQ(p.drain(),
              "<?xml version=\"1.0\" encoding=\"utf-8\"?><RESULT><CODE>3</CODE><MESSAGE>Invalid dns ip "
              "address</MESSAGE></RESULT>");

    // At 600 bytes the message overflows the envelope, so send_result must cut the output to
    // exactly 511 bytes and still return the code it was given.
    std::string long_msg(600, 'm');
    EXPECT_EQ(send_result(p.a.get(), 5, long_msg.c_str()), 5);
    std::string got = p.drain();
    ASSERT_EQ(got.size(), 511u);
    EXPECT_EQ(got.substr(0, 60), "<?xml version=\"1.0\" encoding=\"utf-8\"?><RESULT><CODE>5</CODE>");
    EXPECT_EQ(got.back(), 'm');
}

TEST(SendResult, ToAClosedPeerDoesNotRaiseSigpipe) {
    Pair p;
    // Closing b leaves a with no peer, so writes to it fail instead of blocking.
    p.b.reset();
    EXPECT_EQ(send_result(p.a.get(), 0, "OK"), 0);  // would kill the test process on SIGPIPE
    EXPECT_EQ(write_all(p.a.get(), "abc", 3), 0);
}

TEST(Reply, KeepsAtMostCapacityMinusOneBytes) {
    // A capacity of 8 keeps 7 bytes: "abcd" plus "efgh" gives "abcdefg", the 42 is dropped, and
    // full() turns true.
    Reply r(8);
    r.appendf("%s", "abcd").append("efgh").appendf("%d", 42);
    EXPECT_EQ(std::string(r.view()), "abcdefg");
    EXPECT_TRUE(r.full());
    Reply small(16);
    small.appendf("<A>%d</A>", 7);
    EXPECT_EQ(std::string(small.view()), "<A>7</A>");
    EXPECT_FALSE(small.full());
}

TEST(WriteAll, CompletesALargeReplyOnceTheClientReads) {
    Pair p;
    // With a non-blocking and 1 MiB being larger than the socket buffer, write_all must keep
    // retrying while the slow reader drains b.
    fcntl(p.a.get(), F_SETFL, O_NONBLOCK);
    std::string big(1 << 20, 'x');
    std::string got;
    std::thread reader([&] {
        char buf[65536];
        while (got.size() < big.size()) {
            usleep(2000);
            ssize_t n = read(p.b.get(), buf, sizeof buf);
            if (n <= 0) break;
            got.append(buf, static_cast<size_t>(n));
        }
    });
    EXPECT_EQ(write_all(p.a.get(), big.data(), big.size()), static_cast<long>(big.size()));
    reader.join();
    EXPECT_EQ(got, big);
}

} // namespace
