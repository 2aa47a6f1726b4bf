/*
 * Checks the connected state with an injected source and with the default probe. For the probe the
 * expected answer is worked out here from `getifaddrs`: true if an IPv4 or IPv6 interface other
 * than loopback is up and running.
 */
#include "platform_win/Internet.h"

#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <sys/socket.h>

namespace {

using ql::platform::win::InternetGetConnectedState;
using ql::platform::win::setInternetStateSource;

TEST(Internet, InjectedSourceWinsBothWaysAndEmptyRestoresTheProbe) {
  for (const bool answer : {true, false}) {
    int calls = 0;
    setInternetStateSource([&] {
      ++calls;
      return answer;
    });
    // A non-zero start value shows that the call itself writes 0 to the flags, for both answers.
    std::uint32_t flags = 77;
    EXPECT_EQ(InternetGetConnectedState(&flags, 0), answer);
    EXPECT_EQ(flags, 0u);
    EXPECT_EQ(calls, 1);
  }
  setInternetStateSource({});
  // The default probe: its answer agrees with the machine's interface list.
  bool expected = false;
  ifaddrs* list = nullptr;
  ASSERT_EQ(::getifaddrs(&list), 0);
  for (const ifaddrs* a = list; a != nullptr; a = a->ifa_next)
    if (a->ifa_addr != nullptr && (a->ifa_addr->sa_family == AF_INET || a->ifa_addr->sa_family == AF_INET6) &&
        (a->ifa_flags & IFF_UP) && (a->ifa_flags & IFF_RUNNING) && !(a->ifa_flags & IFF_LOOPBACK))
      expected = true;
  ::freeifaddrs(list);
  // The flags pointer may be null.
  EXPECT_EQ(InternetGetConnectedState(nullptr, 0), expected);
}

}  // namespace
