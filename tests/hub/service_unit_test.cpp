#include "hub/service_unit.h"

#include <gtest/gtest.h>

#include "platform/exit_error.h"
#include "platform/fs.h"
#include "platform/paths.h"
#include "support/temp_dir.h"

namespace quilmo::hub {
namespace {

class ServiceUnitTest : public ::testing::Test {
 protected:
  ServiceUnitTest() : agents_(io_, Settings()) {}
  static AgentServerSettings Settings() {
    AgentServerSettings s;
    // Port 0 lets the system choose, so a hub already running on this machine does not clash with
    // the fixture.
    s.port = 0;
    s.log_prefix = "test";
    return s;
  }
  // Declared before agents_, which is constructed with it. Members are destroyed in reverse order,
  // so the context outlives the server.
  asio::io_context io_;
  TTCPSOCKServer agents_;
  test::TempDir dir_;
};

TEST_F(ServiceUnitTest, NamesAndBatchFilesFollowKivo2Conf) {
  const struct {
    const char* name;
    std::string conf;
    std::string service_name;
    std::string unit;  // as the scripts' systemctl lines name it
  } kCases[] = {
      {"no file", "", "Kivo2", "Kivo2"},
      {"prefix trimmed", "ServicenamePrefix= Praxis \r\nServicename=_2\r\n", "PraxisKivo2_2",
       "PraxisKivo2_2"},
      {"quoted parts", "servicenameprefix=\"P\"\r\nSERVICENAME=\"X\"\r\n", "PKivo2X", "PKivo2X"},
      {"umlaut", "Servicename=Ärzte\r\n", "Kivo2Ärzte", "'Kivo2\\xc3\\x84rzte'"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(dir_ / "Kivo2Start.bat");
    std::filesystem::remove(dir_ / "Kivo2Stop.bat");
    dir_.Write("Kivo2.conf", c.conf);
    TKivo2 module(agents_, dir_.path());
    EXPECT_EQ(module.Name, c.service_name);
    EXPECT_EQ(module.DisplayName, c.service_name);
    module.ServiceBeforeInstall();
    EXPECT_EQ(dir_.Read("Kivo2Start.bat"), "systemctl start " + c.unit + "\r\n");
    EXPECT_EQ(dir_.Read("Kivo2Stop.bat"), "systemctl stop " + c.unit + "\r\n");
  }
}

TEST_F(ServiceUnitTest, ExistingBatchFilesStayUntilUninstall) {
  dir_.Write("Kivo2Start.bat", "net start Alt\r\n");
  dir_.Write("Kivo2.conf", "Servicename=Neu\r\n");
  TKivo2 module(agents_, dir_.path());
  EXPECT_EQ(module.Name, "Kivo2Neu");
  module.ServiceBeforeInstall();
  EXPECT_EQ(dir_.Read("Kivo2Start.bat"), "net start Alt\r\n");
  EXPECT_EQ(dir_.Read("Kivo2Stop.bat"), "systemctl stop Kivo2Neu\r\n");
  module.ServiceBeforeUninstall();
  EXPECT_FALSE(std::filesystem::exists(dir_ / "Kivo2Start.bat"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "Kivo2Stop.bat"));
}

// The service's own run writes nothing beside the program: it may see its directory
// read-only. Only the install run writes the scripts.
TEST_F(ServiceUnitTest, RunWritesNoFileBesideTheProgram) {
  // The probe closes when the lambda returns, which frees the port number it was given for the
  // service to bind.
  const uint16_t port = [&] {
    asio::ip::tcp::acceptor probe(io_, {asio::ip::address_v4::loopback(), 0});
    return probe.local_endpoint().port();
  }();
  dir_.Write("Kivo2.conf", "httpbind=127.0.0.1\r\nhttpport=" + std::to_string(port) + "\r\n");
  TKivo2 module(agents_, dir_.path());
  module.ServiceExecute(io_);
  module.ServiceStopped();
  EXPECT_EQ(platform::ListDirectory(dir_.path()), std::vector<std::string>{"Kivo2.conf"});
}

// On Windows the hub runs as the local service account and may read its settings and its
// certificate folder (the POSIX host leaves the account to the package's unit).
TEST_F(ServiceUnitTest, RunsAsLocalServiceThatReadsItsFiles) {
  const struct {
    const char* conf;
    std::filesystem::path certs;
  } kCases[] = {
      {"", platform::PathFromUtf8(platform::kCertificateDir).parent_path()},
      {"certdir=crt\r\n", dir_ / "crt"},
      {"certdir=crt/\r\n", dir_ / "crt"},
  };
  // A relative certdir is taken from the program's directory, and a slash at its end must not
  // change the path: crt and crt/ both give dir_ / "crt".
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.conf);
    dir_.Write("Kivo2.conf", c.conf);
    TKivo2 module(agents_, dir_.path());
    EXPECT_EQ(module.Account, "NT AUTHORITY\\LocalService");
    EXPECT_EQ(module.RequiredPrivileges, std::vector<std::string>{"SeChangeNotifyPrivilege"});
    EXPECT_EQ(module.ReadableFiles,
              (std::vector<std::filesystem::path>{dir_ / "Kivo2.conf", c.certs}));
  }
}

TEST_F(ServiceUnitTest, NameThatIsNoIdentifierStopsBeforeAnyFile) {
  // A hyphen, a blank and a leading digit: the prefix 1 would give 1Kivo2.
  for (const std::string conf :
       {"Servicename=a-b", "Servicename=mit blank", "ServicenamePrefix=1"}) {
    SCOPED_TRACE(conf);
    dir_.Write("Kivo2.conf", conf);
    try {
      TKivo2 module(agents_, dir_.path());
      ADD_FAILURE() << "created";
    } catch (const platform::ExitError& e) {
      EXPECT_NE(e.code(), 0);
      EXPECT_NE(std::string(e.what()).find("ist kein gültiger Komponentenname"), std::string::npos);
    }
    EXPECT_FALSE(std::filesystem::exists(dir_ / "Kivo2Start.bat"));
  }
}

TEST_F(ServiceUnitTest, HttpPortMustBeAPortThatIsFree) {
  // Stays open for the whole test, so its port is the one already taken in the table.
  asio::ip::tcp::acceptor holder(io_, {asio::ip::address_v4::any(), 0});
  const struct {
    std::string value;
    bool starts;
  } kCases[] = {
      {"0", false},    {"70000", false},
      {"port", false}, {std::to_string(holder.local_endpoint().port()), false},
      {"", true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.value);
    // The empty value writes an empty file with no httpport line at all, so the default port
    // applies.
    dir_.Write("Kivo2.conf", c.value.empty() ? "" : "httpport=" + c.value + "\r\n");
    TKivo2 module(agents_, dir_.path());
    if (c.starts) {
      // The default port may be taken by a running hub on this machine; either way the
      // outcome is reported, never swallowed.
      try {
        module.ServiceExecute(io_);
        // The server listens on the default port: a connection there is taken.
        asio::io_context client_io;
        asio::ip::tcp::socket client(client_io);
        ErrorCode ec;
        // The test does not run io_ itself. A connection to a listening port completes in the
        // system's queue, before any accept handler has run.
        client.connect({asio::ip::address_v4::loopback(), kDefaultHttpPort}, ec);
        EXPECT_FALSE(ec) << ec.message();
      } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("38921"), std::string::npos);
      }
      module.ServiceStopped();
    } else {
      // The module was built from the same file without an error, so a bad port must show up here,
      // at the start, and not in the constructor.
      EXPECT_THROW(module.ServiceExecute(io_), std::runtime_error);
    }
  }
}

}  // namespace
}  // namespace quilmo::hub
