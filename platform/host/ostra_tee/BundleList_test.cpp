#include "platform/host/ostra_tee/BundleList.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "platform/host/ostra_tee/TrustStoreDirectory.h"
#include "platform/host/work_lock/WorkLock.h"
#include "support/UniqueFd.h"
#include "tests/support/Deadline.h"
#include "tests/support/Files.h"
#include "tests/support/TemporaryDirectory.h"

namespace platform_host {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

const std::string kBegin = "-----BEGIN CERTIFICATE-----\n";
const std::string kEnd = "-----END CERTIFICATE-----\n";
const std::string kOne = kBegin + "AA==\n" + kEnd;

struct Case {
  std::string pem;
  std::size_t certificates;
};

TEST(CountCertificates, Texts_WholeOnesCounted) {
  const std::vector<Case> cases = {
      {"", 0},
      {kOne, 1},
      {kOne + kOne + kOne, 3},
      {"# a comment\n" + kOne + "\n\n" + kOne + "text", 2},
      {kBegin + "AA==", 0},
      {kOne + kBegin + "AA==", 1},
      {kEnd + kOne, 1},
      {kEnd + kBegin, 0},
      {kOne + kEnd, 1},
      {kBegin + kBegin + kEnd, 1},
      {"-----BEGIN PRIVATE KEY-----\nAA==\n-----END PRIVATE KEY-----\n", 0},
      {"-----BEGIN CERTIFICATE----\nAA==\n" + kEnd, 0},
  };
  for (const auto& one : cases) EXPECT_EQ(CountCertificates(one.pem), one.certificates) << one.pem;
}

/// A trust store that the test writes itself.
class Bundles : public ::testing::Test {
 protected:
  Bundles() {
    fs::create_directories(directory.Path() + "/installed");
    fs::create_directories(directory.Path() + "/factory");
  }

  void Write(const std::string& file, const std::string& text) const {
    tests::WriteText(directory.Path() + "/" + file, text);
  }

  /// NAME ORIGIN CERTIFICATES of each bundle.
  [[nodiscard]] std::vector<std::string> Listed() const {
    std::vector<std::string> listed;
    for (const auto& bundle : ListedBundle::AllIn(directory.Path())) {
      listed.push_back(bundle.name + (bundle.isInstalled ? " installed " : " factory ") +
                       std::to_string(bundle.certificates));
    }
    return listed;
  }

  const tests::TemporaryDirectory directory;
};

TEST_F(Bundles, NoStore_Empty) {
  EXPECT_THAT(ListedBundle::AllIn(directory.Path() + "/none"), IsEmpty());
}

TEST_F(Bundles, BothLayers_ByNameWithOrigin) {
  Write("installed/b.pem", kOne + kOne);
  Write("factory/c.pem", kOne);
  Write("factory/a.pem", kOne + kOne + kOne);
  EXPECT_THAT(Listed(), ElementsAre("a factory 3", "b installed 2", "c factory 1"));
}

TEST_F(Bundles, InBothLayers_InstalledHidesFactory) {
  Write("installed/a.pem", kOne + kOne);
  Write("factory/a.pem", kOne);
  EXPECT_THAT(Listed(), ElementsAre("a installed 2"));
}

TEST_F(Bundles, InstalledWithoutCertificate_FactoryShows) {
  Write("installed/a.pem", kBegin);
  Write("factory/a.pem", kOne);
  Write("installed/b.pem", "");
  EXPECT_THAT(Listed(), ElementsAre("a factory 1", "b installed 0"));
}

TEST_F(Bundles, EncodedNames_Decoded) {
  Write("installed/%2E%2F%C3%A4.pem", kOne);
  Write("installed/%.pem", kOne);
  EXPECT_THAT(Listed(), ElementsAre(" installed 1", "./\xC3\xA4 installed 1"));
}

TEST_F(Bundles, ForeignFiles_LeftOut) {
  for (const char* const name : {"a.pem.x7Gh2K", "a", "a.PEM", "a.crt", "b c.pem", "%41.pem",
                                 ".pem", "%2f.pem", ".hidden.pem"}) {
    Write(std::string("installed/") + name, kOne);
  }
  EXPECT_THAT(Listed(), IsEmpty());
}

TEST_F(Bundles, WhatIsNoFile_LeftOutOrFactory) {
  const std::string pipe = directory.Path() + "/installed/b.pem";
  fs::create_directory(directory.Path() + "/installed/a.pem");
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  support::UniqueFd writer(::open(pipe.c_str(), O_RDWR | O_CLOEXEC));
  fs::create_symlink("/none", directory.Path() + "/installed/c.pem");
  Write("factory/b.pem", kOne);
  EXPECT_TRUE(tests::EndsInTime([&] { EXPECT_THAT(Listed(), ElementsAre("b factory 1")); },
                                [&] { writer = support::UniqueFd(); }));
}

TEST_F(Bundles, TooLargeBundle_LeftOut) {
  Write("installed/a.pem", kOne);
  fs::resize_file(directory.Path() + "/installed/a.pem", TrustStoreDirectory::kBundleLimit + 1);
  EXPECT_THAT(Listed(), IsEmpty());
}

TEST_F(Bundles, AsManyAsLimit_AllListedAndOneMoreThrows) {
  for (std::size_t index = 0; index < ListedBundle::kCountLimit; ++index) {
    Write((index % 2 == 0 ? "installed/" : "factory/") + std::to_string(index) + ".pem", kOne);
  }
  EXPECT_EQ(Listed().size(), ListedBundle::kCountLimit);
  Write("factory/one more.pem", kOne);
  EXPECT_EQ(Listed().size(), ListedBundle::kCountLimit) << "of no bundle";
  Write("factory/more.pem", kOne);
  try {
    (void)Listed();
    FAIL() << "more bundles than the limit are listed";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "more than 4096 bundles");
  }
}

TEST_F(Bundles, ListedAsReadersRead) {
  WorkLock lock(directory.Path() + "/work.lock");
  TrustStoreDirectory store(directory.Path(), lock);
  const std::string name = "../a b%";
  Write("factory/factory.pem", kOne);
  ASSERT_EQ(store.InstallCertificateBundle(name, kOne + kOne), 0);
  EXPECT_THAT(Listed(), ElementsAre(name + " installed 2", "factory factory 1"));
  ASSERT_EQ(store.RemoveAllTrustStores(), 0);
  EXPECT_THAT(Listed(), ElementsAre("factory factory 1"));
}

TEST_F(Bundles, ListedDuringChanges_WholeBundlesOrNone) {
  WorkLock lock(directory.Path() + "/work.lock");
  TrustStoreDirectory store(directory.Path(), lock);
  Write("factory/a.pem", kOne);
  std::atomic<bool> isDone{false};
  std::thread lister([this, &isDone] {
    while (!isDone) {
      for (const auto& bundle : ListedBundle::AllIn(directory.Path())) {
        EXPECT_EQ(bundle.certificates, bundle.isInstalled ? 2U : 1U) << bundle.name;
      }
    }
  });
  for (int round = 0; round < 50; ++round) {
    EXPECT_EQ(store.InstallCertificateBundle("a", kOne + kOne), 0);
    EXPECT_EQ(store.RemoveAllTrustStores(), 0);
  }
  isDone = true;
  lister.join();
}

}  // namespace
}  // namespace platform_host
