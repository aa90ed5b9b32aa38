// Certificates for TLS tests, made with the openssl command when a test program first asks for
// them (nothing secret is kept in the tree). Everything lives in a fresh temporary folder.
#pragma once

#include <string>
#include <vector>

#include "net/trust.hpp"

namespace net::testing {

struct TestPKI {
  std::string dir;
  // A test CA, and leaves it signed: "localhost" (also 127.0.0.1 and ::1) and "wrong.example".
  std::string caCert, leafCert, leafKey, wrongHostCert, wrongHostKey;
  // A self-signed certificate for localhost that no anchor trusts.
  std::string selfSignedCert, selfSignedKey;
  // An attacker's own localhost certificate followed by the genuine leaf, as one chain file.
  std::string attackerChain, attackerKey;

  static const TestPKI& shared();

  static std::string read(const std::string& path);
  // The first certificate of a PEM file, as DER.
  static DerCertificate der(const std::string& pemPath);
};

// Runs a program with an argument vector (no shell); returns its exit status.
int runProgram(const std::vector<std::string>& argv);

}  // namespace net::testing
