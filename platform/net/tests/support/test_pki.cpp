/*
 * Builds a throwaway certificate set with the openssl command-line tool: a CA, two leaves signed
 * by it, and two self-signed certificates, all in one fresh temporary directory. generate creates
 * the CA key and certificate first, because signing each leaf needs both to be on disk already.
 * shared builds the set once per process and removes the directory at exit. read and der load the
 * resulting files for tests.
 */
#include "test_pki.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace net::testing {

int runProgram(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  // posix_spawnp takes mutable char pointers, and the strings in argv outlive the call; the list
  // ends with the null entry that exec requires.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's stdout and stderr are both discarded.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  // The p variant searches PATH for the program; a nonzero rc means no child was started, which is
  // reported as -1.
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  // Retries while waitpid reports failure, as happens when a signal interrupts the wait.
  while (waitpid(pid, &status, 0) < 0) {
  }
  // A child killed by a signal also gives -1, so must treats it as a failure.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

namespace {

void must(const std::vector<std::string>& argv) {
  if (runProgram(argv) != 0) {
    std::string cmd;
    for (const auto& a : argv) cmd += a + " ";
    // The message lists the arguments separated by spaces, with a trailing space.
    throw std::runtime_error("failed: " + cmd);
  }
}

void makeKey(const std::string& path) {
  // Writes an elliptic curve key on P-256 as PEM to path.
  must({"openssl", "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-out", path});
}

// A leaf for `san` signed by the CA.
void makeSignedLeaf(const TestPKI& p, const std::string& name, const std::string& cn, const std::string& san) {
  std::string key = p.dir + "/" + name + ".key", csr = p.dir + "/" + name + ".csr";
  std::string ext = p.dir + "/" + name + ".ext";
  makeKey(key);
  // -config points at the minimal req.cnf written by generate, so openssl req reads that file
  // instead of the system configuration; -subj supplies the real subject.
  must({"openssl", "req", "-new", "-config", p.dir + "/req.cnf", "-key", key, "-subj", "/CN=" + cn, "-out", csr});
  // The extension file marks the certificate as a non-CA server certificate and carries its
  // subject alternative names; x509 -req applies it through -extfile.
  std::ofstream(ext) << "basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n"
                     << "subjectAltName=" << san << "\n";
  // -CAcreateserial writes a serial file beside the CA on first use, and -days 3 keeps every
  // certificate short-lived.
  must({"openssl", "x509", "-req", "-in", csr, "-CA", p.caCert, "-CAkey", p.dir + "/ca.key", "-CAcreateserial", "-days",
        "3", "-extfile", ext, "-out", p.dir + "/" + name + ".pem"});
}

void makeSelfSigned(const std::string& dir, const std::string& name) {
  std::string key = dir + "/" + name + ".key";
  makeKey(key);
  must({"openssl", "req", "-x509", "-config", dir + "/req.cnf", "-key", key, "-subj", "/CN=localhost", "-days", "3",
        "-addext", "basicConstraints=critical,CA:FALSE", "-addext", "extendedKeyUsage=serverAuth", "-addext",
        "subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1", "-out", dir + "/" + name + ".pem"});
}

TestPKI generate() {
  TestPKI p;
  std::string tmpl = (std::filesystem::temp_directory_path() / "norvo-pki-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, so afterwards tmpl holds the path of the created
  // directory.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  p.dir = tmpl;
  // prompt = no, together with a one-field dn section, lets openssl req run without asking
  // questions.
  std::ofstream(p.dir + "/req.cnf") << "[req]\ndistinguished_name = dn\nprompt = no\n[dn]\nCN = x\n";

  p.caCert = p.dir + "/ca.pem";
  makeKey(p.dir + "/ca.key");
  must({"openssl", "req", "-x509", "-config", p.dir + "/req.cnf", "-key", p.dir + "/ca.key", "-subj",
        "/CN=Norvo Test CA", "-days", "3", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
        "keyUsage=critical,keyCertSign,cRLSign", "-out", p.caCert});

  makeSignedLeaf(p, "leaf", "localhost", "DNS:localhost,IP:127.0.0.1,IP:::1");
  p.leafCert = p.dir + "/leaf.pem";
  p.leafKey = p.dir + "/leaf.key";
  makeSignedLeaf(p, "wrong", "wrong.example", "DNS:wrong.example");
  p.wrongHostCert = p.dir + "/wrong.pem";
  p.wrongHostKey = p.dir + "/wrong.key";

  makeSelfSigned(p.dir, "self");
  p.selfSignedCert = p.dir + "/self.pem";
  p.selfSignedKey = p.dir + "/self.key";

  makeSelfSigned(p.dir, "attacker");
  p.attackerKey = p.dir + "/attacker.key";
  p.attackerChain = p.dir + "/attacker-chain.pem";
  // The chain file holds the second self-signed certificate followed by the CA-signed leaf, as two
  // PEM blocks in one file.
  std::ofstream(p.attackerChain) << TestPKI::read(p.dir + "/attacker.pem") << TestPKI::read(p.leafCert);
  return p;
}

}  // namespace

const TestPKI& TestPKI::shared() {
  struct Holder {
    // The static below is initialised once on first call in a thread-safe way; if generate throws,
    // the next call tries again.
    TestPKI pki = generate();
    ~Holder() {
      std::error_code ignored;
      // Errors while removing the directory at program exit are ignored.
      std::filesystem::remove_all(pki.dir, ignored);
    }
  };
  static const Holder holder;
  return holder.pki;
}

std::string TestPKI::read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

DerCertificate TestPKI::der(const std::string& pemPath) {
  auto certs = certificatesFromPEM(read(pemPath));
  // Throws rather than return an empty certificate when the file holds no parsable certificate.
  if (!certs || certs->empty()) throw std::runtime_error("no certificate in " + pemPath);
  return certs->front();
}

}  // namespace net::testing
