// Protocol names are looked up in the name service once and then kept. The
// lookups are counted by standing in for the C library's getprotobyname_r in
// this test program and passing each call on to the real one.
#include <dlfcn.h>
#include <netdb.h>

#include <gtest/gtest.h>

#include <string>

#include "net/WSocketBinding.h"

namespace {
int gLookups = 0;
}  // namespace

extern "C" int getprotobyname_r(const char* Name, struct protoent* ResultBuf, char* Buf, size_t BufLen,
                                struct protoent** Result) {
  using TReal = int (*)(const char*, struct protoent*, char*, size_t, struct protoent**);
  static const TReal Real = reinterpret_cast<TReal>(dlsym(RTLD_NEXT, "getprotobyname_r"));
  ++gLookups;
  return Real(Name, ResultBuf, Buf, BufLen, Result);
}

namespace {

TEST(WSocketResolveProto, EachNameIsLookedUpOnce) {
  const int Start = gLookups;
  EXPECT_EQ(WSocketResolveProto("udp"), 17);
  ASSERT_EQ(gLookups, Start + 1) << "the stand-in was not called";
  EXPECT_EQ(WSocketResolveProto("udp"), 17);
  EXPECT_EQ(WSocketResolveProto(" udp "), 17);
  EXPECT_EQ(gLookups, Start + 1);
  EXPECT_EQ(WSocketResolveProto("tcp"), 6);
  EXPECT_EQ(WSocketResolveProto("tcp"), 6);
  EXPECT_EQ(gLookups, Start + 2);
  EXPECT_EQ(WSocketResolveProto("17"), 17);  // numbers never ask
  EXPECT_EQ(gLookups, Start + 2);
}

TEST(WSocketResolveProto, UnknownNamesAreAskedAgainAndRefusedAlike) {
  for (int Round = 0; Round < 2; ++Round) {
    const int Before = gLookups;
    try {
      WSocketResolveProto("no-such-proto");
      ADD_FAILURE() << "resolved an unknown protocol";
    } catch (const ESocketException& E) {
      EXPECT_EQ(E.Message(), "WSocketResolveProto: Cannot convert protocol 'no-such-proto', Error #11004");
    }
    EXPECT_EQ(gLookups, Before + 1) << "round " << Round;
  }
}

}  // namespace
