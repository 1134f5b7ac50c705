// The secret store: files readable only by the user, the Secret Service
// (gnome-keyring in a D-Bus session of the test's own), and the move of an
// old clear password out of the settings.
#include "OSUtil/OSUtil.SecretStore.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

namespace {

void RoundTrip(TSecretStore& Store)
{
  std::string error, secret, stored = "old clear pässword";
  bool changed = false, found = false;
  // An old clear value moves into the store; the settings keep the marker.
  ASSERT_TRUE(ReadMailPassword(Store, stored, secret, changed, error)) << error;
  EXPECT_EQ(secret, "old clear pässword");
  EXPECT_TRUE(changed);
  EXPECT_EQ(stored, StoredSecretMarker);
  ASSERT_TRUE(ReadMailPassword(Store, stored, secret, changed, error)) << error;
  EXPECT_EQ(secret, "old clear pässword");
  EXPECT_FALSE(changed);
  ASSERT_TRUE(WriteMailPassword(Store, "new one", stored, error)) << error;
  ASSERT_TRUE(ReadMailPassword(Store, stored, secret, changed, error)) << error;
  EXPECT_EQ(secret, "new one");
  // An empty password removes the stored one.
  ASSERT_TRUE(WriteMailPassword(Store, "", stored, error)) << error;
  EXPECT_EQ(stored, "");
  ASSERT_TRUE(Store.Load("mail-password", secret, found, error)) << error;
  EXPECT_FALSE(found);
  EXPECT_FALSE(Store.Save("../escape", "x", error));
  EXPECT_EQ(error, "invalid secret name");
}

} // namespace

TEST(SecretStore, FilesReadableOnlyByTheUser)
{
  const std::string dir = mrvtest::TempDir() + "/data/secrets";
  auto store = CreateFileSecretStore(dir);
  EXPECT_EQ(store->Kind(), "file");
  RoundTrip(*store);
  std::string error, stored;
  ASSERT_TRUE(WriteMailPassword(*store, "s3cret", stored, error));
  struct stat st {};
  ASSERT_EQ(::stat((dir + "/mail-password").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(stored.find("s3cret"), std::string::npos);
}

// Runs inside a D-Bus session with gnome-keyring (the test below starts it).
TEST(PeerSecretStore, DISABLED_InsideSession)
{
  auto store = CreateSystemSecretStore();
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(store->Kind(), "secret service");
  RoundTrip(*store);
}

TEST(PeerSecretStore, SecretServiceInItsOwnSession)
{
  MRV_REQUIRE(!mrvtest::FindProgram("dbus-run-session").empty() &&
                  !mrvtest::FindProgram("gnome-keyring-daemon").empty(),
              "dbus and gnome-keyring");
  const std::string self = mrvtest::BinaryDir() + "/tests/OSUtil/test_OSUtil";
  std::string out;
  const int rc = mrvtest::Run(
      {"dbus-run-session", "--", "sh", "-c",
       "printf x | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1; HOME=\"$1\" exec \"$0\" "
       "--gtest_also_run_disabled_tests --gtest_filter=PeerSecretStore.DISABLED_InsideSession",
       self, mrvtest::TempDir()},
      &out);
  EXPECT_EQ(rc, 0) << out;
  EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
}
