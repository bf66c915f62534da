#include "tools/tsc/CreateCommand.h"

#include <botan/data_src.h>
#include <botan/ec_group.h>
#include <botan/ecdsa.h>
#include <botan/ed25519.h>
#include <botan/pkcs8.h>
#include <botan/system_rng.h>
#include <gmock/gmock.h>

#include <nlohmann/json.hpp>

#include "tests/support/CommandTest.h"
#include "tests/support/TestPki.h"
#include "tools/tsc/ContainerContents.h"
#include "tools/tsc/ExitCode.h"

namespace tsc {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

class CreateCommand : public tests::CommandTest {
 protected:
  CreateCommand() {
    options.keyFile = Pki("p256-3/leaf.key.pem");
    options.chainFiles = {Pki("p256-3/chain.pem")};
    options.id = "id-1";
    options.timestamp = "2026-01-02T03:04:05Z";
    options.bundles = {"WEB=" + Pki("payload/00.der")};
    options.outputFile = Path("out.tsc");
  }

  int Run() { return RunCreate(options, out, err); }
  ContainerContents Written() const { return ReadContainer(Read(options.outputFile)).Value(); }

  CreateOptions options;
};

TEST_F(CreateCommand, GoodInputs_ContainerWrittenAndTold) {
  ASSERT_EQ(Run(), kDone) << err.str();
  const auto size = std::to_string(Read(options.outputFile).size());
  EXPECT_EQ(out.str(), Path("out.tsc") +
                           ": container id-1 of 2026-01-02T03:04:05, 1 bundle, 1 certificate, " +
                           size + " bytes\n");
  EXPECT_EQ(err.str(), "");
  EXPECT_EQ(Written().id, "id-1");
  EXPECT_EQ(Written().timestamp, "2026-01-02T03:04:05");
  EXPECT_EQ(Written().chain.size(), 3U);
}

TEST_F(CreateCommand, Json_TellsTheSame) {
  options.json = true;
  ASSERT_EQ(Run(), kDone);
  const auto told = nlohmann::json::parse(out.str());
  EXPECT_EQ(told["file"], options.outputFile);
  EXPECT_EQ(told["container_id"], "id-1");
  EXPECT_EQ(told["certificates"], 1);
  EXPECT_EQ(told["bytes"], Read(options.outputFile).size());
}

TEST_F(CreateCommand, ChainAsSeveralFiles_InTheOrderGiven) {
  options.chainFiles = {Pki("p256-3/chain/0.der"), Pki("p256-3/chain/1.der"),
                        Pki("p256-3/chain/2.der")};
  ASSERT_EQ(Run(), kDone) << err.str();
  EXPECT_EQ(Written().chain[0].sha256, FactsOf(tests::ChainBytes("p256-3")[0]).sha256);
  EXPECT_EQ(Written().chain[2].sha256, FactsOf(tests::ChainBytes("p256-3")[2]).sha256);
}

TEST_F(CreateCommand, BundleNamedTwiceAndEmptyBundle_JoinedAndKept) {
  options.bundles = {"WEB=" + Pki("payload/00.der"), "NONE=", "WEB=" + Pki("root.pem")};
  ASSERT_EQ(Run(), kDone) << err.str();
  const auto bundles = Written().bundles;
  ASSERT_EQ(bundles.size(), 2U);
  EXPECT_EQ(bundles[0].name, "NONE");
  EXPECT_EQ(bundles[0].certificates.size(), 0U);
  EXPECT_EQ(bundles[1].certificates.size(), 2U);
}

TEST_F(CreateCommand, WhatAUnitRefuses_NotWritten) {
  options.chainFiles = {Pki("p256-2/chain.pem")};
  EXPECT_EQ(Run(), kRefused);
  EXPECT_EQ(err.str(), "tsc create: key: does not belong to the first certificate of the chain\n");
  EXPECT_FALSE(std::filesystem::exists(options.outputFile));
}

TEST_F(CreateCommand, NoCheck_WrittenWithWarnings) {
  options.noCheck = true;
  options.algorithm = "none";
  options.timestamp = "some day";
  ASSERT_EQ(Run(), kDone);
  EXPECT_EQ(err.str(),
            "tsc create: warning: alg: a unit takes ES256 only\n"
            "tsc create: warning: ts: no date and time\n");
  EXPECT_EQ(Written().algorithm, "none");
  EXPECT_EQ(Written().timestamp, "some day");
}

TEST_F(CreateCommand, MissingInputs_EachNamed) {
  for (std::string* const input : {&options.keyFile, &options.chainFiles[0]}) {
    const std::string kept = std::exchange(*input, Path("missing"));
    err.str("");
    EXPECT_EQ(Run(), kFileFailed);
    EXPECT_EQ(err.str(), "tsc create: " + Path("missing") + ": No such file or directory\n");
    *input = kept;
  }
}

TEST_F(CreateCommand, MissingBundleFile_Named) {
  options.bundles = {"WEB=" + Path("missing")};
  EXPECT_EQ(Run(), kFileFailed);
  EXPECT_EQ(err.str(), "tsc create: " + Path("missing") + ": No such file or directory\n");
}

TEST_F(CreateCommand, InputsOfTheWrongKind_Refused) {
  const std::string text = Write("text", "plain text");
  options.keyFile = text;
  EXPECT_EQ(Run(), kRefused);
  EXPECT_THAT(err.str(), StartsWith("tsc create: --key " + text + ": no private key in PKCS 8"));

  err.str("");
  options.keyFile = Pki("p256-3/leaf.key.pem");
  options.bundles = {"WEB=" + text};
  EXPECT_EQ(Run(), kRefused);
  EXPECT_THAT(err.str(), StartsWith("tsc create: " + text + ": no certificate: "));
}

TEST_F(CreateCommand, TimestampThatIsNone_WrongOption) {
  options.timestamp = "tomorrow";
  EXPECT_EQ(Run(), kUsage);
  EXPECT_EQ(err.str(),
            "tsc create: --timestamp tomorrow: not now, YYYY-MM-DDThh:mm:ss in UTC, or seconds "
            "since the epoch\n");
}

TEST_F(CreateCommand, BundleWithoutEqualsSign_WrongOption) {
  options.bundles = {"WEB"};
  EXPECT_EQ(Run(), kUsage);
  EXPECT_EQ(err.str(), "tsc create: --bundle WEB: not NAME=FILE\n");
}

TEST_F(CreateCommand, OutputInMissingFolder_Told) {
  options.outputFile = Path("no/out.tsc");
  EXPECT_EQ(Run(), kFileFailed);
  EXPECT_EQ(err.str(), "tsc create: " + Path("no/out.tsc") + ": No such file or directory\n");
}

TEST_F(CreateCommand, KeyInDer_Taken) {
  Botan::DataSource_Memory source(Read(options.keyFile));
  const auto encoding = Botan::PKCS8::BER_encode(*Botan::PKCS8::load_key(source));
  options.keyFile = Write("key.der", {encoding.begin(), encoding.end()});
  EXPECT_EQ(Run(), kDone) << err.str();
}

TEST_F(CreateCommand, KeyWithPassword_Refused) {
  auto& rng = Botan::system_rng();
  const Botan::ECDSA_PrivateKey key(rng, Botan::EC_Group("secp256r1"));
  options.keyFile = Write("key.pem", Botan::PKCS8::PEM_encode(key, rng, "password"));
  EXPECT_EQ(Run(), kRefused);
  EXPECT_EQ(err.str(), "tsc create: --key " + options.keyFile +
                           ": has a password; 'openssl pkcs8 -topk8 -nocrypt' writes the key "
                           "without one\n");
}

TEST_F(CreateCommand, KeyInAnOlderFormat_NamesTheCommandThatConverts) {
  for (const char* const kind : {"EC", "RSA"}) {
    const std::string mark = std::string(kind) + " PRIVATE KEY-----\n";
    options.keyFile = Write("key.pem", "-----BEGIN " + mark + "AAAA\n-----END " + mark);
    err.str("");
    EXPECT_EQ(Run(), kRefused);
    EXPECT_EQ(err.str(), "tsc create: --key " + options.keyFile +
                             ": older format than PKCS 8; 'openssl pkcs8 -topk8 -nocrypt' "
                             "converts it\n");
  }
}

TEST_F(CreateCommand, KeyInAnOlderFormatWithPassword_NamesThePassword) {
  options.keyFile = Write("key.pem",
                          "-----BEGIN EC PRIVATE KEY-----\nProc-Type: 4,ENCRYPTED\n\nAAAA\n"
                          "-----END EC PRIVATE KEY-----\n");
  EXPECT_EQ(Run(), kRefused);
  EXPECT_THAT(err.str(), HasSubstr("key.pem: has a password;"));
}

TEST_F(CreateCommand, KeyOnAnotherCurve_Refused) {
  const Botan::ECDSA_PrivateKey key(Botan::system_rng(), Botan::EC_Group("secp384r1"));
  options.keyFile = Write("key.pem", Botan::PKCS8::PEM_encode(key));
  EXPECT_EQ(Run(), kRefused);
  EXPECT_THAT(err.str(), HasSubstr("tsc create: key: ES256 needs an EC key on P-256\n"));
}

TEST_F(CreateCommand, KeyThatCannotSignSo_RefusedAlsoWithoutChecks) {
  options.noCheck = true;
  const Botan::Ed25519_PrivateKey key(Botan::system_rng());
  options.keyFile = Write("key.pem", Botan::PKCS8::PEM_encode(key));
  EXPECT_EQ(Run(), kRefused);
  EXPECT_THAT(err.str(), HasSubstr("tsc create: " + options.keyFile + ": cannot sign: "));
  EXPECT_FALSE(std::filesystem::exists(options.outputFile));
}

TEST_F(CreateCommand, TimestampInSeconds_WrittenAsDate) {
  options.timestamp = "1767323045";
  ASSERT_EQ(Run(), kDone) << err.str();
  EXPECT_EQ(Written().timestamp, "2026-01-02T03:04:05");
}

TEST_F(CreateCommand, FileNameWithEqualsSign_IsTheFile) {
  options.bundles = {"WEB=" + Write("a=b.pem", Read(Pki("root.pem")))};
  ASSERT_EQ(Run(), kDone) << err.str();
  EXPECT_EQ(Written().bundles[0].name, "WEB");
}

TEST_F(CreateCommand, BundleOfTheRoots_WrittenWithAWarning) {
  options.bundles = {"WEB=", "ZORA=" + Pki("root.pem")};
  EXPECT_EQ(Run(), kDone);
  EXPECT_EQ(err.str(),
            "tsc create: warning: bundle 'ZORA' replaces the roots that a unit checks signers "
            "against; keep the old root in it until every signer is below the new one\n");
  EXPECT_EQ(Written().bundles.size(), 2U);
}

TEST_F(CreateCommand, BundleNamedLikeTheRootsInLowerCase_NoWarning) {
  options.bundles = {"zora=" + Pki("root.pem")};
  EXPECT_EQ(Run(), kDone);
  EXPECT_EQ(err.str(), "");
}

TEST_F(CreateCommand, ExistingOutput_KeptWhenRefused) {
  Write("out.tsc", "older container");
  options.id = "";
  EXPECT_EQ(Run(), kRefused);
  EXPECT_EQ(err.str(), "tsc create: ContainerId: empty\n");
  EXPECT_EQ(Read(options.outputFile), "older container");
}

}  // namespace
}  // namespace tsc
