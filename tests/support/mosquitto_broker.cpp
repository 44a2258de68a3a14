#include "tests/support/mosquitto_broker.h"

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace vornel::test {

namespace {

using namespace std::chrono_literals;

bool Accepts(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

}  // namespace

int FreeLocalPort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    close(fd);
    throw std::runtime_error("cannot find a free port");
  }
  close(fd);
  return ntohs(addr.sin_port);
}

void RunTool(const std::vector<std::string>& argv) {
  ChildProcess tool(argv);
  const std::optional<int> code = tool.Wait(20s);
  if (code != 0) {
    throw std::runtime_error(argv[0] + " failed: " + tool.out() + tool.err());
  }
}

MosquittoBroker::MosquittoBroker() {
  std::string pattern = (std::filesystem::temp_directory_path() / "vornel-broker-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  dir_ = pattern;
  // A port let go may be handed out again at once: three different ones, or mosquitto
  // refuses its second listener.
  plainPort_ = FreeLocalPort();
  do {
    authPort_ = FreeLocalPort();
  } while (authPort_ == plainPort_);
  do {
    tlsPort_ = FreeLocalPort();
  } while (tlsPort_ == plainPort_ || tlsPort_ == authPort_);
  const std::string passwords = dir_ + "/passwords";
  RunTool({"/usr/bin/mosquitto_passwd", "-c", "-b", passwords, kUser, kPassword});
  MakeCertificates();
  WriteConfig();
  Start();
}

MosquittoBroker::~MosquittoBroker() {
  Stop();
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

void MosquittoBroker::MakeCertificates() {
  const std::string ossl = "/usr/bin/openssl";
  const auto key = [&](const std::string& name) {
    RunTool({ossl, "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out",
             dir_ + "/" + name + ".key"});
  };
  const auto ca = [&](const std::string& name) {
    key(name);
    RunTool({ossl, "req", "-x509", "-new", "-key", dir_ + "/" + name + ".key", "-days", "2",
             "-subj", "/CN=" + name, "-out", dir_ + "/" + name + ".crt"});
  };
  ca("vornel-test-ca");
  ca("vornel-other-ca");
  key("server");
  RunTool({ossl, "req", "-new", "-key", dir_ + "/server.key", "-subj", "/CN=localhost", "-out",
           dir_ + "/server.csr"});
  std::ofstream(dir_ + "/server.ext") << "subjectAltName=DNS:localhost,IP:127.0.0.1\n";
  RunTool({ossl, "x509", "-req", "-in", dir_ + "/server.csr", "-CA", dir_ + "/vornel-test-ca.crt",
           "-CAkey", dir_ + "/vornel-test-ca.key", "-CAcreateserial", "-days", "2", "-extfile",
           dir_ + "/server.ext", "-out", dir_ + "/server.crt"});
  caFile_ = dir_ + "/vornel-test-ca.crt";
  otherCaFile_ = dir_ + "/vornel-other-ca.crt";
}

void MosquittoBroker::WriteConfig() {
  config_ = dir_ + "/mosquitto.conf";
  std::ofstream conf(config_);
  // As root the broker would switch to the user "mosquitto", who cannot read this folder.
  if (geteuid() == 0) conf << "user root\n";
  conf << "per_listener_settings true\n"
       << "persistence false\n"
       << "log_dest file " << dir_ << "/broker.log\n"
       << "log_type all\n"
       << "listener " << plainPort_ << " 127.0.0.1\n"
       << "allow_anonymous true\n"
       << "listener " << authPort_ << " 127.0.0.1\n"
       << "allow_anonymous false\n"
       << "password_file " << dir_ << "/passwords\n"
       << "listener " << tlsPort_ << " 127.0.0.1\n"
       << "allow_anonymous false\n"
       << "password_file " << dir_ << "/passwords\n"
       << "cafile " << caFile_ << "\n"
       << "certfile " << dir_ << "/server.crt\n"
       << "keyfile " << dir_ << "/server.key\n";
  if (!conf) throw std::runtime_error("cannot write " + config_);
}

void MosquittoBroker::Start() {
  if (process_) return;
  process_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{"/usr/sbin/mosquitto", "-c", config_});
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!(Accepts(plainPort_) && Accepts(authPort_) && Accepts(tlsPort_))) {
    if (process_->Exited() || std::chrono::steady_clock::now() > deadline) {
      process_->Collect();
      std::string log;
      std::ifstream in(dir_ + "/broker.log");
      std::getline(in, log, '\0');
      throw std::runtime_error("mosquitto did not come up: " + process_->err() + log);
    }
    std::this_thread::sleep_for(20ms);
  }
}

void MosquittoBroker::Signal(int signal) const {
  if (process_) process_->Signal(signal);
}

void MosquittoBroker::Stop() {
  if (!process_) return;
  process_->Signal(SIGTERM);
  process_->Wait(10s);
  process_.reset();
}

}  // namespace vornel::test
