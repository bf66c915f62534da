#include "tools/tsc/CreateCommand.h"

#include <botan/data_src.h>
#include <botan/pkcs8.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <ostream>

#include "TruststoreUpdateClient/HSM.h"
#include "tools/tsc/Certificates.h"
#include "tools/tsc/ContainerWriter.h"
#include "tools/tsc/Counted.h"
#include "tools/tsc/ExitCode.h"
#include "tools/tsc/Files.h"
#include "tools/tsc/SignerChecks.h"
#include "tools/tsc/Timestamps.h"

namespace tsc {

using platform_host::Error;
using platform_host::Result;
using Key = std::shared_ptr<Botan::Private_Key>;

namespace {

// Why a key that other tools take is not taken here; empty when that cannot be told.
std::string KnownKeyProblem(const std::string& text) {
  const auto has = [&text](const char* mark) { return text.find(mark) != std::string::npos; };
  if (has("-----BEGIN ENCRYPTED PRIVATE KEY-----") || has("Proc-Type: 4,ENCRYPTED")) {
    return ": has a password; 'openssl pkcs8 -topk8 -nocrypt' writes the key without one";
  }
  if (has("-----BEGIN EC PRIVATE KEY-----") || has("-----BEGIN RSA PRIVATE KEY-----")) {
    return ": older format than PKCS 8; 'openssl pkcs8 -topk8 -nocrypt' converts it";
  }
  return "";
}

Result<Key> LoadKey(const std::string& path) {
  const auto bytes = ReadWholeFile(path);
  if (!bytes.Ok()) return bytes.Failure();
  const std::string problem = KnownKeyProblem(bytes.Value());
  if (!problem.empty()) return Error(path + problem);
  try {
    Botan::DataSource_Memory source(bytes.Value());
    return Key(Botan::PKCS8::load_key(source));
  } catch (const std::exception& exception) {
    return Error(path + ": no private key in PKCS 8 without a password: " + exception.what());
  }
}

// Empty, or the error's text.
std::string AddCertificates(const std::string& path, std::vector<Botan::X509_Certificate>& list) {
  auto certificates = LoadCertificates(path);
  if (!certificates.Ok()) return certificates.Failure().Text();
  for (auto& certificate : std::move(certificates).Take()) list.push_back(std::move(certificate));
  return "";
}

// REQUIRES: a separator in `argument`. Empty, or the error's text.
std::string AddBundle(const std::string& argument, ContainerDraft& draft) {
  const auto separator = argument.find('=');
  auto& bundle = draft.bundles[argument.substr(0, separator)];
  const std::string path = argument.substr(separator + 1);
  return path.empty() ? "" : AddCertificates(path, bundle);
}

Result<ContainerDraft> MakeDraft(const CreateOptions& options) {
  ContainerDraft draft;
  draft.algorithm = options.algorithm;
  draft.id = options.id;
  const auto timestamp = ParseTimestamp(options.timestamp, SecondsNow());
  draft.timestamp = timestamp.has_value() ? FormatTimestamp(*timestamp) : options.timestamp;
  for (const auto& path : options.chainFiles) {
    const std::string error = AddCertificates(path, draft.chain);
    if (!error.empty()) return Error(error);
  }
  for (const auto& argument : options.bundles) {
    const std::string error = AddBundle(argument, draft);
    if (!error.empty()) return Error(error);
  }
  return draft;
}

// Empty when each option has a form that it may have, or the error's text.
std::string WrongOption(const CreateOptions& options) {
  for (const auto& argument : options.bundles) {
    if (argument.find('=') == std::string::npos) {
      return "--bundle " + argument + ": not NAME=FILE";
    }
  }
  if (options.noCheck || ParseTimestamp(options.timestamp, SecondsNow()).has_value()) return "";
  return "--timestamp " + options.timestamp + ": not " + kTimestampForms;
}

// REQUIRES: no wrong option. Empty when every input can be read, or the error's text.
std::string UnreadableInput(const CreateOptions& options) {
  std::vector<std::string> paths = options.chainFiles;
  paths.push_back(options.keyFile);
  for (const auto& argument : options.bundles) {
    const auto separator = argument.find('=');
    if (separator + 1 < argument.size()) {
      paths.push_back(argument.substr(separator + 1));
    }
  }
  for (const auto& path : paths) {
    const auto bytes = ReadWholeFile(path);
    if (!bytes.Ok()) return bytes.Failure().Text();
  }
  return "";
}

// A rollover is legitimate, but a wrong one locks every later signer out.
void WarnOfRoots(const ContainerDraft& draft, std::ostream& err) {
  const std::string& name = truststore_update_client::ZORA_ROOT_CERTIFICATE_ID;
  if (draft.bundles.count(name) == 0) return;
  err << "tsc create: warning: bundle '" << name
      << "' replaces the roots that a unit checks signers against; keep the old root in it until "
         "every signer is below the new one\n";
}

bool Accept(const CreateOptions& options, const ContainerDraft& draft, const Key& key,
            std::ostream& err) {
  const auto objections = Objections(draft, *key);
  for (const auto& objection : objections) {
    err << "tsc create: " << (options.noCheck ? "warning: " : "") << objection << '\n';
  }
  return objections.empty() || options.noCheck;
}

void Tell(const CreateOptions& options, const ContainerDraft& draft, std::size_t size,
          std::ostream& out) {
  std::size_t certificates = 0;
  for (const auto& entry : draft.bundles) certificates += entry.second.size();
  if (options.json) {
    const nlohmann::ordered_json told = {
        {"file", options.outputFile},   {"container_id", draft.id},
        {"timestamp", draft.timestamp}, {"bundles", draft.bundles.size()},
        {"certificates", certificates}, {"bytes", size}};
    out << told.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n';
    return;
  }
  out << options.outputFile << ": container " << draft.id << " of " << draft.timestamp << ", "
      << Counted(draft.bundles.size(), "bundle") << ", " << Counted(certificates, "certificate")
      << ", " << size << " bytes\n";
}

int Write(const CreateOptions& options, const ContainerDraft& draft, const Key& key,
          std::ostream& out, std::ostream& err) {
  std::string container;
  try {
    container = WriteContainer(draft, *key);
  } catch (const std::exception& exception) {
    err << "tsc create: " << options.keyFile << ": cannot sign: " << exception.what() << '\n';
    return kRefused;
  }
  const std::string error = ReplaceWholeFile(options.outputFile, container);
  if (!error.empty()) {
    err << "tsc create: " << error << '\n';
    return kFileFailed;
  }
  WarnOfRoots(draft, err);
  Tell(options, draft, container.size(), out);
  return kDone;
}

}  // namespace

int RunCreate(const CreateOptions& options, std::ostream& out, std::ostream& err) {
  const std::string wrong = WrongOption(options);
  if (!wrong.empty()) {
    err << "tsc create: " << wrong << '\n';
    return kUsage;
  }
  const std::string unreadable = UnreadableInput(options);
  if (!unreadable.empty()) {
    err << "tsc create: " << unreadable << '\n';
    return kFileFailed;
  }
  const auto key = LoadKey(options.keyFile);
  if (!key.Ok()) {
    err << "tsc create: --key " << key.Failure().Text() << '\n';
    return kRefused;
  }
  const auto draft = MakeDraft(options);
  if (!draft.Ok()) {
    err << "tsc create: " << draft.Failure().Text() << '\n';
    return kRefused;
  }
  if (!Accept(options, draft.Value(), key.Value(), err)) return kRefused;
  return Write(options, draft.Value(), key.Value(), out, err);
}

}  // namespace tsc
